/*
 * Keeps two counters behind one lock, so that updates and takes from different threads don't mix.
 * A take reads and zeroes in one locked step, so no count is lost in between.
 */
#include "Global.h"

#include <mutex>

TGlobalVar* GlobalVar = nullptr;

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
    ++pushed_;
}

void TGlobalVar::AddExtra() {
    std::unique_lock guard(lock_);
    ++extra_;
}

void TGlobalVar::SubExtra() {
    std::unique_lock guard(lock_);
    // Can go below zero: straight after TakeExtra it leaves -1.
    --extra_;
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
