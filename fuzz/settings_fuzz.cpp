// Any bytes as a settings file: LoadSettingsFrom and the profile-file reader must not crash, and
// what they give must stay within the record's widths, cuts and clamps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "settings/ProfileFile.h"
#include "settings/_PiraxIni.h"

namespace {

namespace fs = std::filesystem;

// One file per fuzzing process, rewritten for every input and removed at exit.
struct TempFile {
    TempFile() {
        std::random_device rd;
        path = fs::temp_directory_path() /
               ("pirax-settings-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
    fs::path path;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TempFile file;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::ofstream(file.path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(size));

    TIniSettings s;
    LoadSettingsFrom(file.path.string(), s);
    Check(s.Range <= 7);
    Check(s.FilterM >= 1 && s.FilterM <= 32 && s.FilterS >= 1 && s.FilterS <= 32);
    Check(s.ExeName.size() <= 64);
    for (const std::string* init : {&s.Init2, &s.Init4, &s.Init5, &s.Init6, &s.Init7, &s.InitStart})
        Check(init->size() <= 8);

    TInitState state;
    SettingsToInitState(s, state);
    Check(state.Range >= 0 && state.Range <= 7);
    Check(state.InitCmd[0].empty() && state.InitCmd[2].empty());
    Check(state.StartExe == (s.StartExe == 1));

    // Two readers of the same file agree, and no value is longer than the reader's buffer.
    const TProfileFile first(file.path.string());
    const TProfileFile second(file.path.string());
    for (const char* section : {"Pirax", "Time", "Ustawienia", "Init 10Hz", ""}) {
        for (const char* key :
             {"COM", "Zakres", "VRef", "ExeName", "Data", "Enabled", "2", "start", ""}) {
            const std::string a = first.ReadString(section, key, "\x01");
            Check(a == second.ReadString(section, key, "\x01"));
            Check(a.size() <= TProfileFile::MaxValueLength);
        }
    }

    // The integer reader on the raw bytes: a number read back as decimal text must parse again.
    if (const auto v = ParseProfileInt(text.substr(0, 64)))
        Check(ParseProfileInt(std::to_string(*v)) == v);
    return 0;
}
