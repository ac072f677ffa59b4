#pragma once
// Reading pirax-boardsim's --trace file (docs/board.md).
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct BoardLine {
    bool garbage;   // a line that carried no code
    uint32_t code;  // the conversion code sent
};

// The conversion lines that went out on the line, in order (a dropped one never did).
inline std::vector<BoardLine> SentLines(const std::string& trace) {
    std::vector<BoardLine> lines;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string t, kind, code;
        f >> t >> kind >> code;
        if (kind == "CODE") lines.push_back({false, uint32_t(std::stoul(code, nullptr, 16))});
        if (kind == "GARBAGE") lines.push_back({true, 0});
        if (kind == "DROP" && !lines.empty()) lines.pop_back();
    }
    return lines;
}

}  // namespace testsupport
