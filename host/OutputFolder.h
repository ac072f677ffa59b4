#pragma once
#include <string>

// The folder a recording's default files (pirax-YYYYMMDD-HHMMSS.csv and .png) go into: the
// current folder, as always; an installed program (settings/SettingsLocation.h) whose current
// folder cannot be written (a menu starts it in /) writes into the user's documents or home
// folder instead.

// The folder for the program at exePath with the current folder `current` and the user's
// documents folder `documents` ("" where the system names none). Returns "" for the current
// folder, else the folder ending in a separator; note then tells where the files go.
std::string OutputFolderFor(const std::string& exePath, const std::string& current,
                            const std::string& documents, std::string& note);

// The same for this process; the note, if any, goes to standard error once.
std::string DefaultOutputFolder();
