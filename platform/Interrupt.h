#pragma once
// Ctrl-C and its kin, for a console program that must not stop in the middle of a run.
//
// POSIX: SIGINT, SIGTERM and SIGHUP (the terminal closing); SIGPIPE and SIGXFSZ. Windows: the
// console control handler (Ctrl-C, Ctrl-Break, the console closing). The Windows dialog
// calls none of this, so there InterruptRequested() stays false.

namespace platform {

// A write to a closed pipe or past the file size limit fails with an error instead of
// ending the process. Once, at start. Nothing to do on Windows.
void IgnoreWriteSignals();

// The handlers, once, first thing in main, so that no signal comes before them. From then
// on every interrupt is remembered for InterruptRequested(). Outside CatchInterrupts the
// first one ends the process at once with exit status 130 (nothing is under way that must
// end cleanly); while caught, or once one has been remembered, an interrupt ends nothing.
// A signal the process was started with ignored (nohup) stays ignored.
void InstallInterruptHandlers();

// While caught, an interrupt ends nothing: the run looks at InterruptRequested() and ends
// cleanly. Catching nests. Without InstallInterruptHandlers the outermost Catch installs
// the handlers itself (tests).
void CatchInterrupts();
void ReleaseInterrupts();

// True once an interrupt came (or RequestInterrupt was called).
bool InterruptRequested();
// What the handler does; also for tests.
void RequestInterrupt();
void ClearInterrupt();

// The exit status of a process that an interrupt ended.
constexpr int INTERRUPTED_EXIT_STATUS = 130;

}  // namespace platform
