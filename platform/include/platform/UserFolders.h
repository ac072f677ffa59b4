#pragma once
#include <string>

namespace platform {

// Where an installed program keeps what belongs to its user. "" means the system has no such
// folder for it, and the caller keeps its files where it always has (Windows: beside the
// program, or the current folder).

// The user's configuration folder. POSIX: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; "" without a home. Windows: "".
std::string UserConfigFolder();

// The user's documents folder when it exists, else the home folder. POSIX: what
// `xdg-user-dir DOCUMENTS` names, else $HOME/Documents, else $HOME; "" without a home.
// Windows: "".
std::string UserDocumentsFolder();

}  // namespace platform
