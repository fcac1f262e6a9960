#pragma once
// Ctrl-C and its kin, for a console program that must not stop in the middle of a run.
//
// POSIX: SIGINT and SIGTERM; SIGPIPE and SIGXFSZ. Windows: the console control handler
// (Ctrl-C, Ctrl-Break, the console closing). The Windows dialog calls none of this, so
// there InterruptRequested() stays false.

namespace platform {

// A write to a closed pipe or past the file size limit fails with an error instead of
// ending the process. Once, at start. Nothing to do on Windows.
void IgnoreWriteSignals();

// While caught, an interrupt ends nothing: it is remembered for InterruptRequested(),
// and a second one is remembered too. Catching nests; the outermost Release gives the
// system's default back (a pending request stays until ClearInterrupt).
void CatchInterrupts();
void ReleaseInterrupts();

// True once an interrupt came while caught (or RequestInterrupt was called).
bool InterruptRequested();
// What the handler does; also for tests.
void RequestInterrupt();
void ClearInterrupt();

}  // namespace platform
