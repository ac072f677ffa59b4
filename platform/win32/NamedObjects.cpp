#include "platform/NamedObjects.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

// Named objects are the kernel's own: they vanish with the last handle, so nothing here keeps
// them alive or cleans them up. object_ holds the mapping's handle with its name, mutex_ the
// mutex's handle.

namespace platform {
namespace {

// A mapping this process holds. Every holder has a handle of its own, and the kernel's handle
// count covers them all: how many are this process's is counted here, by name (the kernel's
// names are case-insensitive).
struct HeldMapping {
    HANDLE handle;
    std::string key;
};

std::mutex gHeldMutex;
std::map<std::string, unsigned long>& OwnHandles() {
    static std::map<std::string, unsigned long> own;
    return own;
}

std::string KeyOf(const std::string& name) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

HeldMapping* Hold(HANDLE handle, const std::string& name) {
    auto* held = new HeldMapping{handle, KeyOf(name)};
    std::lock_guard guard(gHeldMutex);
    ++OwnHandles()[held->key];
    return held;
}

void Drop(HeldMapping* held) {
    {
        std::lock_guard guard(gHeldMutex);
        auto it = OwnHandles().find(held->key);
        if (it != OwnHandles().end() && --it->second == 0) OwnHandles().erase(it);
    }
    CloseHandle(held->handle);
    delete held;
}

unsigned long OwnHandleCount(const HeldMapping* held) {
    std::lock_guard guard(gHeldMutex);
    auto it = OwnHandles().find(held->key);
    return it == OwnHandles().end() ? 0 : it->second;
}

// Open handles to the object in all processes; -1 when the system does not tell.
int HandleCount(HANDLE h) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG length = 0;
    if (NtQueryObject(h, ObjectBasicInformation, &info, sizeof info, &length) != 0) return -1;
    return static_cast<int>(info.HandleCount);
}

NamedStatus StatusOf(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
            return NamedStatus::Missing;
        case ERROR_ACCESS_DENIED:
            return NamedStatus::Denied;
        default:
            return NamedStatus::Failed;
    }
}

}  // namespace

NamedMapping::~NamedMapping() {
    if (data_) UnmapViewOfFile(data_);
    if (object_) Drop(static_cast<HeldMapping*>(object_));
}

bool NamedMapping::Attach(const std::string& name, size_t size, NamedAccess access,
                          void (*onNew)(void*)) {
    if (object_ || size == 0) {
        status_ = NamedStatus::Failed;
        error_ = ERROR_INVALID_PARAMETER;
        return false;
    }
    HANDLE h = nullptr;
    bool existed = true;
    if (access == NamedAccess::CreateOrOpen) {
        // Backed by the paging file; an existing mapping of that name is opened instead.
        SetLastError(0);
        h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                               static_cast<DWORD>(uint64_t(size) >> 32), static_cast<DWORD>(size),
                               name.c_str());
        existed = GetLastError() == ERROR_ALREADY_EXISTS;
    } else {
        h = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    }
    if (h == nullptr) {
        error_ = static_cast<int>(GetLastError());
        status_ = StatusOf(static_cast<DWORD>(error_));
        return false;
    }
    void* data = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0);
    if (data == nullptr) {
        error_ = static_cast<int>(GetLastError());
        status_ = NamedStatus::Failed;
        CloseHandle(h);
        return false;
    }
    // A mapping made by someone else with a smaller size is not the object asked for.
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(data, &info, sizeof info) == 0 || info.RegionSize < size) {
        UnmapViewOfFile(data);
        CloseHandle(h);
        error_ = ERROR_INVALID_PARAMETER;
        status_ = NamedStatus::Failed;
        return false;
    }
    if (!existed && onNew) onNew(data);
    object_ = Hold(h, name);
    data_ = data;
    size_ = size;
    existed_ = existed;
    status_ = NamedStatus::Ok;
    error_ = 0;
    return true;
}

bool NamedMapping::HeldByOthers() const {
    // The kernel keeps the mapping while any handle is open, ours included, so "does it exist"
    // says nothing; its handle count does: more than this process's own handles means another
    // holder.
    if (!object_) return false;
    const auto* held = static_cast<const HeldMapping*>(object_);
    const int count = HandleCount(held->handle);
    // Unknown: do not declare the driver gone.
    return count < 0 || static_cast<unsigned long>(count) > OwnHandleCount(held);
}

int NamedMapping::OtherHolders() const {
    if (!object_) return -1;
    const auto* held = static_cast<const HeldMapping*>(object_);
    const int count = HandleCount(held->handle);
    return count < 0 ? -1 : count - static_cast<int>(OwnHandleCount(held));
}

// A kernel mapping keeps its size: nothing can cut it short under a view.
bool NamedMapping::Broken() const {
    return false;
}

NamedMutex::~NamedMutex() {
    Publish();
    if (mutex_) CloseHandle(static_cast<HANDLE>(mutex_));
}

bool NamedMutex::CreateOrOpen(const std::string& name, uint32_t& lastError) {
    if (mutex_) return false;
    SetLastError(0);
    // Owned from the moment it exists when this call creates it (an existing mutex is opened
    // without ownership): a joiner's first wait then waits until Publish, so it can neither
    // count itself in nor read the block before the creator has written the header.
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    // Read at once: 0 when this call created it, 183 when it existed.
    const DWORD err = GetLastError();
    if (h == nullptr) {
        map_.error_ = static_cast<int>(err);
        map_.status_ = StatusOf(err);
        return false;
    }
    lastError = err == ERROR_ALREADY_EXISTS ? kErrorAlreadyExists : 0;
    mutex_ = h;
    owned_ = lastError == 0;
    map_.error_ = 0;
    map_.status_ = NamedStatus::Ok;
    return true;
}

bool NamedMutex::Publish() {
    if (!owned_) return true;
    owned_ = false;
    return ReleaseMutex(static_cast<HANDLE>(mutex_)) != 0;
}

bool NamedMutex::OpenExisting(const std::string& name) {
    if (mutex_) return false;
    HANDLE h = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    if (h == nullptr) {
        const DWORD err = GetLastError();
        map_.error_ = static_cast<int>(err);
        map_.status_ = StatusOf(err);
        return false;
    }
    mutex_ = h;
    map_.error_ = 0;
    map_.status_ = NamedStatus::Ok;
    return true;
}

uint32_t NamedMutex::Wait(uint32_t timeoutMs) {
    if (!mutex_) return kWaitFailed;
    return WaitForSingleObject(static_cast<HANDLE>(mutex_), timeoutMs);
}

bool NamedMutex::Release() {
    return mutex_ && ReleaseMutex(static_cast<HANDLE>(mutex_)) != 0;
}

int NamedObjectHolders(const std::string& name) {
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (h == nullptr) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    const int count = HandleCount(h);
    CloseHandle(h);
    return count < 0 ? -1 : count - 1;  // less the handle opened here
}

int NamedObjectInUse(const std::string& name) {
    const int holders = NamedObjectHolders(name);
    return holders < 0 ? -1 : holders > 0;
}

void UnlinkNamedObject(const std::string&) {
    // Nothing outlives its last handle here.
}

std::string NamedErrorText(int error) {
    if (error == 0) return {};
    char text[256] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

}  // namespace platform
