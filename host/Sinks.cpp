/*
 * Turns a recording's progress and result into text for the user and gathers its values for the
 * plot. Messages and the live status line share one stream, and the remembered width of the status
 * line tells what must be wiped before other text is written. The summary and the plot title only
 * format figures the caller has worked out.
 */
#include "host/Sinks.h"

#include <algorithm>

namespace host {

void Messages::Say(const std::string& line) {
    // Without this the message would start on the status line, which ends in no newline.
    ClearStatus();
    std::fprintf(out_, "pirax-host: %s\n", line.c_str());
    std::fflush(out_);
}

void Messages::Status(double elapsed, uint64_t taken, double rate, double last, bool held) {
    if (!live_) return;
    char line[200];
    const int n = std::snprintf(
        line, sizeof line, "%.0f s  %llu values  %.1f values/s  last %.6f mV%s", elapsed,
        static_cast<unsigned long long>(taken), rate, last, held ? "  held" : "");
    // Spaces over what is left of a longer line before: no terminal codes needed.
    std::fprintf(out_, "\r%s%*s", line, std::max(0, statusWidth_ - n), "");
    // The padding is not counted: after a 60 character line, one of 55 gets 5 spaces, and the next
    // is padded against 55.
    statusWidth_ = n;
    std::fflush(out_);
}

void Messages::ClearStatus() {
    if (live_ && statusWidth_) std::fprintf(out_, "\r\033[K");
    statusWidth_ = 0;
}

void PlotSink::Add(double time, double value, trace::Flag flag) {
    // The three vectors grow together; one index means the same value in each.
    rec_.Time.push_back(time);
    rec_.Value.push_back(value);
    rec_.Flag.push_back(flag);
}

void PrintSummary(std::FILE* out, const Summary& s) {
    // The recorder's rate counts intervals, not values: 101 values over 10 s give 10.00 values/s.
    // With fewer than two values both span and rate are 0.
    std::fprintf(out, "pirax-host: %llu values in %.2f s (%.2f values/s), %s\n",
                 static_cast<unsigned long long>(s.Taken), s.Span, s.Rate, s.Why.c_str());
    // The counts part when the CSV fails: no more rows are written then, but values still taken
    // during the stop are counted.
    if (s.Csv && s.Written != s.Taken)
        std::fprintf(out, "pirax-host: %llu of the %llu values taken are in the CSV\n",
                     static_cast<unsigned long long>(s.Written),
                     static_cast<unsigned long long>(s.Taken));
    // As the CSV's flags: a repeat is a value equal to the one before, held one that stayed
    // for more than a second.
    std::fprintf(out,
                 "pirax-host: %llu repeats (equal to the value before: a second copy of the slot "
                 "rule), %llu held (the same for more than %.0f s: the reading held for %.2f s in "
                 "%zu stretch%s)\n",
                 static_cast<unsigned long long>(s.Repeats),
                 static_cast<unsigned long long>(s.HeldValues), trace::kHeldAfter, s.HeldSeconds,
                 s.HeldStretches, s.HeldStretches == 1 ? "" : "es");
    if (s.OthersTook)
        std::fprintf(out, "pirax-host: another host took %llu values from the same ring\n",
                     static_cast<unsigned long long>(s.OthersTook));
    if (s.FailedTakes)
        std::fprintf(out, "pirax-host: %llu takes failed (%s)\n",
                     static_cast<unsigned long long>(s.FailedTakes),
                     s.Broken ? "the block was broken" : "mutex not obtained or ring corrupted");
    std::fflush(out);
}

std::string PlotTitle(size_t count, double rate) {
    char buf[128];
    // snprintf cuts a title too long for the buffer instead of writing past it, and the return
    // copies the text into a string.
    std::snprintf(buf, sizeof buf, "Channel 0: %llu values, %.2f values/s",
                  static_cast<unsigned long long>(count), rate);
    return buf;
}

}  // namespace host
