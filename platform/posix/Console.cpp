#include "platform/Console.h"

#include <unistd.h>

namespace platform {

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void UseParentConsole() {}

bool StderrIsSeen() {
    return true;
}

}  // namespace platform
