#pragma once
// The recorder's CSV: a comment line, the header sample,time_s,value_mV,flag and one row a
// value. Written a take at a time, whole rows only; read back for a plot, also in the older
// form without the comment and the flag.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/Trace.h"

namespace host {

// A recorded signal: time in s and value in mV, and each value's flag.
struct Recording {
    std::vector<double> Time;
    std::vector<double> Value;
    std::vector<trace::Flag> Flag;
};

// Reads a CSV as the recorder writes it, or of the older form sample,time_s,value_mV whose
// flags it works out from the values. False with a reason (the file, its line, the system's
// word) for what is no recording: a folder, an empty file, no header, a line of neither form.
// A last line without its line end (a recording cut short) is dropped, and a time that goes
// back is kept: each is a line in `warnings`.
bool ReadCsv(const std::string& path, Recording& rec, std::string& error,
             std::vector<std::string>& warnings);
bool ReadCsv(const std::string& path, Recording& rec, std::string& error);

// "cannot write PATH: REASON" when a file cannot be written there; nothing is left behind that
// was not there before.
std::string CheckWritable(const std::string& path);

// Writes the CSV into a file or standard output ("-"). Rows wait in memory until Flush, which
// hands the take's rows to the system in one write: a kill loses at most the rows of one take
// and never leaves half a row. After the first failure nothing more is written; a file is cut
// back to its last whole row.
class CsvWriter {
  public:
    CsvWriter() = default;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;
    ~CsvWriter();

    // False with Error() set when the file cannot be made.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    bool ToStdout() const { return toStdout_; }
    const std::string& Path() const { return path_; }

    void Header(const std::string& comment);
    void Row(uint64_t sample, double time, double value, trace::Flag flag);
    // Writes what waits; false (and Failed()) when the system refused it.
    bool Flush();
    // Flushes and closes; false when that failed.
    bool Close();

    bool Failed() const { return err_ != 0; }
    int ErrorNumber() const { return err_; }  // errno of the first failure
    std::string Error() const;                // "cannot write PATH: REASON"
    uint64_t RowsWritten() const { return written_; }

  private:
    std::FILE* file_ = nullptr;
    bool toStdout_ = false;
    std::string path_, pending_;
    uint64_t pendingRows_ = 0, written_ = 0;
    uint64_t goodBytes_ = 0;  // the file's length up to its last whole row
    int err_ = 0;
};

}  // namespace host
