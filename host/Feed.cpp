/*
 * Passes values and figures from a taking loop to a viewer through one pending batch. Took appends
 * values and the other setters overwrite their figures, each under m_; Fetch copies all of it out
 * and empties only the values. A stop request goes the other way, through an atomic flag that
 * needs no lock.
 */
#include "host/Feed.h"

void LiveFeed::Begin(Clock::time_point start) {
    std::lock_guard<std::mutex> lock(m_);
    start_ = start;
    begun_ = true;
}

void LiveFeed::Took(const std::vector<FeedValue>& values, int32_t fill) {
    // An empty take leaves Fill at the figure of the last one that brought values.
    if (values.empty()) return;
    std::lock_guard<std::mutex> lock(m_);
    pending_.Values.insert(pending_.Values.end(), values.begin(), values.end());
    pending_.Taken += values.size();
    pending_.Fill = fill;
}

void LiveFeed::Counts(uint64_t repeats, uint64_t othersTook) {
    std::lock_guard<std::mutex> lock(m_);
    pending_.Repeats = repeats;
    pending_.OthersTook = othersTook;
}

void LiveFeed::SetInputs(int32_t word) {
    std::lock_guard<std::mutex> lock(m_);
    pending_.Inputs = word;
    pending_.InputsKnown = true;
}

void LiveFeed::End(bool driverGone, double endTime, const std::string& why) {
    std::lock_guard<std::mutex> lock(m_);
    pending_.Ended = true;
    pending_.DriverGone = driverGone;
    pending_.EndTime = endTime;
    pending_.Why = why;
}

double LiveFeed::Now() const {
    std::lock_guard<std::mutex> lock(m_);
    if (!begun_) return 0;
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void LiveFeed::Fetch(FeedBatch& batch) {
    std::lock_guard<std::mutex> lock(m_);
    batch.Values.insert(batch.Values.end(), pending_.Values.begin(), pending_.Values.end());
    // Taken stays a running total, while Values restarts here; batch.Values is only added to, so
    // the caller empties it.
    pending_.Values.clear();
    batch.Taken = pending_.Taken;
    batch.Fill = pending_.Fill;
    batch.Inputs = pending_.Inputs;
    batch.InputsKnown = pending_.InputsKnown;
    batch.Repeats = pending_.Repeats;
    batch.OthersTook = pending_.OthersTook;
    batch.Ended = pending_.Ended;
    batch.DriverGone = pending_.DriverGone;
    batch.EndTime = pending_.EndTime;
    batch.Why = pending_.Why;
}
