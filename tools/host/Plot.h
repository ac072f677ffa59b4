#pragma once
#include <string>
#include <vector>

// A recorded signal: host time in s and value in mV, one pair per value taken.
struct Recording {
    std::vector<double> Time;
    std::vector<double> Value;
};

// Values per second over the recording's own time span; 0 with fewer than two values.
double RecordingRate(const Recording& rec);

// Reads a CSV as pirax-host writes it (sample,time_s,value_mV). False with a reason on error.
bool ReadCsv(const std::string& path, Recording& rec, std::string& error);

// Draws value against time into a PNG. False with a reason on error.
bool WritePlot(const Recording& rec, const std::string& title, const std::string& path,
               std::string& error);

// A range around [lo, hi] (widened by 5 % with `pad`) with about eight round ticks: 1, 2 or 5
// times a power of ten apart, and the decimals their labels need.
struct PlotAxis {
    double lo, hi, step;
    int decimals;
};
PlotAxis NicePlotAxis(double lo, double hi, bool pad);
