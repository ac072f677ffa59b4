#pragma once
#include <string>

// Where the converter link writes its log (the main window's memo). Any thread may call it;
// calls are applied in call order and never block.
class TLogSink {
  public:
    virtual ~TLogSink() = default;
    virtual void AddLogLine(const std::string& text) = 0;
    virtual void ExtendLastLogLine(const std::string& text) = 0;
    virtual void SetLogAlert() = 0;
};

// The process-wide sink; until one is set, log calls are dropped.
void SetLogSink(TLogSink* sink);
TLogSink* LogSink();
