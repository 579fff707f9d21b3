'''A stand-in for the service browser's D-Bus API: ServiceBrowserNew reports the services given
in the parameters ({"services": [{"name", "host", "address", "port"}]}), then AllForNow;
ResolveService gives their host, address and port.'''

import dbus

BUS_NAME = 'org.freedesktop.Avahi'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.freedesktop.Avahi.Server'
SYSTEM_BUS = True

BROWSER_IFACE = 'org.freedesktop.Avahi.ServiceBrowser'


def load(mock, parameters):
    mock.services = parameters.get('services', [])
    mock.browsers = 0

    def browser_new(self, interface, protocol, stype, domain, flags):
        self.browsers += 1
        path = '/Client1/ServiceBrowser%d' % self.browsers
        self.AddObject(path, BROWSER_IFACE, {}, [('Free', '', '', '')])
        browser = dbusmock_objects()[path]
        for s in self.services:
            browser.EmitSignal(BROWSER_IFACE, 'ItemNew', 'iisssu',
                               [2, 0, s['name'], stype, 'local', 0])
        browser.EmitSignal(BROWSER_IFACE, 'AllForNow', '', [])
        return dbus.ObjectPath(path)

    def resolve(self, interface, protocol, name, stype, domain, aprotocol, flags):
        for s in self.services:
            if s['name'] == name:
                return (interface, protocol, name, stype, domain, s['host'], 0, s['address'],
                        dbus.UInt16(s['port']), dbus.Array([], signature='ay'), dbus.UInt32(0))
        raise dbus.exceptions.DBusException('not found', name='org.freedesktop.Avahi.NotFoundError')

    mock.AddMethods(MAIN_IFACE, [
        ('ServiceBrowserNew', 'iissu', 'o', browser_new),
        ('ResolveService', 'iisssiu', 'iissssisqaayu', resolve),
    ])


def dbusmock_objects():
    import dbusmock.mockobject
    return dbusmock.mockobject.objects
