#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Number of the running process (names unique to one process are built from it).
uint32_t CurrentProcessId();

// Full path of the running executable (GetModuleFileNameA on Windows; symbolic links resolved
// on POSIX); "" when unknown.
std::string ExecutablePath();

// The command line as the program got it; FirstArgument is "" when there is none.
void SetCommandLine(int argc, char** argv);
const std::string& FirstArgument();

// Finds a program as the shell would; "" when not found, and then the system's reason in *why
// when given. Windows: FindExecutableA (a result above 32 is found). POSIX: a name with a slash
// as a path, else on PATH.
std::string FindExecutable(const std::string& name, std::string* why = nullptr);
// Starts the program without arguments; true when it was started, else false with the system's
// reason in *why when given. Windows: ShellExecuteExA "open" of path, no parameters, SW_SHOW,
// without the zone check of downloaded files (its "Security Warning" would hold the caller
// until someone answers it) and without error boxes. POSIX: no shell, a name without a slash
// looked up on PATH, the child reaped when it ends.
bool StartProgram(const std::string& path, std::string* why = nullptr);

}  // namespace platform
