#pragma once
#include <cstdint>
#include <vector>

// Smoothing of the acquisition thread: a running median, then a moving mean.

// Running median over the last N values.
class TMediana {
  public:
    // size is 1 to 32; 0 is taken as 1.
    explicit TMediana(uint16_t size);
    void AddValue(double v);
    // The value at index N / 2 of the sorted window: for even N the upper middle value.
    double GetValue() const;

  private:
    void SortCopy();

    bool first_ = true;
    int32_t n_;
    int32_t next_ = 0;
    std::vector<double> window_;
    std::vector<double> sorted_;
};

// Moving mean over the last N values.
class TSrednia {
  public:
    // size is 1 to 32; 0 is taken as 1.
    explicit TSrednia(uint16_t size);
    void AddValue(double v);
    // Sum in index order (not arrival order), divided by N.
    double GetValue() const;

  private:
    bool first_ = true;
    int32_t n_;
    int32_t next_ = 0;
    std::vector<double> window_;
};
