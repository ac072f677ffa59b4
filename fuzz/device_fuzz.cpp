// Any bytes from the board through the scripted port into the link's line readers: ReadLine,
// WaitPrompt, ReadConversion, ReadSample (and optionally Initialise), with and without the
// diagnostics switch, optionally each after LineWaiting. Nothing may crash, what they give must
// stay within their ranges, LineWaiting never waits, and a line it saw comes without waiting.
//
// Input: byte 0 flags, byte 1 the order of operations, byte 2 the prompt limit, bytes 3 and 4
// the register image bytes 1 and 5, then the bytes the board sends.
//   flags bit 0  diagnostics ("D")
//   flags bit 1  a read time-out after every LF
//   flags bit 2  byte 0xFE stands for a read time-out instead of arriving
//   flags bit 3  run Initialise first (range from byte 2, external reference from bit 4)
//   flags bit 5  ask LineWaiting before every operation
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/LogSink.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "fakes/FakeSerialPort.h"
#include "platform/Process.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Keeps only sizes, so that long runs do not pile up log text.
class CountingSink final : public TLogSink {
  public:
    void AddLogLine(const std::string& text) override { last = text.size(); }
    void ExtendLastLogLine(const std::string& text) override { last += text.size(); }
    void SetLogAlert() override {}
    size_t last = 0;
};

void SetDiagnostics(bool on) {
    static char prog[] = "Pirax";
    static char d[] = "D";
    char* argv[] = {prog, d, nullptr};
    platform::SetCommandLine(on ? 2 : 1, argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CountingSink sink;
    static const bool ready = [] {
        CreateGlobalVar();
        SetLogSink(&sink);
        return true;
    }();
    (void)ready;
    if (size < 5) return 0;

    const uint8_t flags = data[0];
    const uint8_t order = data[1];
    const uint16_t limit = uint16_t(1 + data[2] * 7);
    ResetLinkStateForTests();
    SetDiagnostics(flags & 1);

    fakes::FakeSerialPort fake;
    for (size_t i = 5; i < size; ++i) {
        const char c = char(data[i]);
        if ((flags & 4) && data[i] == 0xFE) {
            fake.TimeOuts(1);
            continue;
        }
        fake.Incoming(std::string_view(&c, 1));
        if ((flags & 2) && c == '\n') fake.TimeOuts(1);
    }

    {
        TPirax link(9, fake.MakePort(), &fake);
        Check(link.Version.find_first_of("\r\n") == std::string::npos);
        if (flags & 8) {
            const std::array<std::string, 8> init = {"",        "w d1 60", "",        "w d4 89",
                                                     "w d1 64", "w d1 65", "w d1 60", "ma"};
            link.Initialise(int32_t(data[2]) - 8, flags & 16, init);
            Check(link.RegImage[0] == 96 && link.RegImage[2] == 137);
        }
        link.RegImage[1] = data[3];
        link.RegImage[5] = data[4];

        // Stop once the script is used up: every further read would only time out.
        for (unsigned step = 0; fake.PendingBytes() > 0 && step < 100000; ++step) {
            const uint64_t before = fake.Now();
            const bool whole = (flags & 32) && link.LineWaiting();
            Check(fake.Now() == before);
            switch ((order >> (2 * (step % 4))) & 3) {
                case 0: {
                    const std::string line = link.ReadLine();
                    Check(line.find_first_of("\r\n") == std::string::npos);
                    Check(!whole || fake.Now() == before);
                    break;
                }
                case 1: {
                    const size_t before = fake.PendingBytes();
                    link.WaitPrompt(limit);
                    Check(before - fake.PendingBytes() <= size_t(limit) + 1);
                    break;
                }
                case 2: {
                    const int32_t code = link.ReadConversion();
                    Check(code >= 0 && code <= 0xFFFFFF);
                    break;
                }
                case 3: {
                    int32_t code = -1;
                    double value = NAN;
                    if (link.ReadSample(0, code, value)) {
                        Check(code >= 0 && code <= 0xFFFFFF);
                        // Unipolar coding reaches twice the (possibly doubled) full scale.
                        Check(std::isfinite(value) && std::fabs(value) <= 4 * 1280.0);
                    } else {
                        Check(code == -1 && std::isnan(value));
                    }
                    break;
                }
            }
            const uint8_t flag = link.GetInputFlag();
            Check(flag == 0 || flag == 255);
        }
    }
    return 0;
}
