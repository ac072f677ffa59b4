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

// Whether what a program writes to standard error can be seen or kept: a terminal, a console,
// a file or a pipe. False for a window program started without any (a double-click): its
// errors need a message box. Always true on POSIX, where the standard streams are the caller's.
bool StderrIsSeen();

}  // namespace platform
