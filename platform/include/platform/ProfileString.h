#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// A value longer than this is cut: the reader's buffer of 2048 characters with its NUL.
constexpr std::size_t kProfileValueMax = 2047;
// POSIX reads a file of at most this much, far more than any settings file holds; a larger one
// reads as missing. (Windows' own reader has no such bound.)
constexpr std::size_t kProfileFileMax = 1 << 20;

// Reads values from one profile (INI) file as the Windows profile reader
// GetPrivateProfileStringA does, with a value buffer of 2048 characters. Both backends promise:
// - section and key names match without regard to (ASCII) case; blanks around names and values
//   are trimmed; a line whose first non-blank character is ';' is a comment; "[name]" opens a
//   section; the key is the text before the first '=', the value all after it (no inline
//   comments); a value enclosed in a matching pair of double or single quotes loses that pair;
//   the first matching section and, in it, the first matching key win;
// - lines end in LF, CR LF or CR alone; a UTF-8 byte-order mark is skipped; a file that starts
//   with the UTF-16 little-endian byte-order mark is read as that text, each character outside
//   the 8-bit code page read as '?';
// - a missing or unreadable file reads as empty.
// Windows reads through GetPrivateProfileStringA itself; POSIX has our reader with those rules,
// measured against Wine's (tests/platform/profile_contract.cpp lists where the two still differ).
// The POSIX reader reads only a regular file (a symbolic link is followed) of at most
// kProfileFileMax bytes, opened without waiting; anything else (a FIFO, a device, a directory,
// a larger file) reads as a missing file. GetPrivateProfileStringA reads a larger file whole.
class ProfileReader {
  public:
    // An empty path reads as an empty file.
    explicit ProfileReader(const std::string& path);
    ~ProfileReader();
    ProfileReader(const ProfileReader&) = delete;
    ProfileReader& operator=(const ProfileReader&) = delete;

    // The key's value, cut to kProfileValueMax characters; def when the section or the key is
    // missing. A key that is present with an empty value gives "".
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
