#pragma once
// Reading pirax-boardsim's --trace file (docs/board.md).
#include <cctype>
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

// Single-letter texts the board received after the stream started: the host commands.
inline std::vector<std::string> LettersWhileStreaming(const std::string& trace) {
    std::vector<std::string> letters;
    const size_t stream = trace.find("STREAM on");
    if (stream == std::string::npos) return letters;
    std::istringstream in(trace.substr(stream));
    std::string line;
    while (std::getline(in, line)) {
        const auto rx = line.find(" RX \"");
        if (rx == std::string::npos) continue;
        const std::string bytes = line.substr(rx + 5, line.size() - rx - 6);
        if (bytes.size() == 1 && std::isalpha(static_cast<unsigned char>(bytes[0])))
            letters.push_back(bytes);
    }
    return letters;
}

// A text as the trace escapes it (\r, \n, \t, \xNN, \" and \\), back to its bytes.
inline std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'x') {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Every byte the board received, in order.
inline std::string ReceivedBytes(const std::string& trace) {
    std::string all;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find(" RX \"");
        if (p != std::string::npos) all += Unescape(line.substr(p + 5, line.size() - p - 6));
    }
    return all;
}

// The conversion lines sent, as "<status><6 hex digits>".
inline std::vector<std::string> SentCodeLines(const std::string& trace) {
    std::vector<std::string> v;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find(" CODE ");
        if (p != std::string::npos) v.push_back(line.substr(p + 13, 1) + line.substr(p + 6, 6));
    }
    return v;
}

}  // namespace testsupport
