#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ProfileString.h"

// The settings file's reads: texts as the platform's profile reader gives them
// (platform/ProfileString.h), integers and Booleans by the rules below on top of them.
class TProfileFile {
  public:
    static constexpr std::size_t MaxValueLength = platform::kProfileValueMax;

    TProfileFile() = default;
    explicit TProfileFile(const std::string& path) { Load(path); }

    // Reads from the file at path from now on; a missing or unreadable file reads as empty.
    void Load(const std::string& path);

    // Text: the default only when the key is missing; a present empty value gives "".
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // Integer as ParseProfileInt reads it; missing, empty or not a number gives the default.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    // Integer, non-zero is true; missing or not a number gives the default.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  private:
    std::unique_ptr<platform::ProfileReader> reader_;
};

// Integer text as the VCL's StrToInt reads it: decimal with an optional '+' or '-' that must fit
// a signed 32-bit number (-2147483648..2147483647), or hexadecimal after "$", "0x" or "0X"
// (no sign) whose value fits 8 hex digits (leading zeros do not count); the hex value is taken as
// a 32-bit pattern, so "$FFFFFFFF" is -1. Anything else, including blanks, is no number.
std::optional<int32_t> ParseProfileInt(std::string_view text);
