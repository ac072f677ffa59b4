/*
 * Each logging call updates the call history and the resulting lines or alert flag under one
 * mutex, so a test can read them while another thread logs.
 */
#pragma once
// A log sink that records every call and keeps the memo text those calls would produce.

#include <mutex>
#include <string>
#include <vector>

#include "device/LogSink.h"

namespace fakes {

class RecordingLogSink final : public TLogSink {
  public:
    enum class Kind { Add, Extend, Alert };
    struct Call {
        Kind kind;
        std::string text;
    };

    void AddLogLine(const std::string& text) override {
        std::lock_guard g(m_);
        calls_.push_back({Kind::Add, text});
        lines_.push_back(text);
    }
    void ExtendLastLogLine(const std::string& text) override {
        std::lock_guard g(m_);
        calls_.push_back({Kind::Extend, text});
        // With no line to extend, the text starts one: after Clear(), extending by "a" and then
        // "b" leaves the single line "ab" but two recorded calls.
        if (lines_.empty()) {
            lines_.push_back(text);
        } else {
            lines_.back() += text;
        }
    }
    void SetLogAlert() override {
        std::lock_guard g(m_);
        calls_.push_back({Kind::Alert, {}});
        alert_ = true;
    }

    // Returns a copy made under the lock, so later logging can't change or invalidate what the
    // caller holds.
    std::vector<std::string> Lines() const {
        std::lock_guard g(m_);
        return lines_;
    }
    std::vector<Call> Calls() const {
        std::lock_guard g(m_);
        return calls_;
    }
    bool Alert() const {
        std::lock_guard g(m_);
        return alert_;
    }
    void Clear() {
        std::lock_guard g(m_);
        calls_.clear();
        lines_.clear();
        alert_ = false;
    }

  private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_;
    std::vector<Call> calls_;
    std::vector<std::string> lines_;
    bool alert_ = false;
};

}  // namespace fakes
