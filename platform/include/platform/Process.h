#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Number of the running process (names unique to one process are built from it).
uint32_t CurrentProcessId();

// Full path of the running executable, symbolic links resolved.
std::string ExecutablePath();

// The command line as the program got it; FirstArgument is "" when there is none.
void SetCommandLine(int argc, char** argv);
const std::string& FirstArgument();

// Finds a program as the shell would: a name with a slash as a path, else on PATH. "" when not
// found.
std::string FindExecutable(const std::string& name);
// Starts the program without a shell and without arguments (a name without a slash is looked
// up on PATH); true when it was started. The child is reaped when it ends.
bool StartProgram(const std::string& path);

}  // namespace platform
