#!/usr/bin/python3
# Drives the NetworkManager mock (python3-dbusmock's template) of a dial-up test on the system
# bus named by DBUS_SYSTEM_BUS_ADDRESS. One command a run; results on stdout.
import sys

import dbus

NM = 'org.freedesktop.NetworkManager'
NM_PATH = '/org/freedesktop/NetworkManager'
MOCK = 'org.freedesktop.DBus.Mock'
DEVICE = NM_PATH + '/Devices/ppp0'

bus = dbus.SystemBus()


def mock(path=NM_PATH):
    return dbus.Interface(bus.get_object(NM, path), MOCK)


def add_connection(cid, ctype, extra):
    settings = dbus.Interface(bus.get_object(NM, NM_PATH + '/Settings'), NM + '.Settings')
    conf = {'connection': {'id': cid, 'type': ctype}}
    conf.update(extra)
    return settings.AddConnection(dbus.Dictionary(conf, signature='sa{sv}'))


cmd = sys.argv[1]
if cmd == 'setup':
    isp = add_connection('MyIsp', 'gsm', {'gsm': {'username': 'profile-user', 'apn': 'net'}})
    add_connection('Office', 'pppoe', {'pppoe': {'username': 'office'}})
    add_connection('Home', '802-11-wireless', {'802-11-wireless': {'ssid': dbus.ByteArray(b'home')}})
    mock().AddEthernetDevice('ppp0', 'ppp0', dbus.UInt32(30))
    mock().AddObject(NM_PATH + '/AgentManager', NM + '.AgentManager', {},
                     [('Register', 's', '', ''), ('Unregister', '', '', '')])
    mock().AddMethod(NM, 'ActivateConnection', 'ooo', 'o',
                     "ret = self.activate_connection(self, args[0], '%s', args[2])" % DEVICE)
    conn = mock(isp)
    conn.AddMethod(NM + '.Settings.Connection', 'Update2', 'a{sa{sv}}ua{sv}', 'a{sv}',
                   "self.last_update = '%s/%d' % (args[0]['gsm']['username'], args[1]); ret = {}")
    conn.AddMethod('org.pellix.Test', 'LastUpdate', '', 's', "ret = getattr(self, 'last_update', '')")
    mock().AddMethod('org.pellix.Test', 'AskSecrets', 'so', 'a{sa{sv}}',
                     "ret = self.connection.get_object(args[0], '/org/freedesktop/NetworkManager/SecretAgent')"
                     ".GetSecrets({'connection': {'id': 'MyIsp'}}, args[1], 'gsm', dbus.Array([], signature='s'),"
                     " dbus.UInt32(0), dbus_interface='org.freedesktop.NetworkManager.SecretAgent')")
    print(isp)
elif cmd == 'refuse':
    mock().AddMethod(NM, 'ActivateConnection', 'ooo', 'o',
                     "raise dbus.exceptions.DBusException('no modem', name='org.freedesktop.NetworkManager.UnknownDevice')")
elif cmd == 'state':
    mock(DEVICE).EmitSignal(NM + '.Device', 'StateChanged', 'uuu',
                            [dbus.UInt32(int(sys.argv[2])), dbus.UInt32(int(sys.argv[3])),
                             dbus.UInt32(int(sys.argv[4]))])
elif cmd == 'lastupdate':
    print(dbus.Interface(bus.get_object(NM, sys.argv[2]), 'org.pellix.Test').LastUpdate())
elif cmd == 'secrets':
    # From inside the mock, which owns NetworkManager's name.
    try:
        result = dbus.Interface(bus.get_object(NM, NM_PATH), 'org.pellix.Test').AskSecrets(
            sys.argv[2], dbus.ObjectPath(sys.argv[3]), timeout=20)
        print('ok', result['gsm']['password'])
    except dbus.exceptions.DBusException as e:
        print('refused', e.get_dbus_name())
elif cmd == 'secrets-direct':
    # From a client that is not NetworkManager.
    try:
        result = bus.get_object(sys.argv[2], '/org/freedesktop/NetworkManager/SecretAgent').GetSecrets(
            {'connection': {'id': 'MyIsp'}}, dbus.ObjectPath(sys.argv[3]), 'gsm',
            dbus.Array([], signature='s'), dbus.UInt32(0),
            dbus_interface='org.freedesktop.NetworkManager.SecretAgent', timeout=20)
        print('ok', result['gsm']['password'])
    except dbus.exceptions.DBusException as e:
        print('refused', e.get_dbus_name())
