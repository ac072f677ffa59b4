#include "platform/UserFolders.h"

#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace platform {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The documents folder of the user's desktop (~/.config/user-dirs.dirs); "" when the tool is
// missing or names no folder that exists.
std::string XdgDocuments() {
    FILE* p = popen("xdg-user-dir DOCUMENTS 2>/dev/null", "r");
    if (!p) return {};
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.size() > 1 && out[0] == '/' && IsDirectory(out) ? out : std::string();
}

}  // namespace

std::string UserConfigFolder() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    const std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    const std::string home = Env("HOME");
    return home.empty() ? std::string() : home + "/.config";
}

std::string UserDocumentsFolder() {
    const std::string home = Env("HOME");
    if (home.empty()) return {};
    const std::string xdg = XdgDocuments();
    // Without a documents folder of the desktop's the tool names the home folder itself.
    if (!xdg.empty() && xdg != home && xdg != home + "/") return xdg;
    if (IsDirectory(home + "/Documents")) return home + "/Documents";
    return home;
}

}  // namespace platform
