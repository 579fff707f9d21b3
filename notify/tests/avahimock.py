'''A stand-in for the service browser's D-Bus API: ServiceBrowserNew reports the services given
in the parameters ({"services": [{"name", "host", "address", "port"}]}), then AllForNow (unless
"hold" is true: then the test's call of TestAllForNow(path) sends it); ResolveService gives their
host, address and port, also of the "hidden" services, which are never announced.
EntryGroupNew makes /Client1/EntryGroup<n> with AddService, Commit and Free; it answers after
"groupDelayMs" (default 0).'''

import time

import dbus

BUS_NAME = 'org.freedesktop.Avahi'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.freedesktop.Avahi.Server'
SYSTEM_BUS = True

BROWSER_IFACE = 'org.freedesktop.Avahi.ServiceBrowser'
GROUP_IFACE = 'org.freedesktop.Avahi.EntryGroup'


def load(mock, parameters):
    mock.services = parameters.get('services', [])
    mock.hidden = parameters.get('hidden', [])
    mock.hold = parameters.get('hold', False)
    mock.group_delay = parameters.get('groupDelayMs', 0) / 1000.0
    mock.browsers = 0
    mock.groups = 0

    def browser_new(self, interface, protocol, stype, domain, flags):
        self.browsers += 1
        path = '/Client1/ServiceBrowser%d' % self.browsers
        self.AddObject(path, BROWSER_IFACE, {}, [('Free', '', '', '')])
        browser = dbusmock_objects()[path]
        for s in self.services:
            browser.EmitSignal(BROWSER_IFACE, 'ItemNew', 'iisssu',
                               [2, 0, s['name'], stype, 'local', 0])
        if not self.hold:
            browser.EmitSignal(BROWSER_IFACE, 'AllForNow', '', [])
        return dbus.ObjectPath(path)

    def all_for_now(self, path):
        dbusmock_objects()[path].EmitSignal(BROWSER_IFACE, 'AllForNow', '', [])

    def group_new(self):
        time.sleep(self.group_delay)
        self.groups += 1
        path = '/Client1/EntryGroup%d' % self.groups
        self.AddObject(path, GROUP_IFACE, {}, [('AddService', 'iiussssqaay', '', ''),
                                               ('Commit', '', '', ''), ('Free', '', '', '')])
        return dbus.ObjectPath(path)

    def resolve(self, interface, protocol, name, stype, domain, aprotocol, flags):
        for s in self.services + self.hidden:
            if s['name'] == name:
                return (interface, protocol, name, stype, domain, s['host'], 0, s['address'],
                        dbus.UInt16(s['port']), dbus.Array([], signature='ay'), dbus.UInt32(0))
        raise dbus.exceptions.DBusException('not found', name='org.freedesktop.Avahi.NotFoundError')

    mock.AddMethods(MAIN_IFACE, [
        ('ServiceBrowserNew', 'iissu', 'o', browser_new),
        ('ResolveService', 'iisssiu', 'iissssisqaayu', resolve),
        ('EntryGroupNew', '', 'o', group_new),
        ('TestAllForNow', 'o', '', all_for_now),
    ])


def dbusmock_objects():
    import dbusmock.mockobject
    return dbusmock.mockobject.objects
