// The main-thread queue and the thread class; each backend adds how the priority is raised
// (SetTimeCriticalPriority, ApplyPriority).
#include "platform/Thread.h"

#include <deque>
#include <utility>

namespace platform {
namespace {

struct QueueState {
    std::mutex m;
    // Wakes a main thread that waits in Thread::WaitFor: a call was posted or a thread ended.
    std::condition_variable cv;
    std::deque<std::function<void()>> items;
    std::function<void()> wakeup;
    std::thread::id main;
    bool mainSet = false;
};

// Never destroyed: worker threads may still post while static objects go away at exit.
QueueState& Queue() {
    static QueueState* q = new QueueState;
    return *q;
}

void ClaimMainThread(QueueState& q) {
    std::lock_guard lk(q.m);
    if (!q.mainSet) {
        q.main = std::this_thread::get_id();
        q.mainSet = true;
    }
}

// Runs the queued calls in order; called and returns with lk held.
void RunQueued(QueueState& q, std::unique_lock<std::mutex>& lk) {
    while (!q.items.empty()) {
        std::deque<std::function<void()>> batch;
        batch.swap(q.items);
        lk.unlock();
        for (auto& fn : batch) fn();
        lk.lock();
    }
}

}  // namespace

void MainQueue::Post(std::function<void()> fn) {
    auto& q = Queue();
    std::function<void()> wakeup;
    {
        std::lock_guard lk(q.m);
        q.items.push_back(std::move(fn));
        wakeup = q.wakeup;
    }
    q.cv.notify_all();
    if (wakeup) wakeup();
}

void MainQueue::SetWakeup(std::function<void()> wakeup) {
    auto& q = Queue();
    ClaimMainThread(q);
    std::lock_guard lk(q.m);
    q.wakeup = std::move(wakeup);
}

void MainQueue::Drain() {
    auto& q = Queue();
    ClaimMainThread(q);
    std::unique_lock lk(q.m);
    RunQueued(q, lk);
}

void MainQueue::SetMainThread() {
    auto& q = Queue();
    std::lock_guard lk(q.m);
    q.main = std::this_thread::get_id();
    q.mainSet = true;
}

bool MainQueue::IsMainThread() {
    auto& q = Queue();
    std::lock_guard lk(q.m);
    return q.mainSet && q.main == std::this_thread::get_id();
}

Thread::Thread(bool createSuspended) {
    ClaimMainThread(Queue());
    // Not suspended cannot start here: Execute belongs to a class not yet constructed. Such a
    // derived class calls Resume at the end of its own constructor.
    (void)createSuspended;
}

Thread::~Thread() {
    Terminate();
    WaitFor();
}

void Thread::Resume() {
    std::lock_guard lk(m_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread(&Thread::Run, this);
}

std::exception_ptr Thread::FatalError() const {
    std::lock_guard lk(m_);
    return fatal_;
}

void Thread::Run() {
    ApplyPriority();
    try {
        Execute();
    } catch (...) {
        // The error ends the thread and stays with the object, as the toolkit's thread keeps it.
        std::lock_guard lk(m_);
        fatal_ = std::current_exception();
    }
    {
        std::lock_guard lk(m_);
        finished_ = true;
    }
    done_.notify_all();
    // A main thread waiting in WaitFor sleeps on the queue's condition.
    auto& q = Queue();
    { std::lock_guard lk(q.m); }
    q.cv.notify_all();
}

void Thread::WaitFor() {
    {
        std::lock_guard lk(m_);
        if (!started_) return;
        if (thread_.get_id() == std::this_thread::get_id()) return;  // would wait for itself
    }
    if (MainQueue::IsMainThread()) {
        // Serve Synchronize while waiting, so a stop right after a start cannot deadlock.
        auto& q = Queue();
        std::unique_lock lk(q.m);
        for (;;) {
            RunQueued(q, lk);
            if (finished_) break;
            q.cv.wait(lk);
        }
        // Released before the join: the ending thread takes it to wake us.
    } else {
        std::unique_lock lk(m_);
        done_.wait(lk, [this] { return finished_.load(); });
    }
    std::lock_guard lk(m_);
    if (thread_.joinable()) thread_.join();
}

void Thread::Synchronize(const std::function<void()>& fn) {
    if (MainQueue::IsMainThread()) {
        fn();
        return;
    }
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    MainQueue::Post([call, &fn] {
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lk(call->m);
            call->error = error;
            call->done = true;
        }
        call->cv.notify_all();
    });
    std::unique_lock lk(call->m);
    call->cv.wait(lk, [&] { return call->done; });
    if (call->error) std::rethrow_exception(call->error);
}

}  // namespace platform
