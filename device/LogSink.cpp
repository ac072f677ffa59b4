/*
 * Shares one sink pointer between threads through an atomic, without owning it.
 */
#include "device/LogSink.h"

#include <atomic>

namespace {
std::atomic<TLogSink*> gSink{nullptr};
}

void SetLogSink(TLogSink* sink) {
    gSink = sink;
}
TLogSink* LogSink() {
    return gSink.load();
}
