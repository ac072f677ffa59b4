#pragma once
// The mode byte of channel 0: what a host asks of the driver. The driver reads its low seven
// bits on every pass; a host writes stop, acquire or a board command, which the driver sends
// to the board as one letter and answers by writing its run state (stop or acquire) back.
#include <cstdint>
#include <optional>
#include <string>

namespace modebyte {

constexpr uint8_t kNothing = 0;  // what a failed read gives: nothing asked
constexpr uint8_t kStop = 1;
constexpr uint8_t kAcquire = 2;
constexpr uint8_t kFirstCommand = 3;
constexpr uint8_t kLastCommand = 18;
constexpr uint8_t kCodeBits = 0x7F;  // the top bit means nothing

// The board's command letters, indexed by code minus kFirstCommand.
inline constexpr char kLetters[] = "XxYyWwZzSsTtUuVv";
static_assert(sizeof kLetters - 1 == kLastCommand - kFirstCommand + 1);

constexpr uint8_t Code(uint8_t byte) {
    return byte & kCodeBits;
}
constexpr bool IsCommand(uint8_t code) {
    return code >= kFirstCommand && code <= kLastCommand;
}
// A command's letter; '\0' for any other code.
constexpr char Letter(uint8_t code) {
    return IsCommand(code) ? kLetters[code - kFirstCommand] : '\0';
}
// What a host may write: stop, acquire or a command.
constexpr bool HostMayWrite(uint8_t code) {
    return code == kStop || code == kAcquire || IsCommand(code);
}

// "stop", "acquire" or one command letter; nothing for any other word.
std::optional<uint8_t> FromWord(const std::string& word);
// "1 (stop)", "2 (acquire)", "7 (board command W)" or the bare number.
std::string Name(int code);
// The letters as a host's help lists them: "X x Y y ... v".
std::string LetterList();

}  // namespace modebyte
