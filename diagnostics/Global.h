#pragma once
#include <cstdint>
#include <shared_mutex>

// Counters of how the acquisition thread filled the host's sampling slots. They wrap around
// as 32-bit integers do: past 2147483647 comes -2147483648.
class TGlobalVar {
  public:
    TGlobalVar();
    void AddPushed();
    void AddExtra();
    void SubExtra();
    int32_t TakePushed();
    int32_t TakeExtra();

  private:
    friend struct TGlobalVarProbe;  // tests: counters at their limits
    int32_t extra_;
    int32_t pushed_;
    std::shared_mutex lock_;
};

// Created at start-up before SharedMem; never freed.
extern TGlobalVar* GlobalVar;
void CreateGlobalVar();
