// host::Record: a session's values into the CSV, the plot, a viewer's feed and the status line,
// and how the recording ends.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "exchange/ModeByte.h"
#include "host/Host.h"
#include "host/Session.h"
#include "host/Sinks.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Termination.h"

namespace host {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> gStopRequested{false};

// Why a recording ended, and the exit code that says so.
enum class End { TimeUp, Interrupted, WindowClosed, DriverGone, WriteFailed, OutputClosed };

struct Ending {
    End end = End::TimeUp;
    std::string why = "time up";
};

// One recording: the session and its sinks.
class Recorder {
  public:
    Recorder(const Options& o, TSharedMem& mem, const RecordSettings& rs)
        : o_(o),
          mem_(mem),
          rs_(rs),
          session_(mem),
          msg_(rs.csv == "-" ? stderr : stdout,
               rs.statusLine && rs.csv != "-" && platform::StdoutIsTerminal()) {}

    // The files are made, or refused, before the driver is asked for anything.
    std::string OpenFiles();
    void Begin();
    Ending Run();
    void Stop();
    int Finish(const Ending& ending);

  private:
    void Put(const std::vector<TakenValue>& values);
    // The end the loop sees at `now`, if any.
    std::optional<Ending> Check(double now);
    void Status(std::chrono::steady_clock::time_point t);

    const Options& o_;
    TSharedMem& mem_;
    const RecordSettings& rs_;
    Session session_;
    Messages msg_;
    CsvWriter csv_;
    PlotSink plot_;
    bool keepPlot_ = false;
    std::vector<FeedValue> fed_;
    std::optional<Ending> writeEnd_;  // the CSV's first failure
    std::chrono::steady_clock::time_point lastStatus_{}, lastCheck_{};
    uint64_t takenAtStatus_ = 0;
    int modeAtEnd_ = modebyte::kAcquire;
    double last_ = 0;
    trace::Flag lastFlag_ = trace::Flag::None;
    bool brokenSaid_ = false;  // the block was found broken: said once
};

std::string Recorder::OpenFiles() {
    keepPlot_ = !rs_.png.empty() && rs_.plot;
    if (keepPlot_) {
        if (std::string why = CheckWritable(rs_.png); !why.empty()) return why;
    }
    if (!rs_.csv.empty() && !csv_.Open(rs_.csv)) return csv_.Error();
    return {};
}

void Recorder::Begin() {
    TSharedHeader header{};
    mem_.GetHeader(header);
    platform::SetTerminationHandler([] { gStopRequested = true; });
    const uint64_t stale = session_.Begin();
    if (csv_.IsOpen()) {
        csv_.Header(CsvComment(o_, header.Signature, std::chrono::system_clock::now()));
        csv_.Flush();
    }
    std::string line = "recording channel 0 of " + o_.map;
    if (csv_.IsOpen())
        line += " into " + (csv_.ToStdout() ? std::string("standard output") : rs_.csv);
    if (stale) line += " (dropped " + std::to_string(stale) + " stale values left in the ring)";
    msg_.Say(line);
    if (rs_.feed) {
        rs_.feed->Begin(std::chrono::steady_clock::now());
        rs_.feed->SetInputs(mem_.GetInputs());
    }
    lastStatus_ = lastCheck_ = std::chrono::steady_clock::now();
}

void Recorder::Put(const std::vector<TakenValue>& values) {
    // A block cut short, or cut and grown again, under this host: its indices are zeros then,
    // which must not read as another host's takes.
    if (!brokenSaid_ && session_.FailedTakes() && mem_.Broken()) {
        brokenSaid_ = true;
        msg_.Say(
            "the block was broken (cut short, or cut and made anew, by another process): no more "
            "values come through it; restart the driver");
    }
    if (session_.OthersLastTake() && session_.OthersTook() == session_.OthersLastTake())
        msg_.Say(
            "another host is taking values from the same ring: this recording misses what "
            "it takes (" +
            std::to_string(session_.OthersLastTake()) + " values so far)");
    for (const TakenValue& v : values) {
        if (csv_.IsOpen() && !writeEnd_) csv_.Row(v.Sample, v.Time, v.Value, v.Flag);
        if (rs_.feed) fed_.push_back({v.Time, v.Value, v.Flag});
        if (keepPlot_) plot_.Add(v.Time, v.Value, v.Flag);
        last_ = v.Value;
        lastFlag_ = v.Flag;
    }
    // Every take reaches the file: a kill loses at most the one in hand.
    if (csv_.IsOpen() && !writeEnd_ && !csv_.Flush()) {
        if (csv_.ToStdout() && platform::IsClosedPipe(csv_.ErrorNumber()))
            writeEnd_ = Ending{End::OutputClosed, "the output was closed (its reader ended)"};
        else
            writeEnd_ = Ending{End::WriteFailed, "stopped: " + csv_.Error()};
    }
    if (rs_.feed && (!fed_.empty() || session_.OthersLastTake())) {
        rs_.feed->Took(fed_, session_.Fill());
        rs_.feed->Counts(session_.Marks().Repeats(), session_.OthersTook());
        fed_.clear();
    }
}

std::optional<Ending> Recorder::Check(double now) {
    if (writeEnd_) return writeEnd_;
    if (gStopRequested) {
        const std::string name = platform::TerminationRequestName();
        return Ending{
            End::Interrupted,
            (name == "SIGINT" || name == "Ctrl-C" ? "interrupted (" : "terminated (") + name + ")"};
    }
    if (rs_.feed && rs_.feed->StopWanted())
        return Ending{End::WindowClosed, "the window was closed"};
    // The time asked counts from the first value; before it, the driver may be initialising.
    const double first = session_.FirstTime();
    if (rs_.seconds > 0 &&
        (first >= 0 ? now >= first + rs_.seconds : now >= std::max(rs_.seconds, kFirstValueWait)))
        return Ending{};
    const auto t = std::chrono::steady_clock::now();
    if (t - lastCheck_ >= 100ms) {
        lastCheck_ = t;
        if (session_.DriverGone())
            return Ending{End::DriverGone, "ended with the driver (the driver's block went away)"};
        if (rs_.feed) rs_.feed->SetInputs(mem_.GetInputs());
    }
    return std::nullopt;
}

void Recorder::Status(std::chrono::steady_clock::time_point t) {
    // Once a second; the rate is that of the last second.
    if (!msg_.Live() || t - lastStatus_ < 1s) return;
    const double span = std::chrono::duration<double>(t - lastStatus_).count();
    lastStatus_ = t;
    msg_.Status(session_.Seconds(), session_.Taken(),
                double(session_.Taken() - takenAtStatus_) / span, last_,
                lastFlag_ == trace::Flag::Held);
    takenAtStatus_ = session_.Taken();
}

Ending Recorder::Run() {
    for (;;) {
        Put(session_.Take());
        if (auto ending = Check(session_.Seconds())) {
            // The last values after the driver left.
            if (ending->end == End::DriverGone) Put(session_.Take());
            // What the byte held before the stop tells why no value came, if none did.
            modeAtEnd_ = modebyte::Code(mem_.GetMode(0));
            return *ending;
        }
        Status(std::chrono::steady_clock::now());
        std::this_thread::sleep_for(kTakeEvery);
    }
}

void Recorder::Stop() {
    session_.Stop([this](const std::vector<TakenValue>& v) { Put(v); },
                  [this](const std::string& line) { msg_.Say(line); });
}

int Recorder::Finish(const Ending& ending) {
    msg_.ClearStatus();
    const bool driverGone = ending.end == End::DriverGone;
    if (rs_.feed) rs_.feed->End(driverGone, session_.Seconds(), ending.why);
    Ending end = ending;
    const bool hadCsv = csv_.IsOpen();
    if (hadCsv && !csv_.Close() && !writeEnd_) end = {End::WriteFailed, "stopped: " + csv_.Error()};
    if (writeEnd_) end = *writeEnd_;
    const uint64_t taken = session_.Taken();
    Summary s;
    s.Taken = taken;
    s.Csv = hadCsv;
    s.Written = csv_.RowsWritten();
    s.Span = taken > 1 ? session_.LastTime() - session_.FirstTime() : 0;
    s.Rate = s.Span > 0 ? double(taken - 1) / s.Span : 0;
    s.Why = end.why;
    const trace::Marker& m = session_.Marks();
    s.Repeats = m.Repeats() - m.HeldValues();
    s.HeldValues = m.HeldValues();
    s.HeldSeconds = m.HeldSeconds();
    s.HeldStretches = m.HeldCount();
    s.OthersTook = session_.OthersTook();
    s.FailedTakes = session_.FailedTakes();
    s.Broken = brokenSaid_;
    PrintSummary(msg_.Out(), s);
    if (hadCsv && !csv_.ToStdout())
        std::fprintf(msg_.Out(), "CSV:  %s\n", Absolute(rs_.csv).c_str());
    std::fflush(msg_.Out());
    int rc = end.end == End::WriteFailed            ? kExitWrite
             : end.end == End::OutputClosed         ? kExitOutputClosed
             : driverGone && !rs_.driverEndIsNormal ? kExitDriverGone
                                                    : 0;
    if (keepPlot_) {
        std::string error;
        if (!rs_.plot(plot_.Values(), PlotTitle(taken, s.Rate), rs_.png, error))
            return Fail(kExitFile, error);
        std::fprintf(msg_.Out(), "plot: %s\n", Absolute(rs_.png).c_str());
        std::fflush(msg_.Out());
    }
    if (taken == 0 && (rc == 0 || rc == kExitDriverGone)) {
        NoValueFacts facts;
        facts.driverGone = driverGone;
        facts.mode = modeAtEnd_;
        facts.othersTook = session_.OthersTook();
        char waited[32];
        std::snprintf(waited, sizeof waited, "%.1f", session_.Seconds());
        return Fail(kExitNoValue,
                    std::string("no value came in ") + waited + " s: " + NoValueReason(facts));
    }
    return rc;
}

}  // namespace

int Record(const Options& o, TSharedMem& mem, const RecordSettings& rs) {
    // Takes every 5 ms: Windows sleeps to its next timer interrupt, 15.6 ms apart unless asked.
    const platform::FineTimer fineTimer(platform::SystemClock());
    Recorder recorder(o, mem, rs);
    if (std::string why = recorder.OpenFiles(); !why.empty()) return Fail(kExitFile, why);
    recorder.Begin();
    const Ending ending = recorder.Run();
    // Whatever ended it, the driver is told to stop; unless it is gone.
    if (ending.end != End::DriverGone) recorder.Stop();
    return recorder.Finish(ending);
}

}  // namespace host
