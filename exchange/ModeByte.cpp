/*
 * Converts mode codes to and from text, a letter's place in kLetters fixing its code.
 */
#include "exchange/ModeByte.h"

#include <cstring>

namespace modebyte {

std::optional<uint8_t> FromWord(const std::string& word) {
    if (word == "stop") return kStop;
    if (word == "acquire") return kAcquire;
    // strchr also finds the terminating NUL, at index 16, which would give 19, past kLastCommand.
    // 'W' at index 4 gives 7.
    if (word.size() == 1 && word[0] != '\0') {
        if (const char* at = std::strchr(kLetters, word[0]))
            return static_cast<uint8_t>(kFirstCommand + (at - kLetters));
    }
    return std::nullopt;
}

std::string Name(int code) {
    if (code == kStop) return "1 (stop)";
    if (code == kAcquire) return "2 (acquire)";
    // Tested as int before narrowing, or 259 would pass as 3.
    if (code >= kFirstCommand && code <= kLastCommand)
        return std::to_string(code) + " (board command " + Letter(uint8_t(code)) + ")";
    return std::to_string(code);
}

std::string LetterList() {
    std::string out;
    for (const char* p = kLetters; *p; ++p) {
        if (!out.empty()) out += ' ';
        out += *p;
    }
    return out;
}

}  // namespace modebyte
