#pragma once
#include <cstdint>
#include <shared_mutex>

// Counters of how the acquisition thread filled the host's sampling slots.
class TGlobalVar {
  public:
    TGlobalVar();
    void AddPushed();
    void AddExtra();
    void SubExtra();
    int32_t TakePushed();
    int32_t TakeExtra();

  private:
    int32_t extra_;
    int32_t pushed_;
    std::shared_mutex lock_;
};

// Created at start-up before SharedMem; never freed.
extern TGlobalVar* GlobalVar;
void CreateGlobalVar();
