#pragma once
// What a process of the driver's own user can do to a running block's mutex: overwrite it, and
// make it anew. Each returns 0 when done, as the exit code of a child role.
#include <cstring>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/Squatter.h"

namespace testsupport {

// Takes the mutex as a host, so nobody is inside it, and overwrites it with 0xFF bytes.
inline int SpoilMutex(const TSharedNames& names) {
    TSharedMem host(names, TSharedMem::OpenExisting{});
    platform::NamedMapping mutex;  // the same object, so the same descriptor as the host's
    if (!host.Block || !mutex.OpenExisting(names.Mutex, platform::kNamedMutexSize) ||
        host.MutexHandle.Wait(1000) != platform::kWaitObject0)
        return 3;
    std::memset(mutex.Data(), 0xFF, platform::kNamedMutexSize);
    return 0;
}

// Makes the mutex object a new, unlocked mutex again.
inline int RemakeMutex(const TSharedNames& names) {
    platform::NamedMapping mutex;
    if (!mutex.OpenExisting(names.Mutex, platform::kNamedMutexSize)) return 3;
    InitRobustMutex(mutex.Data());
    return 0;
}

}  // namespace testsupport
