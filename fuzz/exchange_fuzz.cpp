// The block's operations on a block whose header, indices and counts come from the input,
// followed by operations the input chooses. The block sits in a heap allocation of exactly its
// size, so AddressSanitizer sees any access outside it. Each result is checked against the ring
// rule; a broken rule aborts.
//
// Input: 48 bytes of header, 16 bytes of ring fields per channel (write index, read index,
// count, reserved), then operations of 2 bytes (operation, argument), some followed by 4 or 8
// bytes of data.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange/SMem.h"

namespace {

TSharedBlock* gBlock = nullptr;
TSharedMem* gMem = nullptr;

void Check(bool ok) {
    if (!ok) std::abort();
}

class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Empty() const { return p_ >= end_; }
    // Copies up to n bytes; missing ones stay zero.
    void Take(void* out, size_t n) {
        std::memset(out, 0, n);
        size_t have = std::min<size_t>(n, static_cast<size_t>(end_ - p_));
        std::memcpy(out, p_, have);
        p_ += have;
    }
    uint8_t Byte() {
        uint8_t b;
        Take(&b, 1);
        return b;
    }
    template <class T>
    T Value() {
        T v;
        Take(&v, sizeof v);
        return v;
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

bool InRange(const TSharedChannel& c) {
    return c.WriteIdx >= 0 && c.WriteIdx < kRingSize && c.ReadIdx >= 0 && c.ReadIdx < kRingSize &&
           c.Count >= 0 && c.Count <= kRingSize;
}

void SetUp() {
    if (gMem) return;
    gBlock = new TSharedBlock();
    static const std::string mutex = "PiraxFuzzMtx" + std::to_string(getpid());
    static const TSharedNames names{"unused", mutex.c_str(), "fuzz"};
    gMem = new TSharedMem(gBlock, names);
    // The object stays usable through its descriptor; nothing is left behind in /dev/shm.
    platform::UnlinkNamedObject(mutex);
    Check(gMem->MutexHandle.Valid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUp();
    TSharedBlock& b = *gBlock;
    std::memset(&b, 0, sizeof b);
    Input in(data, size);
    in.Take(&b, offsetof(TSharedBlock, Channel));
    for (TSharedChannel& c : b.Channel) in.Take(&c, offsetof(TSharedChannel, Values));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kRingSize; ++i) b.Channel[ch].Values[i] = ch * 10000.0 + i;

    TSharedMem& mem = *gMem;
    for (int step = 0; step < 4096 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte() % 10;
        const uint8_t arg = in.Byte();
        TSharedChannel& c = b.Channel[arg == 0 ? 0 : 1];
        const TSharedChannel before = c;
        const bool valid = InRange(c);
        switch (op) {
            case 0: {
                const double value = in.Value<double>();
                const int32_t r = mem.PutSample(arg, value);
                if (!valid) {
                    Check(r == -1 && std::memcmp(&before, &c, sizeof c) == 0);
                } else if (before.Count == kRingSize) {
                    Check(r == kRingSize && std::memcmp(&before, &c, sizeof c) == 0);
                } else {
                    Check(r == before.Count && c.Count == before.Count + 1);
                    Check(c.WriteIdx == (before.WriteIdx + 1) % kRingSize);
                    Check(std::memcmp(&c.Values[before.WriteIdx], &value, sizeof value) == 0);
                }
                break;
            }
            case 1: {
                double v = -1.5;
                const int32_t r = mem.GetSample(arg, v);
                if (!valid) {
                    Check(r == -4 && v == -1.5 && std::memcmp(&before, &c, sizeof c) == 0);
                } else if (before.Count == 0) {
                    Check(r == -1 && v == -1.5 && std::memcmp(&before, &c, sizeof c) == 0);
                } else {
                    Check(r == before.Count - 1 && c.Count == r);
                    Check(c.ReadIdx == (before.ReadIdx + 1) % kRingSize);
                    Check(std::memcmp(&v, &before.Values[before.ReadIdx], sizeof v) == 0);
                }
                break;
            }
            case 2: {
                const int32_t channel = static_cast<int8_t>(arg);
                const uint8_t value = in.Byte();
                mem.SetMode(channel, value);
                Check(b.Mode[channel == 0 ? 0 : 1] == value);
                break;
            }
            case 3:
                Check(mem.GetMode(arg) == b.Mode[arg == 0 ? 0 : 1]);
                break;
            case 4: {
                const int32_t value = in.Value<int32_t>();
                mem.SetInputs(value);
                Check(b.Inputs == value && mem.GetInputs() == value);
                break;
            }
            case 5:
                Check(mem.GetCount(arg) == c.Count);
                break;
            case 6: {
                const int32_t r = mem.GetInfo(arg);
                const int32_t expected[] = {b.Version, b.AttachCount, b.Channel[0].Count,
                                            b.Channel[1].Count, b.Inputs};
                Check(r == (arg < 5 ? expected[arg] : 0));
                break;
            }
            case 7: {
                TSharedHeader h;
                Check(mem.GetHeader(h) && h.Version == b.Version &&
                      h.Count[1] == b.Channel[1].Count);
                Check(std::memcmp(h.Signature, b.Signature, sizeof h.Signature - 1) == 0);
                break;
            }
            case 8: {
                // A peer that writes a ring field between operations.
                int32_t* fields[] = {&c.WriteIdx, &c.ReadIdx, &c.Count};
                *fields[arg % 3] = in.Value<int32_t>();
                break;
            }
            case 9: {
                // Fill or drain a whole ring in one go.
                double v;
                for (int i = 0; i < kRingSize + 1; ++i)
                    if (arg & 1 ? mem.PutSample(arg, i) < 0 : mem.GetSample(arg, v) < 0) break;
                Check(!InRange(before) || InRange(c));
                break;
            }
        }
        // An operation keeps a ring that was in range in range.
        if (valid && op != 8) Check(InRange(c));
    }
    // The mutex is free again after every sequence.
    Check(gMem->MutexHandle.Wait(0) == platform::kWaitObject0 && gMem->MutexHandle.Release());
    return 0;
}
