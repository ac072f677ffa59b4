#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Read-only INI ("profile") file with the rules of the Windows profile-string reader:
// - section and key names match without regard to (ASCII) case;
// - blanks (space, tab, CR, VT, FF) around names and values are trimmed;
// - a line whose first non-blank character is ';' is a comment;
// - "[name]" opens a section (text after the last ']' is ignored); a line without '=' is no key;
// - the key is the text before the first '=', the value everything after it, so text after a
//   value is part of the value (there are no inline comments);
// - a value enclosed in a matching pair of double or single quotes loses that pair;
// - the first matching section and, inside it, the first matching key win;
// - a value is cut to MaxValueLength characters (the reader's 2048-character buffer);
// - a UTF-8 byte-order mark at the start is skipped; lines end in LF or CR LF.
// A missing or unreadable file reads as empty.
class TProfileFile {
  public:
    static constexpr std::size_t MaxValueLength = 2047;

    TProfileFile() = default;
    explicit TProfileFile(const std::string& path) { Load(path); }

    // Replaces the contents with the file's; false (and empty) when it cannot be read.
    bool Load(const std::string& path);
    // Replaces the contents with those of the given text.
    void Parse(std::string_view text);

    // The value of the key, or nothing when the section or the key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // Text: the default only when the key is missing; a present empty value gives "".
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Integer as ParseProfileInt reads it; missing, empty or not a number gives the default.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // Integer, non-zero is true; missing or not a number gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  private:
    struct Entry {
        std::string Key;
        std::string Value;  // trimmed, quotes not yet removed
    };
    struct Section {
        std::string Name;
        std::vector<Entry> Entries;
    };
    std::vector<Section> sections_;
};

// Integer text as the VCL's StrToInt reads it: decimal with an optional '+' or '-' that must fit
// a signed 32-bit number (-2147483648..2147483647), or hexadecimal after "$", "0x" or "0X"
// (no sign) whose value fits 8 hex digits (leading zeros do not count); the hex value is taken as
// a 32-bit pattern, so "$FFFFFFFF" is -1. Anything else, including blanks, is no number.
std::optional<int32_t> ParseProfileInt(std::string_view text);
