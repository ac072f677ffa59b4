#include "platform/UserFolders.h"

namespace platform {

// A Windows program keeps its settings beside itself and writes into the current folder.
std::string UserConfigFolder() {
    return {};
}

std::string UserDocumentsFolder() {
    return {};
}

}  // namespace platform
