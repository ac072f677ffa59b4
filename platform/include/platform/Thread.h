#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// Calls that worker threads hand to the main (GUI) thread. The GUI installs a wake-up that
// makes its event loop call Drain; Thread::WaitFor drains too, so a worker waiting in
// Synchronize can finish while the main thread waits for it.
class MainQueue {
public:
    static void Post(std::function<void()> fn);
    static void SetWakeup(std::function<void()> wakeup);
    static void Drain();
};

// A thread in the manner of the GUI toolkit's thread class: created suspended, resumed once,
// terminate request, Synchronize, priority, wait.
class Thread {
public:
    explicit Thread(bool createSuspended);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Resume();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Finished() const { return finished_; }
    // Waits until Execute has returned; on the main thread it serves Synchronize meanwhile.
    void WaitFor();
    // Asks for the highest (time-critical) priority; applied at start. False when not allowed.
    void SetTimeCriticalPriority() { timeCritical_ = true; }
    // Whether the running thread actually got the time-critical priority.
    bool GotTimeCriticalPriority() const { return gotTimeCritical_; }

protected:
    virtual void Execute() = 0;
    // Runs fn on the main thread and waits for it.
    void Synchronize(const std::function<void()>& fn);

private:
    void Run();
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> gotTimeCritical_{false};
    bool timeCritical_ = false;
    bool started_ = false;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable done_;
};

}  // namespace platform
