#include "platform/ProfileString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

// Hand made because no library reads INI files with the Windows profile reader's exact rules.

namespace platform {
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

struct Entry {
    std::string Key;
    std::string Value;  // trimmed, quotes not yet removed
};
struct Section {
    std::string Name;
    std::vector<Entry> Entries;
};

// A file saved as UTF-16 ("Unicode" in Notepad), in the 8-bit code page as the Windows reader
// reads it: ASCII and the printable upper half of Latin-1 as their byte, any other 16-bit unit
// as '?' (so a surrogate pair gives two). An odd last byte is dropped.
std::string FromUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        const unsigned lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        const unsigned u = hi << 8 | lo;
        out.push_back(u < 0x80 || (u >= 0xA0 && u <= 0xFF) ? static_cast<char>(u) : '?');
    }
    return out;
}

std::vector<Section> Parse(std::string_view text) {
    std::vector<Section> sections;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Keys before the first section header belong to a section without a name.
    Section* current = nullptr;
    while (!text.empty()) {
        // LF, CR LF and a CR alone all end a line (an empty line between CR and LF is skipped).
        const std::size_t eol = text.find_first_of("\r\n");
        std::string_view line = Trim(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                sections.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
                current = &sections.back();
                continue;
            }
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (current == nullptr) {
            sections.push_back({std::string(), {}});
            current = &sections.back();
        }
        current->Entries.push_back(
            {std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
    }
    return sections;
}

// The whole file; nothing when it is no regular file, cannot be read, or holds more than
// kProfileFileMax bytes (one byte past the bound is read to tell). Opened without waiting, so
// a FIFO or a device in its place never holds up the start.
std::optional<std::string> ReadRegularFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.emplace();
        char buf[4096];
        while (text->size() <= kProfileFileMax) {
            const ssize_t n =
                read(fd, buf, std::min(sizeof buf, kProfileFileMax + 1 - text->size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                text.reset();  // an I/O fault leaves the file unreadable as a whole
                break;
            }
            if (n == 0) break;
            text->append(buf, static_cast<std::size_t>(n));
        }
        // A file cut at the bound could read a key cut short ("COM=1" of "COM=12").
        if (text && text->size() > kProfileFileMax) text.reset();
    }
    close(fd);
    return text;
}

}  // namespace

struct ProfileReader::Impl {
    std::vector<Section> sections;
};

ProfileReader::ProfileReader(const std::string& path) : impl_(std::make_unique<Impl>()) {
    if (path.empty()) return;
    const std::optional<std::string> file = ReadRegularFile(path);
    if (!file) return;
    const std::string& text = *file;
    if (text.starts_with("\xFF\xFE")) {
        impl_->sections = Parse(FromUtf16(std::string_view(text).substr(2), false));
    } else if (text.starts_with("\xFE\xFF")) {
        impl_->sections = Parse(FromUtf16(std::string_view(text).substr(2), true));
    } else {
        impl_->sections = Parse(text);
    }
}

ProfileReader::~ProfileReader() = default;

std::string ProfileReader::ReadString(const std::string& section, const std::string& key,
                                      const std::string& def) const {
    const auto& sections = impl_->sections;
    const auto sec = std::find_if(sections.begin(), sections.end(),
                                  [&](const Section& s) { return SameName(s.Name, section); });
    if (sec == sections.end()) return def;
    const auto entry = std::find_if(sec->Entries.begin(), sec->Entries.end(),
                                    [&](const Entry& e) { return SameName(e.Key, key); });
    if (entry == sec->Entries.end()) return def;
    std::string_view value = entry->Value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, kProfileValueMax));
}

}  // namespace platform
