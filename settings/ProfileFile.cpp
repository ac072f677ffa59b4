/*
 * Reads typed values from a profile file, each kind built on the one below: a Boolean is an
 * integer compared with zero, an integer is a text put through ParseProfileInt, and a text comes
 * from the reader that Load creates. A text that does not parse turns into the caller's default at
 * the integer step.
 */
#include "settings/ProfileFile.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

bool IsDigits(std::string_view s, bool hex) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [hex](char c) {
        return (c >= '0' && c <= '9') ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    });
}

// All digits, converted; nothing when it does not fit 64 bits.
std::optional<uint64_t> ToUnsigned(std::string_view digits, bool hex) {
    // from_chars alone would take "12ab" as 12; checking each character first refuses it, and also
    // the empty text left after a lone "$".
    if (!IsDigits(digits, hex)) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<int32_t> ParseProfileInt(std::string_view text) {
    for (std::string_view prefix : {"$", "0x", "0X"}) {
        if (text.starts_with(prefix)) {
            const auto v = ToUnsigned(text.substr(prefix.size()), true);
            // The limit is the unsigned one, so "$80000000" passes and gives -2147483648, while
            // "$100000000" is refused.
            if (!v || *v > UINT32_MAX) return std::nullopt;
            return static_cast<int32_t>(static_cast<uint32_t>(*v));
        }
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto v = ToUnsigned(text, false);
    if (!v) return std::nullopt;
    if (negative) {
        if (*v > uint64_t{INT32_MAX} + 1) return std::nullopt;
        // Negated in 64 bits because 2147483648, allowed here for "-2147483648", has no positive
        // 32-bit form.
        return static_cast<int32_t>(-static_cast<int64_t>(*v));
    }
    if (*v > uint64_t{INT32_MAX}) return std::nullopt;
    return static_cast<int32_t>(*v);
}

void TProfileFile::Load(const std::string& path) {
    reader_ = std::make_unique<platform::ProfileReader>(path);
}

std::string TProfileFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& def) const {
    // Before the first Load there is no reader, and each read gives its default.
    return reader_ ? reader_->ReadString(section, key, def) : def;
}

int32_t TProfileFile::ReadInteger(const std::string& section, const std::string& key,
                                  int32_t def) const {
    // An empty text is no number, so a missing key and an empty value both give the default.
    return ParseProfileInt(ReadString(section, key, "")).value_or(def);
}

bool TProfileFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}
