/*
 * Starts a helper program from the running executable's folder with its standard output on an
 * anonymous pipe, then reads lines from that pipe and waits for the exit code, each with a time
 * limit. The constructor fills Impl with the process handles and the pipe's read end. The handles
 * stay open until the destructor, which ends a child still running before it closes them.
 */
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/Peer.h"
#include "platform/Process.h"

struct Peer::Impl {
    PROCESS_INFORMATION pi{};
    HANDLE out = nullptr;
    std::string pending;
};

namespace {

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

Peer::Peer(const std::string& program, const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>()) {
    const std::string path =
        (std::filesystem::path(platform::ExecutablePath()).parent_path() / (program + ".exe"))
            .string();
    std::string cmd = Quoted(path);
    for (const std::string& a : args) cmd += " " + Quoted(a);
    // TRUE makes both pipe ends inheritable, as the child needs for its output; the read end is
    // taken out again below.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const BOOL ok = CreateProcessA(path.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &si, &impl_->pi);
    // The child has its own copy; with this one open, the pipe would not break when the child
    // ends.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        throw std::runtime_error("cannot start " + path);
    }
    impl_->out = readEnd;
}

Peer::~Peer() {
    if (impl_->pi.hProcess) {
        if (WaitForSingleObject(impl_->pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(impl_->pi.hProcess, 1);
            WaitForSingleObject(impl_->pi.hProcess, 5000);
        }
        CloseHandle(impl_->pi.hProcess);
        CloseHandle(impl_->pi.hThread);
    }
    if (impl_->out) CloseHandle(impl_->out);
}

std::string Peer::ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t eol = impl_->pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = impl_->pending.substr(0, eol);
            impl_->pending.erase(0, eol + 1);
            // A child writing in text mode ends lines with CR LF, so "done\r" becomes "done", as
            // on POSIX.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        DWORD avail = 0;
        // ReadFile on this pipe would block without a limit, so the code first asks how much is
        // there.
        if (!PeekNamedPipe(impl_->out, nullptr, 0, nullptr, &avail, nullptr)) return {};  // ended
        if (avail > 0) {
            char buf[256];
            DWORD got = 0;
            if (!ReadFile(impl_->out, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr))
                return {};
            impl_->pending.append(buf, got);
            // Skips the deadline check, so output already waiting is still used when the time is
            // up.
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Peer::Wait(int timeoutMs) {
    if (WaitForSingleObject(impl_->pi.hProcess, DWORD(timeoutMs)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(impl_->pi.hProcess, &code);
    return int(code);
}
