/*
 * Two counters share one lock and are reached through a process-wide pointer. The add and subtract
 * methods step a counter by one, modulo 2^32. The take methods read and zero it under a single
 * lock hold, so no step is lost in between.
 */
#include "diagnostics/Global.h"

#include <mutex>

TGlobalVar* GlobalVar = nullptr;

namespace {
// Signed overflow is undefined; unsigned arithmetic wraps, and back to signed is modular.
int32_t Wrapped(int32_t v, uint32_t step) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + step);
}
}  // namespace

void CreateGlobalVar() {
    if (!GlobalVar) GlobalVar = new TGlobalVar();
}

TGlobalVar::TGlobalVar() {
    std::unique_lock guard(lock_);
    extra_ = 0;
    pushed_ = 0;
}

void TGlobalVar::AddPushed() {
    std::unique_lock guard(lock_);
    pushed_ = Wrapped(pushed_, 1u);
}

void TGlobalVar::AddExtra() {
    std::unique_lock guard(lock_);
    extra_ = Wrapped(extra_, 1u);
}

void TGlobalVar::SubExtra() {
    std::unique_lock guard(lock_);
    // Adding 0xFFFFFFFF modulo 2^32 subtracts one: 0 becomes -1.
    extra_ = Wrapped(extra_, 0xFFFFFFFFu);
}

int32_t TGlobalVar::TakePushed() {
    std::unique_lock guard(lock_);
    int32_t n = pushed_;
    pushed_ = 0;
    return n;
}

int32_t TGlobalVar::TakeExtra() {
    std::unique_lock guard(lock_);
    int32_t n = extra_;
    extra_ = 0;
    return n;
}
