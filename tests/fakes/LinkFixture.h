#pragma once
// Tests of the converter link start as the program does: process-wide link state as at start,
// the counters there, a command line with the given first argument, and a recording log sink.

#include <gtest/gtest.h>

#include <string>

#include "device/LogSink.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "fakes/RecordingLogSink.h"
#include "platform/Process.h"

namespace fakes {

inline void SetFirstArgument(const std::string& arg) {
    static std::string a;
    a = arg;
    char prog[] = "Pirax";
    char* argv[] = {prog, a.data(), nullptr};
    platform::SetCommandLine(arg.empty() ? 1 : 2, argv);
}

class LinkFixture : public testing::Test {
  protected:
    void SetUp() override {
        ResetLinkStateForTests();
        CreateGlobalVar();
        SetFirstArgument("");
        SetLogSink(&sink);
    }
    void TearDown() override {
        SetLogSink(nullptr);
        SetFirstArgument("");
    }
    RecordingLogSink sink;
};

}  // namespace fakes
