#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// Calls that worker threads hand to the main (GUI) thread. The GUI installs a wake-up that
// makes its event loop call Drain; Thread::WaitFor drains too, so a worker waiting in
// Synchronize can finish while the main thread waits for it.
class MainQueue {
  public:
    static void Post(std::function<void()> fn);
    // Called after every Post, outside any lock; the GUI makes its loop call Drain from it.
    static void SetWakeup(std::function<void()> wakeup);
    // Runs every queued call in posting order, on the calling thread.
    static void Drain();
    // Declares the calling thread the main thread. Until someone does, the first thread that
    // creates a Thread, installs a wake-up or drains the queue is taken as the main thread.
    static void SetMainThread();
    static bool IsMainThread();
};

// A thread in the manner of the GUI toolkit's thread class: created suspended, resumed once,
// terminate request, Synchronize, priority, wait.
class Thread {
  public:
    explicit Thread(bool createSuspended);
    // Requests termination and waits for Execute to return. A derived class whose Execute uses
    // its own members must do the same in its own destructor.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a suspended thread; does nothing once it has been started.
    void Resume();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Finished() const { return finished_; }
    // Waits until Execute has returned; on the main thread it serves Synchronize meanwhile.
    // Returns at once for a thread that was never started.
    void WaitFor();
    // Asks for the time-critical priority: the top of the normal classes, below every
    // real-time thread. Windows: THREAD_PRIORITY_TIME_CRITICAL. POSIX: SCHED_FIFO at its lowest
    // level (1), above every normal thread and below the kernel's interrupt threads (FIFO 50,
    // the serial port's among them). Where the system refuses, the priority stays as it is.
    // Applied at start, or at once when the thread already runs.
    void SetTimeCriticalPriority();
    // Whether the running thread actually got the time-critical priority.
    bool GotTimeCriticalPriority() const { return gotTimeCritical_; }
    bool TimeCriticalAsked() const { return timeCritical_; }
    // Why the system refused it, for the log ("SCHED_FIFO: Operation not permitted (1)"); empty
    // when it was granted or never asked for.
    std::string PriorityRefusal() const;
    // What ended Execute when it raised an error; empty otherwise.
    std::exception_ptr FatalError() const;

  protected:
    virtual void Execute() = 0;
    // Runs fn on the main thread and waits for it; on the main thread itself it runs fn at once.
    // An error raised by fn is raised again here.
    void Synchronize(const std::function<void()>& fn);

  private:
    void Run();
    void ApplyPriority();
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> gotTimeCritical_{false};
    std::atomic<bool> timeCritical_{false};
    std::atomic<uint32_t> priorityError_{0};
    bool started_ = false;
    std::thread thread_;
    mutable std::mutex m_;
    std::condition_variable done_;
    std::exception_ptr fatal_;
};

}  // namespace platform
