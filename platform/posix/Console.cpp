/*
 * Tells callers about the standard streams and lets them handle closed pipes as errors.
 */
#include "platform/Console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void UseParentConsole() {}

void FailWritesToClosedPipes() {
    // By default SIGPIPE ends the process; ignored, the write fails with EPIPE, which IsClosedPipe
    // tests for.
    signal(SIGPIPE, SIG_IGN);
}

bool IsClosedPipe(int err) {
    return err == EPIPE;
}

bool StderrIsSeen() {
    return true;
}

}  // namespace platform
