#pragma once
// A control set without a toolkit, for the form's logic (TMainFrm): it starts as a control set
// builds the window (every control of FormDesign() with its design text, the design caption and
// width, both timers running with their design intervals), keeps what the form sets, records
// every call in order, and lets the test play the user and the timers (Fire) and the GUI
// thread's queue (RunPosted).
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/FormControls.h"
#include "app/FormDesign.h"

namespace fakes {

class FakeFormControls : public TFormControls {
  public:
    explicit FakeFormControls(TCaptionRule rule = TCaptionRule::DropExtension) : rule_(rule) {
        for (const TCtlDesign& row : FormDesign()) {
            text_[size_t(row.Id)] = row.Text;
            visible_[size_t(row.Id)] = !row.Hidden;
        }
        enabled_.fill(true);
        selected_.fill(-1);
        timers_[size_t(TCtl::Timer1)] = {true, kTimer1DesignMs};
        timers_[size_t(TCtl::AutoSetCReg)] = {true, kAutoSetCRegMs};
    }

    // ---- TFormControls ----
    TCaptionRule CaptionRule() const override { return rule_; }
    void SetEvents(TFormEvents* events) override { events_ = events; }
    void SetCaption(const std::string& text) override {
        Record("SetCaption", TCtl::MainFrm, text);
        caption_ = text;
    }
    void SetClientWidth(int width) override {
        Record("SetClientWidth", TCtl::MainFrm, std::to_string(width));
        clientWidth_ = width;
    }
    void SetText(TCtl id, const std::string& text) override {
        Record("SetText", id, text);
        text_[size_t(id)] = text;
    }
    void SetVisible(TCtl id, bool visible) override {
        Record("SetVisible", id, visible ? "1" : "0");
        visible_[size_t(id)] = visible;
    }
    void SetEnabled(TCtl id, bool enabled) override {
        Record("SetEnabled", id, enabled ? "1" : "0");
        enabled_[size_t(id)] = enabled;
    }
    void SetTextColour(TCtl id, uint32_t rgb) override {
        Record("SetTextColour", id, std::to_string(rgb));
        colour_[size_t(id)] = rgb;
        coloured_[size_t(id)] = true;
    }
    void SelectItem(TCtl id, int index) override {
        Record("SelectItem", id, std::to_string(index));
        selected_[size_t(id)] = index;
        // A drop-down list shows its chosen item.
        if (id == TCtl::ComboBox1 && index >= 0 && index < int(std::size(kComboItems)))
            text_[size_t(id)] = kComboItems[index];
    }
    // The memo's rule: a new last line; the last one extended, or on an empty memo the only one.
    void AddMemoLine(TCtl id, const std::string& text) override {
        Record("AddMemoLine", id, text);
        memo_[size_t(id)].push_back(text);
    }
    void ExtendMemoLine(TCtl id, const std::string& text) override {
        Record("ExtendMemoLine", id, text);
        auto& lines = memo_[size_t(id)];
        if (lines.empty())
            lines.push_back(text);
        else
            lines.back() += text;
    }
    void StartTimer(TCtl id, unsigned intervalMs) override {
        Record("StartTimer", id, std::to_string(intervalMs));
        timers_[size_t(id)] = {true, intervalMs};
    }
    void StopTimer(TCtl id) override {
        Record("StopTimer", id, "");
        timers_[size_t(id)].running = false;
    }
    // Any thread; queued for RunPosted.
    void PostToGui(std::function<void()> fn) override {
        std::lock_guard guard(mutex_);
        posted_.push_back(std::move(fn));
    }
    // Serves what is posted, as the GUI thread's loop does, until done() holds; user input is
    // the test's own (Fire), so nothing is held back here.
    void ServeUntil(const std::function<bool()>& done) override {
        Record("ServeUntil", TCtl::MainFrm, "");
        while (!done()) {
            if (RunPosted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Close() override {
        Record("Close", TCtl::MainFrm, "");
        closed_ = true;
    }

    // ---- The test's side ----

    // An event of a component to the form, as the control set reports a click or a tick.
    void Fire(TCtl sender) {
        if (events_) events_->ControlEvent(sender);
    }
    // Runs what was posted so far, in order, as the GUI thread's loop does; how many ran.
    size_t RunPosted() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard guard(mutex_);
            batch.swap(posted_);
        }
        for (auto& fn : batch) fn();
        return batch.size();
    }
    size_t PostedCount() const {
        std::lock_guard guard(mutex_);
        return posted_.size();
    }

    // Every call of the form so far, in order: "SetText Label6 normal mode".
    std::vector<std::string> Calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    // The calls of one kind to one control, their arguments in order.
    std::vector<std::string> CallsOf(const std::string& kind, TCtl id) const {
        const std::string prefix = kind + " " + ControlName(id) + " ";
        std::vector<std::string> args;
        for (const std::string& call : Calls())
            if (call.rfind(prefix, 0) == 0) args.push_back(call.substr(prefix.size()));
        return args;
    }

    const std::string& Caption() const { return caption_; }
    int ClientWidth() const { return clientWidth_; }
    const std::string& Text(TCtl id) const { return text_[size_t(id)]; }
    bool Visible(TCtl id) const { return visible_[size_t(id)]; }
    bool Enabled(TCtl id) const { return enabled_[size_t(id)]; }
    // The text colour the form set, 0xRRGGBB; -1 while it set none.
    long long TextColour(TCtl id) const {
        return coloured_[size_t(id)] ? (long long)colour_[size_t(id)] : -1;
    }
    int SelectedItem(TCtl id) const { return selected_[size_t(id)]; }
    const std::vector<std::string>& MemoLines(TCtl id = TCtl::Memo1) const {
        return memo_[size_t(id)];
    }
    bool TimerRunning(TCtl id) const { return timers_[size_t(id)].running; }
    unsigned TimerInterval(TCtl id) const { return timers_[size_t(id)].intervalMs; }
    bool Closed() const { return closed_; }

  private:
    void Record(const char* kind, TCtl id, const std::string& arg) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::string(kind) + " " + ControlName(id) + " " + arg);
    }

    static constexpr size_t kCount = size_t(TCtl::Count);
    struct Timer {
        bool running = false;
        unsigned intervalMs = 0;
    };

    TCaptionRule rule_;
    TFormEvents* events_ = nullptr;
    std::string caption_ = kDesignCaption;
    int clientWidth_ = kClientWidth;
    std::array<std::string, kCount> text_{};
    std::array<bool, kCount> visible_{};
    std::array<bool, kCount> enabled_{};
    std::array<uint32_t, kCount> colour_{};
    std::array<bool, kCount> coloured_{};
    std::array<int, kCount> selected_{};
    std::array<std::vector<std::string>, kCount> memo_{};
    std::array<Timer, kCount> timers_{};
    bool closed_ = false;

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace fakes
