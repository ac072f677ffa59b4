#pragma once

namespace platform {

// Whether standard output is a terminal (a console on Windows): live status lines are drawn
// only there.
bool StdoutIsTerminal();

// For a program that opens no console of its own (the Windows subsystem): its standard streams
// that were not handed to it (redirected) go to the console of the process that started it,
// when that one has a console. Call first thing in main; nothing where programs always have
// their terminal (POSIX).
void UseParentConsole();

// Writes to a pipe whose reader has gone fail with an error (EPIPE) instead of ending the
// process by a signal, so that a program can end as it would on Ctrl-C. Call early in main.
void FailWritesToClosedPipes();
// Whether a failed write's errno says the reader of the output has gone.
bool IsClosedPipe(int err);
// Whether what a program writes to standard error can be seen or kept: a terminal, a console,
// a file or a pipe. False for a window program started without any (a double-click): its
// errors need a message box. Always true on POSIX, where the standard streams are the caller's.
bool StderrIsSeen();

}  // namespace platform
