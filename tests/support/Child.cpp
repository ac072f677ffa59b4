// The parts of Child that do not depend on the system.
#include "support/Child.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Process.h"
#include "support/Names.h"

namespace testsupport {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened reads as "", just like an empty one.
    ss << in.rdbuf();
    return ss.str();
}

std::string Child::OutputFile(std::string asked) {
    if (!asked.empty()) return asked;
    return (std::filesystem::temp_directory_path() / (UniqueName("pirax_child_") + ".out"))
        .string();
}

bool RemoveWhenFree(const std::string& path) {
    return WaitUntil(
        [&] {
            // The error-code overloads keep a failed removal from throwing, so it counts as one
            // more try; a path that does not exist succeeds at once.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            return !std::filesystem::exists(path, ec);
        },
        std::chrono::seconds(2));
}

void Child::RemoveOwnOutput() {
    if (ownOut_) RemoveWhenFree(out_);
}

std::string Child::Output() const {
    return ReadFile(out_);
}

std::string Child::ReadLine(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Whether it had ended before this look, so that its last lines are in the file.
        const bool ended = !Running();
        const std::string text = Output();
        // Only text up to a newline is taken: with "ab\ncd" and readAt_ 0 this returns "ab" and
        // moves readAt_ to 3, and "cd" waits for its own newline.
        const size_t eol = text.find('\n', readAt_);
        if (eol != std::string::npos) {
            std::string line = text.substr(readAt_, eol - readAt_);
            readAt_ = eol + 1;
            // The file is read in binary, so a CRLF ending still has its '\r' here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Tested after the look, so even a zero timeout reads the file once.
        if (ended || std::chrono::steady_clock::now() > end) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testsupport
