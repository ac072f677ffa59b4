#pragma once
// A program started by a test, the same on both backends (child_posix.cpp, child_win32.cpp):
// its arguments, extra environment and working folder; its standard output and error go to a
// file, read whole or line by line.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The folder of the build's programs: $PIRAX_BIN, else this test program's own folder (they
// share build*/bin); on Windows always the latter, as PIRAX_BIN names it in the host's terms.
std::string BinDir();
// A program of the build by its name ("pirax-host"), in BinDir with the ending this system gives
// programs.
std::string ProgramPath(const std::string& name);
// A program of the host system that serves the tests (pirax-boardsim): on Windows the Linux one
// that Wine runs as a process of the host; elsewhere the build's own.
std::string HostProgramPath(const std::string& name);
// A file's path as a program of the host system names it: Wine's own path for it on Windows
// (under its prefix, or below Z:), the path itself elsewhere.
std::string HostPath(const std::string& path);

// The arguments as one command line, each quoted as this system's programs split a line: by the
// C runtime's rules on Windows, for the shell on POSIX.
std::string CommandLine(const std::vector<std::string>& argv);

std::string ReadFile(const std::string& path);

// The last n characters of a program's output or log, for a failure's message.
inline std::string Tail(const std::string& s, size_t n = 1500) {
    return s.size() > n ? "..." + s.substr(s.size() - n) : s;
}

// Polls cond every 20 ms until it holds or the time is up.
template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Removes a file or a folder, trying again for up to 2 s: Windows keeps a file in use until
// every handle to it is closed, which an ended program's may still be for a moment.
bool RemoveWhenFree(const std::string& path);

class Child {
  public:
    // argv[0] is the program's path; on Windows a POSIX path not ending in ".exe"
    // (HostProgramPath) names a program of the host system, and its arguments are the host's
    // (HostPath). An env entry sets that variable
    // for the child (an empty value clears it). Standard input is empty; without outFile the output
    // goes to a file of the child's own in the temporary folder, removed with the object.
    Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
          std::string cwd = {}, std::string outFile = {});
    // Ends the program when it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int Pid() const;
    bool Running();
    // POSIX: the signal. Windows: SIGINT and SIGBREAK as the console's Ctrl-C and Ctrl-Break to
    // the child's process group, which needs the console the child was started with
    // (EnsureConsole before the start). False when it could not be sent.
    bool Signal(int sig);
    // Ends it at once: SIGKILL on POSIX, TerminateProcess on Windows.
    void Kill();
    // Waits up to timeout; true when the program ended. ExitCode is then valid.
    bool WaitExit(std::chrono::milliseconds timeout);
    // Its exit code once it has ended within the timeout; -1 while it still runs.
    int Wait(std::chrono::milliseconds timeout) { return WaitExit(timeout) ? ExitCode() : -1; }
    // Its exit code; 128 + the signal's number when a signal ended it (POSIX).
    int ExitCode() const;
    std::string Output() const;
    // The next line of its output, without the line's end; "" after the timeout, or once the
    // program has ended and every line was read.
    std::string ReadLine(std::chrono::milliseconds timeout);

  private:
    // The output file asked for, else one of the temporary folder that no other child of this
    // run uses; the latter is removed by RemoveOwnOutput.
    static std::string OutputFile(std::string asked);
    void RemoveOwnOutput();
    // Windows: starts a program of the host system.
    void StartHostProgram(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& cwd);

    struct Process;  // the system's side, one file per backend
    std::unique_ptr<Process> process_;
    bool ownOut_;
    std::string out_;
    size_t readAt_ = 0;
};

// Gives this test program a console when it has none (a test under CTest on Windows), keeping
// its own standard handles, so that the programs it starts share it and console events reach
// them; nothing to do on POSIX.
void EnsureConsole();

// The requests to end that a console sends a program on this system, as Child::Signal sends
// them, with the name the program reports: SIGINT and SIGTERM on POSIX, Ctrl-Break on Windows.
struct ConsoleStop {
    int signal;
    const char* name;
};
std::vector<ConsoleStop> ConsoleStops();

}  // namespace testsupport
