#include "platform/NamedObjects.h"

// What both backends share: the two ways in, each the backend's one attach.

namespace platform {

bool NamedMapping::CreateOrOpen(const std::string& name, size_t size) {
    return Attach(name, size, NamedAccess::CreateOrOpen, nullptr);
}

bool NamedMapping::OpenExisting(const std::string& name, size_t size) {
    return Attach(name, size, NamedAccess::OpenExisting, nullptr);
}

}  // namespace platform
