/*
 * Reads values from an INI file through the Windows profile API, using a path made absolute once,
 * at construction.
 */
#include "platform/ProfileString.h"

#include <windows.h>

#include <vector>

namespace platform {

struct ProfileReader::Impl {
    std::string path;
};

ProfileReader::ProfileReader(const std::string& path) : impl_(std::make_unique<Impl>()) {
    if (path.empty()) return;
    // A relative name would be looked up in the Windows folder.
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the full path cannot be had or does not fit, the path stays as given.
    impl_->path = n > 0 && n < sizeof full ? std::string(full, n) : path;
}

ProfileReader::~ProfileReader() = default;

std::string ProfileReader::ReadString(const std::string& section, const std::string& key,
                                      const std::string& def) const {
    if (impl_->path.empty()) return def;
    // One byte more for the terminating null; longer values are cut to kProfileValueMax
    // characters.
    std::vector<char> buf(kProfileValueMax + 1);
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buf.data(),
                                             static_cast<DWORD>(buf.size()), impl_->path.c_str());
    return std::string(buf.data(), n);
}

}  // namespace platform
