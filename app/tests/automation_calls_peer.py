#!/usr/bin/python3
# A client of the main program's automation class from outside the process: it queues a page
# (a number, pauses and the pager's digits, hung up after it connects) with Dial and a call with
# ScheduleCall, lets the far end answer both, and prints each call's end. It moves the test's
# manual clock through the clock object.
#
#   automation_calls_peer.py SIMNAME CLOCKNAME CLOCKPATH

import sys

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
clock = dbus.Interface(bus.get_object(sys.argv[2], sys.argv[3]), "org.pellix.Test.Clock")

events = []


def pump():
    while ctx.pending():
        ctx.iteration(False)


def advance(ms):
    clock.Advance(dbus.Int32(ms))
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


def done(call_id):
    return [e for e in events if e[0] == "OnCallOutDone" and int(e[1]) == call_id]


# The page: the line answers, takes the digits and is hung up by the program.
page = int(com.Dial("5550100,,,,,4242#."))
check(page != 0, "Dial gives an id")
sim.ScriptOutgoing("answer")
check(wait_for(lambda: int(com.CallConnected()) == 1, 15000), "the page connects")
check(wait_for(lambda: done(page), 60000), "the program ends the page")
print("page %d status %d" % (page, int(done(page)[0][2])))

# The scheduled call: due 15 s after it was queued; its mailbox answers the far end.
sched = int(com.ScheduleCall("Reminder", "5550123", "", "Main", 0.0))
check(sched != 0, "ScheduleCall gives an id")
sim.ScriptOutgoing("answer")
check(wait_for(lambda: int(com.CallConnected()) == 1, 40000), "the scheduled call connects")
advance(3000)
sim.HangUp()
check(wait_for(lambda: done(sched), 30000), "the scheduled call ends")
print("scheduled %d status %d" % (sched, int(done(sched)[0][2])))
advance(3000)
