// Where the recorder's default files go: the current folder, unless the program runs installed
// and cannot write there; then the user's documents (or home) folder, which it says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/OutputFolder.h"
#include "support/Names.h"

namespace fs = std::filesystem;

namespace {

TEST(HostOutputFolder, CurrentFolderUnlessAnInstalledProgramCannotWriteThere) {
    const fs::path root = fs::temp_directory_path() / testsupport::UniqueName("output_folder");
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/share/pirax");
    fs::create_directories(root / "build/bin");
    fs::create_directories(root / "work");
    fs::create_directories(root / "docs");
    // A file where the current folder should be: nothing can be made in it.
    std::ofstream(root / "gone") << "not a folder";
    const std::string installed = (root / "usr/bin/pirax-host").string();
    const std::string buildTree = (root / "build/bin/pirax-host").string();
    const std::string docs = (root / "docs").string();
    const std::string writable = (root / "work").string();
    const std::string unwritable = (root / "gone").string();

    struct Case {
        const char* name;
        std::string exe, current, documents;
        bool moved;
    };
    const Case cases[] = {
        {"installed, current folder writable", installed, writable, docs, false},
        {"installed, current folder not writable", installed, unwritable, docs, true},
        {"build tree, current folder not writable", buildTree, unwritable, docs, false},
        {"installed, the system names no documents folder", installed, unwritable, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string note = "old";
        const std::string folder = OutputFolderFor(c.exe, c.current, c.documents, note);
        if (c.moved) {
            EXPECT_EQ(fs::path(folder), fs::path(docs) / "");
            EXPECT_NE(note.find(unwritable), std::string::npos) << note;
            EXPECT_NE(note.find(docs), std::string::npos) << note;
        } else {
            EXPECT_EQ(folder, "");
            EXPECT_EQ(note, "");
        }
    }
    // The probe leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(root / "work"));
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
