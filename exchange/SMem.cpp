#include "exchange/SMem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

const TSharedNames SharedNames[2] = {
    {"Qdxmem", "QdxMtx", "VantriX 2002 v. 0.99"},
    {"Qdxmem1", "QdxMtx1", "VantriX1 2002 v. 0.99"},
};

TSharedMem* SharedMem = nullptr;

TSharedNames InstanceNames(int instance) {
    const int k = instance == 1 ? 1 : 0;
    TSharedNames names = SharedNames[k];
    const char* value = std::getenv(k == 1 ? "PIRAX_NAMES1" : "PIRAX_NAMES0");
    if (!value) return names;
    const std::string text = value;
    const size_t space = text.find(' ');
    if (space == 0 || space == std::string::npos || space + 1 == text.size()) return names;
    // Every name seen is kept for the process's life: the pointers handed out stay valid.
    static std::mutex lock;
    static std::set<std::string> held;
    const std::lock_guard<std::mutex> guard(lock);
    names.Map = held.insert(text.substr(0, space)).first->c_str();
    names.Mutex = held.insert(text.substr(space + 1)).first->c_str();
    return names;
}

void CreateSharedMem(int instance) {
    if (!SharedMem) SharedMem = new TSharedMem(InstanceNames(instance));
}

std::string OwnerModeText(uint32_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

std::string DriverMarkName(const std::string& map) {
    return map + ".drivers";
}

using platform::kWaitAbandoned;
using platform::kWaitFailed;
using platform::kWaitObject0;
using platform::kWaitTimeout;

// No page is smaller.
constexpr size_t kProbeStep = 4096;

// The locked-access frame: holds the block's mutex for one operation and releases it on every
// path. An abandoned mutex is held too, but that operation does no work; a broken block is not
// waited for at all.
class TBlockLock {
  public:
    explicit TBlockLock(TSharedMem& mem) : mutex_(mem.MutexHandle), result_(Wait(mem)) {
        // A block cut short since the last operation shows now, before any work goes to the
        // zero pages that take its place (one byte of each page is enough for that).
        if (result_ == kWaitObject0 && mem.Block) {
            const auto* bytes = reinterpret_cast<const volatile uint8_t*>(mem.Block);
            for (size_t i = 0; i < sizeof(TSharedBlock); i += kProbeStep) (void)bytes[i];
            (void)bytes[sizeof(TSharedBlock) - 1];
        }
        const bool held = result_ == kWaitObject0 && !mem.Broken() && mem.HeaderKept();
        (held ? mem.succeeded_ : mem.failed_).fetch_add(1, std::memory_order_relaxed);
        broken_ = result_ == kWaitObject0 && !held;
    }
    ~TBlockLock() {
        if (result_ == kWaitObject0 || result_ == kWaitAbandoned) mutex_.Release();
    }
    TBlockLock(const TBlockLock&) = delete;
    TBlockLock& operator=(const TBlockLock&) = delete;

    static uint32_t Wait(TSharedMem& mem) {
        if (mem.Broken()) return kWaitFailed;
        const bool tryOnly = mem.waitOnce_.load(std::memory_order_relaxed) &&
                             mem.held_.load(std::memory_order_relaxed);
        const uint32_t result = mem.MutexHandle.Wait(tryOnly ? 0 : kSharedWaitMs);
        if (result == kWaitTimeout) {
            if (!tryOnly) mem.waitedOut_.fetch_add(1, std::memory_order_relaxed);
            mem.held_.store(true, std::memory_order_relaxed);
        } else if (result == kWaitObject0 || result == kWaitAbandoned) {
            mem.held_.store(false, std::memory_order_relaxed);
        }
        return result;
    }

    bool Held() const { return result_ == kWaitObject0 && !broken_; }
    uint32_t Result() const { return broken_ ? kWaitFailed : result_; }

  private:
    platform::NamedMutex& mutex_;
    const uint32_t result_;
    bool broken_ = false;
};

namespace {

// The driver's log line for an object it could not have: "Obcy obiekt:" for one that is not
// this user's own (owner, mode, a live one's size), else "Brak bloku:" with the error code and
// the system's text for it.
std::string ObjectLine(const std::string& name, platform::NamedStatus status, int error,
                       const platform::NamedOwner& owner) {
    if (status == platform::NamedStatus::Denied) {
        if (!owner.Known) return "Obcy obiekt:" + name + " (brak dostepu)";
        return "Obcy obiekt:" + name + " (wlasciciel " +
               (owner.User.empty() ? "" : owner.User + " ") + std::to_string(owner.Uid) +
               ", tryb " + OwnerModeText(owner.Mode) + ", rozmiar " + std::to_string(owner.Size) +
               ")";
    }
    const std::string reason = platform::NamedErrorText(error);
    return "Brak bloku:" + name + " (blad " + std::to_string(error) +
           (reason.empty() ? "" : ": " + reason) + ")";
}

// A peer can write the ring at any moment: each field is read once and checked before use.
int32_t ReadOnce(const int32_t& field) {
    return *static_cast<const volatile int32_t*>(&field);
}

struct TRing {
    int32_t WriteIdx, ReadIdx, Count;
};

// False when a peer left the ring's indices or count out of range: then it is not touched.
bool LoadRing(const TSharedChannel& channel, TRing& ring) {
    ring = {ReadOnce(channel.WriteIdx), ReadOnce(channel.ReadIdx), ReadOnce(channel.Count)};
    return ring.WriteIdx >= 0 && ring.WriteIdx < kRingSize && ring.ReadIdx >= 0 &&
           ring.ReadIdx < kRingSize && ring.Count >= 0 && ring.Count <= kRingSize;
}

// A channel above 1 means channel 1.
int ChannelIndex(unsigned channel) {
    return channel == 0 ? 0 : 1;
}

}  // namespace

TSharedMem::TSharedMem(const TSharedNames& names) : names_(names) {
    // The mark first: whoever joins the block from now on sees this driver in it.
    const std::string mark = DriverMarkName(names.Map);
    DriverMark.CreateOrOpen(mark, kDriverMarkSize);
    if (MapHandle.CreateOrOpen(names.Map, sizeof(TSharedBlock)))
        Block = static_cast<TSharedBlock*>(MapHandle.Data());
    uint32_t creationCode = platform::kWaitFailed;
    MutexHandle.CreateOrOpen(names.Mutex, creationCode);
    InitHeader(creationCode);
    // Only now may a second driver count itself in, or a host read the header.
    MutexHandle.Publish();

    if (!Block)
        startReport_.push_back(
            ObjectLine(names.Map, MapHandle.Status(), MapHandle.Error(), MapHandle.Owner()));
    if (!MutexHandle.Valid())
        startReport_.push_back(ObjectLine(names.Mutex, MutexHandle.Status(), MutexHandle.Error(),
                                          MutexHandle.Owner()));
    if (DriverMark.Status() != platform::NamedStatus::Ok)
        startReport_.push_back(
            ObjectLine(mark, DriverMark.Status(), DriverMark.Error(), DriverMark.Owner()));
    else if (Block && MapHandle.Existed() && DriverMark.HeldByOthers())
        startReport_.push_back("Drugi sterownik:" + std::string(names.Map) +
                               " (blok uzywa juz inny sterownik)");
}

TSharedMem::TSharedMem(const TSharedNames& names, OpenExisting) : names_(names) {
    // A driver makes its mark before its block. Asked before the block is held, so that the
    // hold (which a starting driver counts as a live user) stays as short as it was.
    markSeen_ = platform::NamedObjectInUse(DriverMarkName(names.Map)) > 0;
    if (!MapHandle.OpenExisting(names.Map, sizeof(TSharedBlock))) return;
    if (!MutexHandle.OpenExisting(names.Mutex)) return;
    Block = static_cast<TSharedBlock*>(MapHandle.Data());
}

TSharedMem::TSharedMem(TSharedBlock* block, const TSharedNames& names)
    : Block(block), names_(names) {
    uint32_t creationCode = platform::kWaitFailed;
    MutexHandle.CreateOrOpen(names.Mutex, creationCode);
    InitHeader(creationCode);
    // Only now may a second driver count itself in, or a host read the header.
    MutexHandle.Publish();
}

void TSharedMem::InitHeader(uint32_t creationCode) {
    if (!Block) return;
    TBlockLock lock(*this);
    if (!lock.Held()) return;
    if (creationCode == 0) {
        // The bytes after the NUL stay as the new block has them: zero.
        std::memcpy(Block->Signature, names_.Signature,
                    strnlen(names_.Signature, sizeof Block->Signature - 1) + 1);
        Block->Version = 99;
        Block->AttachCount = 1;
        Block->Mode[0] = 1;
        Block->Mode[1] = 1;
        for (TSharedChannel& channel : Block->Channel) {
            channel.WriteIdx = 0;
            channel.ReadIdx = 0;
            channel.Count = 0;
        }
        std::memcpy(signature_, Block->Signature, sizeof signature_);
        signed_ = true;
    } else if (creationCode == platform::kErrorAlreadyExists) {
        Block->AttachCount += 1;
    }
}

int32_t TSharedMem::PutSample(uint8_t channel, double value) {
    if (!Block) return kPutFailed;
    TBlockLock lock(*this);
    if (!lock.Held()) return kPutFailed;
    TSharedChannel& ch = Block->Channel[ChannelIndex(channel)];
    TRing ring;
    if (!LoadRing(ch, ring)) return kPutFailed;
    // A full ring drops the new value; waiting values are never overwritten.
    if (ring.Count >= kRingSize) return ring.Count;
    ch.Values[ring.WriteIdx] = value;
    ch.Count = ring.Count + 1;
    ch.WriteIdx = (ring.WriteIdx + 1) % kRingSize;
    return ring.Count;
}

int32_t TSharedMem::GetSample(uint8_t channel, double& value) {
    if (!Block) return kGetFailed;
    TBlockLock lock(*this);
    if (!lock.Held()) {
        switch (lock.Result()) {
            case kWaitTimeout:
                return kGetTimedOut;
            case kWaitAbandoned:
                return kGetAbandoned;
            default:
                return kGetFailed;
        }
    }
    TSharedChannel& ch = Block->Channel[ChannelIndex(channel)];
    TRing ring;
    if (!LoadRing(ch, ring)) return kGetFailed;
    if (ring.Count <= 0) return kGetEmpty;
    value = ch.Values[ring.ReadIdx];
    ch.Count = ring.Count - 1;
    ch.ReadIdx = (ring.ReadIdx + 1) % kRingSize;
    return ring.Count - 1;
}

void TSharedMem::SetMode(int32_t channel, uint8_t value) {
    if (!Block) return;
    TBlockLock lock(*this);
    if (!lock.Held()) return;
    Block->Mode[channel == 0 ? 0 : 1] = value;
}

uint8_t TSharedMem::GetMode(uint8_t channel) {
    if (!Block) return 0;
    TBlockLock lock(*this);
    if (!lock.Held()) return 0;
    return Block->Mode[ChannelIndex(channel)];
}

void TSharedMem::SetInputs(int32_t value) {
    if (!Block) return;
    TBlockLock lock(*this);
    if (!lock.Held()) return;
    Block->Inputs = value;
}

int32_t TSharedMem::GetInputs() {
    return GetInfo(4);
}

int32_t TSharedMem::GetInfo(uint8_t kind) {
    if (!Block) return 0;
    TBlockLock lock(*this);
    if (!lock.Held()) return 0;
    switch (kind) {
        case 0:
            return Block->Version;
        case 1:
            return Block->AttachCount;
        case 2:
            return Block->Channel[0].Count;
        case 3:
            return Block->Channel[1].Count;
        case 4:
            return Block->Inputs;
        default:
            return 0;
    }
}

int32_t TSharedMem::GetCount(uint8_t channel) {
    return GetInfo(channel == 0 ? 2 : 3);
}

bool TSharedMem::GetHeader(TSharedHeader& header) {
    if (!Block) return false;
    TBlockLock lock(*this);
    if (!lock.Held()) return false;
    std::memcpy(header.Signature, Block->Signature, sizeof header.Signature);
    header.Signature[sizeof header.Signature - 1] = '\0';
    header.Version = Block->Version;
    header.AttachCount = Block->AttachCount;
    header.Mode[0] = Block->Mode[0];
    header.Mode[1] = Block->Mode[1];
    header.Count[0] = Block->Channel[0].Count;
    header.Count[1] = Block->Channel[1].Count;
    header.Inputs = Block->Inputs;
    for (int c = 0; c < 2; ++c) {
        header.ReadIdx[c] = Block->Channel[c].ReadIdx;
        header.WriteIdx[c] = Block->Channel[c].WriteIdx;
    }
    return true;
}

bool TSharedMem::HeaderKept() {
    // Only a named block can be cut and grown again under this process.
    if (Block != MapHandle.Data()) return true;
    const auto* now = reinterpret_cast<const volatile char*>(Block->Signature);
    if (!signed_) {
        for (size_t i = 0; i < sizeof signature_; ++i) signature_[i] = now[i];
        signed_ = true;
        return true;
    }
    for (size_t i = 0; i < sizeof signature_; ++i) {
        if (now[i] == signature_[i]) continue;
        changed_.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

TSharedUsers TSharedMem::Users() const {
    TSharedUsers users;
    if (!Block) return users;
    const bool driver = DriverMark.Status() == platform::NamedStatus::Ok;
    const int otherDrivers = driver ? DriverMark.OtherHolders()
                                    : platform::NamedObjectHolders(DriverMarkName(names_.Map));
    const int others = MapHandle.OtherHolders();
    if (otherDrivers < 0 || others < 0) return users;
    users.Drivers = otherDrivers + (driver ? 1 : 0);
    // Every driver holds the block too; whoever else holds it is a host.
    users.Hosts = std::max(0, others + 1 - users.Drivers);
    return users;
}

bool TSharedMem::DriverThere() {
    if (DriverMark.Status() == platform::NamedStatus::Ok) return true;  // this process is one
    // Only drivers hold the mark: whether anyone does is the answer, not how many.
    const int driver = platform::NamedObjectInUse(DriverMarkName(names_.Map));
    if (driver > 0) markSeen_ = true;
    if (driver < 0 || !markSeen_) return MapHandle.HeldByOthers();
    return driver > 0;
}

std::optional<std::string> TBlockWatch::Pass(uint32_t now, const TSharedMem& mem) {
    // Without a block the start said so already.
    if (!mem.Usable()) return std::nullopt;
    const uint32_t succeeded = mem.Succeeded(), failed = mem.Failed();
    const bool worked = succeeded != succeeded_, tried = failed != failed_;
    succeeded_ = succeeded;
    failed_ = failed;
    const std::string name = mem.Names().Map;
    if (worked) {
        failing_ = false;
        if (!reported_) return std::nullopt;
        reported_ = false;
        return "Blok dziala:" + name;
    }
    if (tried && !failing_) {
        failing_ = true;
        since_ = now;
    }
    if (!failing_ || reported_ || now - since_ < kBlockFailReportMs) return std::nullopt;
    reported_ = true;
    return "Blad bloku:" + name + (mem.Broken() ? " (obiekt obciety, " : " (") +
           "operacje nie dzialaja od " + std::to_string((now - since_) / 1000) + " s)";
}
