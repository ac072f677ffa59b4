/*
 * Picks the folder for output files: an installed program whose current folder cannot be written
 * falls back to the user's documents folder, and an empty result means staying in the current one.
 */
#include "host/OutputFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/Process.h"
#include "platform/UserFolders.h"
#include "settings/SettingsLocation.h"

namespace fs = std::filesystem;

namespace {

// Writable as this process finds it: a file made there and removed again (permissions alone
// do not say it for root, read-only mounts or a folder that was removed).
bool CanWriteIn(const fs::path& folder) {
    // The process id in the name keeps two hosts that probe the same folder at once apart.
    const fs::path probe =
        folder / (".pirax-host-probe-" + std::to_string(platform::CurrentProcessId()));
    bool made = false;
    {
        // The inner block closes the file before it is removed.
        std::ofstream out(probe, std::ios::binary);
        made = out.good();
    }
    std::error_code ec;
    if (made) fs::remove(probe, ec);
    return made;
}

}  // namespace

std::string OutputFolderFor(const std::string& exePath, const std::string& current,
                            const std::string& documents, std::string& note) {
    note.clear();
    if (!RunsFromInstalledPrefix(exePath) || documents.empty() || CanWriteIn(current)) return {};
    // Joining with an empty part adds the trailing separator, so a file name can be appended
    // directly.
    const std::string folder = (fs::path(documents) / "").string();
    note = "the current folder " + current + " cannot be written: the files go into " + folder;
    return folder;
}

std::string DefaultOutputFolder() {
    // Worked out on the first call only, so the note is printed at most once.
    static const std::string folder = [] {
        std::error_code ec;
        const fs::path current = fs::current_path(ec);
        std::string note;
        const std::string f =
            OutputFolderFor(platform::ExecutablePath(), ec ? std::string(".") : current.string(),
                            platform::UserDocumentsFolder(), note);
        if (!note.empty()) std::fprintf(stderr, "pirax-host: %s\n", note.c_str());
        return f;
    }();
    return folder;
}
