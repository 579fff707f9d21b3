#!/usr/bin/python3
# A client of the main program's automation class from outside the process. It places a call
# and takes one through the simulated line's far end (org.pellix.SimModem), and prints the new
# call's record. With a clock object (bus name and path given) it moves the test's manual clock;
# without one it waits in real time.
#
#   automation_peer.py SIMNAME [CLOCKNAME CLOCKPATH]

import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
ctx = GLib.MainContext.default()

SERVICE = "org.pellix.Automation.Dovrin.DovrinCOM"
IFACE = "org.pellix.Dovrin.IDovrinCOM"
EVENTS = "org.pellix.Dovrin.IDovrinCOMEvents"
sim_name = sys.argv[1]
clock = None
if len(sys.argv) > 3:
    clock = dbus.Interface(bus.get_object(sys.argv[2], sys.argv[3]), "org.pellix.Test.Clock")

events = []


def pump():
    while ctx.pending():
        ctx.iteration(False)


def advance(ms):
    if clock is not None:
        clock.Advance(dbus.Int32(ms))
    else:
        time.sleep(ms / 1000.0)
    pump()


def wait_for(cond, ms, step=100):
    waited = 0
    while not cond():
        if waited >= ms:
            return False
        advance(step)
        waited += step
    return True


def check(ok, what):
    if not ok:
        print("FAILED: " + what, file=sys.stderr)
        print("events: %r" % events, file=sys.stderr)
        sys.exit(1)


factory = dbus.Interface(bus.get_object(SERVICE, "/org/pellix/Automation/Dovrin/DovrinCOM"),
                         "org.pellix.ClassFactory")
path = factory.CreateInstance()
com = dbus.Interface(bus.get_object(SERVICE, path), IFACE)


def on_event(*args, **kw):
    events.append((kw["member"],) + tuple(args))


bus.add_signal_receiver(on_event, dbus_interface=EVENTS, path=path, member_keyword="member")
sim = dbus.Interface(bus.get_object(sim_name, "/org/pellix/SimModem/0"), "org.pellix.SimModem")
names = lambda: [e[0] for e in events]

if clock is not None:
    # Placing a call: the far end answers and hangs up.
    call_id = int(com.Dial("5551234"))
    check(call_id != 0, "Dial gives an id")
    check(int(com.CallOutCount()) == 1, "one call to make")
    item = com.CallOutGet(0)
    check(str(item[1]) == "5551234" and str(item[0]) == "COM Call" and int(item[5]) == call_id,
          "CallOutGet: %r" % (item,))
    sim.ScriptOutgoing("answer")
    check(wait_for(lambda: int(com.CallConnected()) == 1, 15000), "the placed call connects")
    advance(2000)
    sim.HangUp()
    check(wait_for(lambda: "OnCallOutDone" in names(), 20000), "OnCallOutDone")
    done = [e for e in events if e[0] == "OnCallOutDone"][0]
    check(int(done[1]) == call_id and int(done[2]) == 1, "OnCallOutDone(id, 1): %r" % (done,))
    last = com.CallOutHistoryGet(int(com.CallOutHistoryCount()) - 1)
    check(int(last[5]) == call_id and str(last[3]) == "Success", "history: %r" % (last,))
    advance(5000)
    del events[:]

# Answering: caller ID, rings, a marker tone after the beep, the caller hangs up.
calls = int(com.CallInCount())
# The line is opened again after a call: ring once it is open and takes the call, so that all
# four rings count (rings while it is closed go unseen).
for attempt in range(120):
    try:
        if bool(sim.Status()["open"]):
            sim.Offer("Zo\u00eb \u00dcnal", "5551234", 4, dbus.Array([], signature="i"))
            break
    except dbus.exceptions.DBusException as e:
        if attempt == 119:
            check(False, "the line takes no call: %s" % e)
    check(attempt < 119, "the line is not opened again")
    advance(500)
check(wait_for(lambda: int(com.CallConnected()) == 1, 40000), "the call is answered")
advance(4000 if clock is not None else 12000)  # the greeting and the beep
tone = [int(8000 * ((i // 4) % 2 * 2 - 1)) for i in range(8000 * 2)]  # 1000 Hz square wave
sim.SendSamples(dbus.Array(tone, signature="n"))
advance(3000)
sim.HangUp()
check(wait_for(lambda: int(com.CallConnected()) == 0 and int(com.CallInCount()) > calls,
               30000), "the call ends")
advance(4000)
order = []
for n in names():
    if n in ("OnRing", "OnCallerID", "OnCallConnected", "OnNewMessage", "OnCallDisconnected"):
        if not order or order[-1] != n:
            order.append(n)
if clock is not None:
    # The line may give caller ID before or after the first ring.
    check("OnRing" in order and [n for n in order if n != "OnRing"] ==
          ["OnCallerID", "OnCallConnected", "OnNewMessage", "OnCallDisconnected"],
          "event order %r" % (order,))
rec = com.CallInGet(int(com.CallInCount()) - 1)
fields = ["MailBox", "Name", "Number", "MessageFile", "MessageFile1", "Status", "Date", "IsFax",
          "Length", "New", "RawName", "Note", "id", "Reserved2"]
for name, value in zip(fields, rec):
    print("%s=%s" % (name, value))
