#include "ProfileFile.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

// Hand made because no library reads INI files with the Windows profile reader's exact rules.

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool IsDigits(std::string_view s, bool hex) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [hex](char c) {
        return (c >= '0' && c <= '9') ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    });
}

// All digits, converted; nothing when it does not fit 64 bits.
std::optional<uint64_t> ToUnsigned(std::string_view digits, bool hex) {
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
        return static_cast<int32_t>(-static_cast<int64_t>(*v));
    }
    if (*v > uint64_t{INT32_MAX}) return std::nullopt;
    return static_cast<int32_t>(*v);
}

bool TProfileFile::Load(const std::string& path) {
    sections_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        text.append(buf, static_cast<std::size_t>(in.gcount()));
    // A read error (a directory, an I/O fault) leaves the file unreadable as a whole.
    if (in.bad()) return false;
    Parse(text);
    return true;
}

void TProfileFile::Parse(std::string_view text) {
    sections_.clear();
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Keys before the first section header belong to a section without a name.
    Section* current = nullptr;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
                current = &sections_.back();
                continue;
            }
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (current == nullptr) {
            sections_.push_back({std::string(), {}});
            current = &sections_.back();
        }
        current->Entries.push_back(
            {std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
    }
}

std::optional<std::string> TProfileFile::Find(std::string_view section,
                                              std::string_view key) const {
    const auto sec = std::find_if(sections_.begin(), sections_.end(),
                                  [&](const Section& s) { return SameName(s.Name, section); });
    if (sec == sections_.end()) return std::nullopt;
    const auto entry = std::find_if(sec->Entries.begin(), sec->Entries.end(),
                                    [&](const Entry& e) { return SameName(e.Key, key); });
    if (entry == sec->Entries.end()) return std::nullopt;
    std::string_view value = entry->Value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, MaxValueLength));
}

std::string TProfileFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
    auto value = Find(section, key);
    return value ? std::move(*value) : std::string(def);
}

int32_t TProfileFile::ReadInteger(std::string_view section, std::string_view key,
                                  int32_t def) const {
    const auto value = Find(section, key);
    if (!value) return def;
    return ParseProfileInt(*value).value_or(def);
}

bool TProfileFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}
