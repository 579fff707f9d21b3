#pragma once

// Modal showing that keeps the program's clock running: timers, line events and queued calls
// are dispatched while a dialog waits for its answer, on the real clock and on a test's manual
// clock alike.

class QDialog;

// Shows the dialog modally and waits, dispatching, until it is finished; the dialog's result.
// A dialog that frees itself on close is still there when this returns (it goes with the next
// turn of the event loop), so its fields can be read.
int ExecModal(QDialog* dialog);

// How many ExecModal waits run now, one inside the other. A window must not be freed while one
// runs: the wait is inside one of its calls, which goes on when the dialog is answered.
int ModalDepth();

// True when nobody is there to answer (DOVRIN_UNATTENDED=1): boxes and dialogs then make no
// window, log their text and answer at once.
bool UnattendedRun();
