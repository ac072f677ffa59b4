#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/NamedObjects.h"

// The block shared with the host program: layout fixed to the byte (see docs/exchange.md).

constexpr int kRingSize = 1024;

struct TSharedChannel {
    int32_t WriteIdx;
    int32_t ReadIdx;
    int32_t Count;
    int32_t Reserved;
    double Values[kRingSize];
};

struct TSharedBlock {
    char Signature[32];
    int32_t Version;
    int32_t AttachCount;
    uint8_t Mode[2];
    uint8_t Reserved[6];
    TSharedChannel Channel[2];
    int32_t Inputs;
    int32_t Reserved2;
};

static_assert(sizeof(TSharedChannel) == 8208);
static_assert(offsetof(TSharedChannel, WriteIdx) == 0);
static_assert(offsetof(TSharedChannel, ReadIdx) == 4);
static_assert(offsetof(TSharedChannel, Count) == 8);
static_assert(offsetof(TSharedChannel, Values) == 16);
static_assert(sizeof(TSharedBlock) == 16472);
static_assert(offsetof(TSharedBlock, Version) == 32);
static_assert(offsetof(TSharedBlock, AttachCount) == 36);
static_assert(offsetof(TSharedBlock, Mode) == 40);
static_assert(offsetof(TSharedBlock, Channel) == 48);
static_assert(offsetof(TSharedBlock, Channel) + sizeof(TSharedChannel) == 8256);
static_assert(offsetof(TSharedBlock, Inputs) == 16464);
static_assert(offsetof(TSharedBlock, Signature) == 0);
static_assert(offsetof(TSharedBlock, Reserved) == 42);
static_assert(offsetof(TSharedBlock, Reserved2) == 16468);
static_assert(sizeof(TSharedBlock) % 8 == 0 && alignof(TSharedBlock) == 8);

// Names of one instance's objects and the signature written into a new block.
struct TSharedNames {
    const char* Map;
    const char* Mutex;
    const char* Signature;
};
extern const TSharedNames SharedNames[2];  // Pirax, Pirax_1
// The names an instance uses: SharedNames[instance], unless PIRAX_NAMES<instance> holds
// "<map> <mutex>" (as pirax-host --names takes them), so that runs beside each other (tests) keep
// to blocks of their own. The signature stays the instance's.
TSharedNames InstanceNames(int instance);

constexpr uint32_t kSharedWaitMs = 150;

// Results of the operations when they fail.
constexpr int32_t kPutFailed = -1;
constexpr int32_t kGetEmpty = -1;
constexpr int32_t kGetTimedOut = -2;
constexpr int32_t kGetAbandoned = -3;
constexpr int32_t kGetFailed = -4;

// What a host shows of the block, copied under the mutex in one go.
struct TSharedHeader {
    char Signature[32];
    int32_t Version;
    int32_t AttachCount;
    uint8_t Mode[2];
    int32_t Count[2];
    int32_t Inputs;
    // Only takes move ReadIdx and only puts WriteIdx: a host tells another host's takes and
    // the driver's puts by them.
    int32_t ReadIdx[2];
    int32_t WriteIdx[2];
};

// Every driver holds a small mark object beside its block while it runs ("<map>.drivers");
// hosts never do. Its holders are the drivers on the block now, unlike AttachCount, which counts
// joins since the block was made. A host asks it whether a driver is still there (DriverThere).
std::string DriverMarkName(const std::string& map);
constexpr size_t kDriverMarkSize = 8;

// An object's permission bits as its owner's messages show them: "0600".
std::string OwnerModeText(uint32_t mode);

// Who uses the block now, as far as the system tells: -1 where it cannot.
struct TSharedUsers {
    int32_t Drivers = -1;
    int32_t Hosts = -1;  // this process included when it is a host
};

class TSharedMem {
  public:
    // The driver: creates the named block and mutex, or joins them (InitHeader decides).
    explicit TSharedMem(const TSharedNames& names);
    // A host: opens the objects only while a live process holds them and never counts as a
    // join. Block stays null when they cannot be opened (MapHandle/MutexHandle tell why).
    struct OpenExisting {};
    TSharedMem(const TSharedNames& names, OpenExisting);
    // Tests and fuzzing: the caller's block (8-byte aligned) under a named mutex.
    TSharedMem(TSharedBlock* block, const TSharedNames& names);
    TSharedMem(const TSharedMem&) = delete;
    TSharedMem& operator=(const TSharedMem&) = delete;

    void InitHeader(uint32_t creationCode);
    int32_t PutSample(uint8_t channel, double value);
    int32_t GetSample(uint8_t channel, double& value);
    void SetMode(int32_t channel, uint8_t value);
    uint8_t GetMode(uint8_t channel);
    void SetInputs(int32_t value);
    int32_t GetInputs();
    int32_t GetInfo(uint8_t kind);
    int32_t GetCount(uint8_t channel);
    // False when the wait failed or there is no block.
    bool GetHeader(TSharedHeader& header);

    // The driver's log lines about its start on the block: each object that is not this user's
    // own or could not be had, and another driver that uses the block too. Empty when all is
    // well, and for a host.
    const std::vector<std::string>& StartReport() const { return startReport_; }
    TSharedUsers Users() const;
    // A host's test whether a driver still uses the block: the driver's mark has a holder. Every
    // host holds the block too, so its holders say nothing once two hosts share it. A block
    // whose mark was never seen (a driver that holds none) falls back to "another process holds
    // the block"; so does a mark whose holders cannot be told.
    bool DriverThere();
    // Operations by how their wait for the mutex ended: counted for the driver's watch.
    uint32_t Succeeded() const { return succeeded_.load(std::memory_order_relaxed); }
    uint32_t Failed() const { return failed_.load(std::memory_order_relaxed); }
    // On: after a wait for the mutex that took its whole limit, the operations only try,
    // without waiting, until one gets it (the acquisition loop keeps its pace while a host holds
    // the mutex). Off, as by default, every operation waits up to its limit.
    void SetWaitOnce(bool on) { waitOnce_.store(on, std::memory_order_relaxed); }
    // Waits for the mutex that took their whole limit.
    uint32_t WaitedOut() const { return waitedOut_.load(std::memory_order_relaxed); }
    // A block and a mutex to work with (whether the operations then succeed or not).
    bool Usable() const { return Block && MutexHandle.Valid(); }
    // The block or the mutex was cut short under this process, or cut and grown again (the
    // block's signature is no longer the one this process found or wrote, the mutex no longer
    // the robust one): every operation fails from then on.
    bool Broken() const {
        return MapHandle.Broken() || MutexHandle.Broken() ||
               changed_.load(std::memory_order_acquire);
    }
    const TSharedNames& Names() const { return names_; }

    platform::NamedMapping MapHandle;
    platform::NamedMutex MutexHandle;
    TSharedBlock* Block = nullptr;
    // Held by the driver only (see DriverMarkName).
    platform::NamedMapping DriverMark;

  private:
    friend class TBlockLock;
    // Under the mutex: true while the named block's signature is the one this process wrote or
    // found at its first operation.
    bool HeaderKept();
    const TSharedNames names_;
    char signature_[32] = {};
    bool signed_ = false;
    std::atomic<bool> changed_{false};
    std::vector<std::string> startReport_;
    std::atomic<uint32_t> succeeded_{0}, failed_{0};
    std::atomic<bool> markSeen_{false};
    std::atomic<bool> waitOnce_{false};
    std::atomic<bool> held_{false};  // the last wait ended at the limit: another keeps the mutex
    std::atomic<uint32_t> waitedOut_{0};
};

// Watches the block's operations while the driver runs: one log line when they have failed for
// kBlockFailReportMs on end, and one when they work again after that. Times from any clock of
// milliseconds that wraps at 32 bits.
class TBlockWatch {
  public:
    static constexpr uint32_t kBlockFailReportMs = 3000;
    std::optional<std::string> Pass(uint32_t now, const TSharedMem& mem);

  private:
    uint32_t succeeded_ = 0, failed_ = 0;
    bool failing_ = false, reported_ = false;
    uint32_t since_ = 0;
};

// The process-wide block, created at start-up after GlobalVar and never destroyed.
extern TSharedMem* SharedMem;
void CreateSharedMem(int instance);
