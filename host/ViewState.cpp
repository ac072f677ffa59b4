/*
 * Keeps a viewer's state apart from its toolkit: each Frame moves a batch from the feed into the
 * columns and rebuilds the figures that StatusText puts into words, while Press writes button
 * codes to channel 0. The values come from the take function, which TakingLoop runs on a thread of
 * its own; the LiveFeed is what the two sides share. Stop asks that thread to end and joins it
 * before the result is read.
 */
#include "host/ViewState.h"

#include <algorithm>
#include <cstdio>

#include "exchange/ModeByte.h"
#include "exchange/SMem.h"
#include "platform/Termination.h"

namespace {

constexpr double kStatusEvery = 0.2;  // s
constexpr double kNoteSeconds = 3;

std::string Format(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

const std::vector<ModeButton>& ModeButtons() {
    static const std::vector<ModeButton> buttons = [] {
        std::vector<ModeButton> b{
            {"Stop", modebyte::kStop, "mode byte 1: the driver publishes no values"},
            {"Acquire", modebyte::kAcquire, "mode byte 2: the driver publishes its values"}};
        for (uint8_t code = modebyte::kFirstCommand; code <= modebyte::kLastCommand; ++code)
            b.push_back({std::string(1, modebyte::Letter(code)), code,
                         Format("mode byte %d: the driver sends the letter %c to the board",
                                int(code), modebyte::Letter(code))});
        return b;
    }();
    return buttons;
}

ViewState::ViewState(LiveFeed& feed, double secondsShown) : feed_(feed), seconds_(secondsShown) {
    columns_.SetLayout(1, seconds_);
}

ViewState::Step ViewState::Frame() {
    feed_.Fetch(batch_);
    Step step;
    step.Fresh = !batch_.Values.empty();
    for (const FeedValue& v : batch_.Values) {
        columns_.Add(v.Time, v.Value, v.Flag);
        lastSecond_.push_back(v.Time);
        if (v.Flag == trace::Flag::None) runStart_ = v.Time;
        last_ = v;
        any_ = true;
    }
    batch_.Values.clear();
    // After the end the clock stands at EndTime, so the rate and the age of the last value no
    // longer change.
    const double now = batch_.Ended ? batch_.EndTime : feed_.Now();
    while (!lastSecond_.empty() && lastSecond_.front() <= now - 1.0) lastSecond_.pop_front();

    ViewStatus s;
    s.Taken = batch_.Taken;
    s.Fill = batch_.Fill;
    s.Inputs = batch_.Inputs;
    s.InputsKnown = batch_.InputsKnown;
    s.Repeats = batch_.Repeats;
    s.OthersTook = batch_.OthersTook;
    s.Ended = batch_.Ended;
    s.DriverGone = batch_.DriverGone;
    s.Why = batch_.Why;
    s.Rate = double(lastSecond_.size());
    if (any_ && s.Taken > 0) {
        // Kept from going negative, because StatusText takes a negative value to mean that no
        // value has come.
        s.SinceLast = std::max(0.0, now - last_.Time);
        s.LastValue = last_.Value;
        // With the last unflagged value at 12.0 and the newest at 15.5 this is 3.5 s; it grows
        // only as values arrive.
        if (last_.Flag == trace::Flag::Held) s.HeldFor = last_.Time - runStart_;
    }
    // Compared before status_ is overwritten, so that only the change to ended counts, not each
    // frame after it.
    step.JustEnded = s.Ended && !status_.Ended;
    status_ = s;
    if (!note_.empty() && now > noteUntil_) note_.clear();
    // The line's figures are per second and tenths of seconds: a few times a second will do,
    // and laying out its text each frame would cost more than the plot.
    if (now >= nextStatus_ || s.Ended || !note_.empty()) {
        nextStatus_ = now + kStatusEvery;
        step.StatusDue = true;
    }
    // Without new values the plot stands still, though SinceLast goes on counting.
    if (step.Fresh || step.JustEnded) columns_.ScrollTo(now);
    return step;
}

std::string ViewState::StatusText() const {
    const ViewStatus& s = status_;
    std::string text = Format("%.0f values/s   %llu values   %llu repeats   ring %d/%d   ", s.Rate,
                              static_cast<unsigned long long>(s.Taken),
                              static_cast<unsigned long long>(s.Repeats), int(s.Fill), kRingSize);
    if (s.SinceLast < 0)
        text += "no value yet";
    else
        text += Format("last %.4f mV, %.1f s ago", s.LastValue, s.SinceLast);
    if (s.HeldFor > 0) text += Format(", held for %.1f s", s.HeldFor);
    text += s.InputsKnown ? Format("   inputs %d", int(s.Inputs)) : std::string("   inputs ?");
    if (s.OthersTook)
        text += Format("   another host took %llu values from the ring",
                       static_cast<unsigned long long>(s.OthersTook));
    if (!note_.empty()) text += "   -- " + note_;
    if (s.Ended)
        text += s.DriverGone ? std::string("   -- the driver's block went away; the plot stays")
                             : "   -- ended: " + s.Why;
    return text;
}

void ViewState::Press(TSharedMem& mem, uint8_t code) {
    // The check holds for stop and acquire too: they are refused while a letter waits. A waiting
    // code that is no command is simply replaced.
    const uint8_t waiting = modebyte::Code(mem.GetMode(0));
    if (modebyte::IsCommand(waiting)) {
        note_ = Format("the letter %c still waits in the mode byte", modebyte::Letter(waiting));
        noteUntil_ = feed_.Now() + kNoteSeconds;
        return;
    }
    mem.SetMode(0, code);
}

TakingLoop::~TakingLoop() {
    // Joined first, because the thread installs a termination handler as its last act; cleared
    // before the join, that handler could be set again and outlive this object.
    Stop();
    platform::SetTerminationHandler({});
}

void TakingLoop::Start(std::function<int(LiveFeed&)> take, std::function<void()> closeWindow) {
    thread_ = std::thread([this, take = std::move(take), close = std::move(closeWindow)] {
        result_ = take(feed_);
        // The loop's own handler is done with; a request to end now closes the window.
        platform::SetTerminationHandler(close);
    });
}

int TakingLoop::Stop() {
    feed_.RequestStop();
    // Later calls find nothing to join and return the stored result, which is 0 if Start was never
    // called. The taking thread must not call this, as a thread cannot join itself.
    if (thread_.joinable()) thread_.join();
    return result_;
}
