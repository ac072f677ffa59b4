// Runs a command line in this program's own console (started with CREATE_NEW_CONSOLE), as a
// user types it at a prompt: no standard handles handed over. Writes the command's exit code
// and what the console then shows into a file:
//   pirax-console-probe OUTFILE COMMAND-LINE
#include <windows.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ofstream out(argv[1], std::ios::binary);
    // The console's screen, held open before the command runs.
    HANDLE con =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = argv[2];
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        out << "cannot start " << line << ": error " << GetLastError() << "\n";
        return 1;
    }
    const bool ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    out << (ended ? "exit " + std::to_string(code) : std::string("still running")) << "\n";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (con == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(con, &info)) {
        out << "no console\n";
        return 1;
    }
    for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
        std::string row(size_t(info.dwSize.X), ' ');
        DWORD n = 0;
        ReadConsoleOutputCharacterA(con, row.data(), DWORD(row.size()), COORD{0, y}, &n);
        row.resize(n);
        row.erase(row.find_last_not_of(' ') + 1);
        out << row << "\n";
    }
    return 0;
}
