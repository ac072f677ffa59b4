/*
 * Reads a recorded CSV into a Recording, tests whether a path can be written, and writes the rows
 * of a running recording. ReadCsv loads the whole text, goes line by line through comments, header
 * and rows, and works the flags out at the end if a row had none. CsvWriter needs Open first and
 * Close last: Header and Row only add to pending_, and Flush hands that on. The first failure
 * stays in err_ and stops further writing.
 */
#include "host/Csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kColumns = "sample,time_s,value_mV,flag";
constexpr const char* kOlderColumns = "sample,time_s,value_mV";
constexpr size_t kTimeWarnings = 3;  // then only how many more

std::string Reason(int err) {
    return std::strerror(err);
}

// One data row; false when the line is of neither form.
bool ParseRow(const std::string& line, double& t, double& v, std::optional<trace::Flag>& flag) {
    long long n;
    int used = 0;
    // %n gives the characters read and does not count towards the 3. In 12,0.055,3.2,held it is
    // 12, the place of the last comma, and held goes to ParseFlag; without a flag the character
    // there is the string's closing zero.
    if (std::sscanf(line.c_str(), "%lld,%lf,%lf%n", &n, &t, &v, &used) != 3) return false;
    if (line[size_t(used)] == ',')
        return bool(flag = trace::ParseFlag(line.substr(size_t(used) + 1)));
    return line[size_t(used)] == '\0';
}

}  // namespace

bool ReadCsv(const std::string& path, Recording& rec, std::string& error,
             std::vector<std::string>& warnings) {
    // Rows are added to rec, so it must come in empty; after a false return it may hold the rows
    // read before the bad line.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "cannot read " + path + ": " + Reason(EISDIR);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + Reason(errno);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path + ": " + Reason(errno);
        return false;
    }
    if (text.empty()) {
        error = path + ": an empty file, no recording";
        return false;
    }
    bool header = false, allFlagged = true;
    size_t timeWarnings = 0;
    int lineNo = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = path + ":" + std::to_string(lineNo);
        // A cut row can still look whole, as 7,0.035,12 from 7,0.035,12.500000, so it is dropped
        // untested. Before the header such a line goes on to the checks below.
        if (end == std::string::npos && header) {
            // A recorder ended while it wrote, or an editor that left the line end out.
            warnings.push_back(where +
                               ": the last line has no line end (cut short?) and is "
                               "left out: " +
                               line);
            break;
        }
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            if (line != kColumns && line != kOlderColumns) {
                error = where + ": no header " + kColumns + " before the values: no recording";
                return false;
            }
            header = true;
            continue;
        }
        double t, v;
        std::optional<trace::Flag> flag;
        if (!ParseRow(line, t, v, flag)) {
            error = where + ": not a line of sample,time_s,value_mV[,flag]";
            return false;
        }
        // The count goes on past the limit: with five steps back, three are named and the line
        // after the loop says 2 more. Each time is compared with the row before, not with the
        // highest so far.
        if (!rec.Time.empty() && t < rec.Time.back() && timeWarnings++ < kTimeWarnings)
            warnings.push_back(where + ": the time goes back, from " +
                               std::to_string(rec.Time.back()) + " to " + std::to_string(t) +
                               " s: " + line);
        allFlagged = allFlagged && flag;
        rec.Time.push_back(t);
        rec.Value.push_back(v);
        rec.Flag.push_back(flag.value_or(trace::Flag::None));
    }
    if (!header) {
        error = path + ": no header " + std::string(kColumns) + ": no recording";
        return false;
    }
    if (timeWarnings > kTimeWarnings)
        warnings.push_back(path + ": the time goes back in " +
                           std::to_string(timeWarnings - kTimeWarnings) + " more lines");
    // One row without a flag is enough to work out all of them anew, the ones read included. The
    // rows go through one marker in file order, since a flag depends on the values before.
    if (!allFlagged) {
        // The older form: the same rule as the recorder's, from the values.
        trace::Marker marker;
        for (size_t i = 0; i < rec.Time.size(); ++i)
            rec.Flag[i] = marker.Mark(rec.Time[i], rec.Value[i]);
    }
    return true;
}

bool ReadCsv(const std::string& path, Recording& rec, std::string& error) {
    std::vector<std::string> warnings;
    return ReadCsv(path, rec, error, warnings);
}

std::string CheckWritable(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "cannot write " + path + ": " + Reason(EISDIR);
    // Asked before the open, because mode ab makes a missing file; it leaves an existing one's
    // content alone. Only a file made by this test is removed.
    const bool existed = fs::exists(path, ec);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return "cannot write " + path + ": " + Reason(errno);
    std::fclose(f);
    if (!existed) fs::remove(path, ec);
    return {};
}

CsvWriter::~CsvWriter() {
    Close();
}

// Row counts, goodBytes_ and an earlier error are not reset, so a writer serves one file.
bool CsvWriter::Open(const std::string& path) {
    path_ = path;
    toStdout_ = path == "-";
    file_ = toStdout_ ? stdout : std::fopen(path.c_str(), "w");
    if (!file_) {
        err_ = errno;
        return false;
    }
    // Unbuffered: each flush is one write of whole rows, and nothing is left for a later one.
    if (!toStdout_) std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

void CsvWriter::Header(const std::string& comment) {
    pending_ += comment + "\n" + kColumns + "\n";
}

void CsvWriter::Row(uint64_t sample, double time, double value, trace::Flag flag) {
    char row[128];
    std::snprintf(row, sizeof row, "%llu,%.6f,%.6f,%s\n", static_cast<unsigned long long>(sample),
                  time, value, trace::FlagText(flag));
    pending_ += row;
    ++pendingRows_;
}

bool CsvWriter::Flush() {
    if (!file_ || err_) return !err_;
    if (pending_.empty()) return true;
    // Cleared so that a failure that sets no errno becomes EIO and not some older error.
    errno = 0;
    const size_t put = std::fwrite(pending_.data(), 1, pending_.size(), file_);
    const bool ok = put == pending_.size() && std::fflush(file_) == 0;
    if (!ok) {
        err_ = errno ? errno : EIO;
        // The rows that reached the disk may end in half a row: cut the file back.
        if (!toStdout_) {
            // With 4000 good bytes and 1000 of the next 1500 written, the file goes back to 4000.
            // Standard output cannot be cut.
            std::error_code ec;
            std::clearerr(file_);
            fs::resize_file(path_, goodBytes_, ec);
        }
        pending_.clear();
        pendingRows_ = 0;
        return false;
    }
    // Open emptied the file and rows are only added, so the position is the length. The rows count
    // as written only now, after the system took them.
    if (!toStdout_) goodBytes_ = uint64_t(std::max(0L, std::ftell(file_)));
    written_ += pendingRows_;
    pending_.clear();
    pendingRows_ = 0;
    return true;
}

bool CsvWriter::Close() {
    if (!file_) return !err_;
    Flush();
    // stdout is flushed but not closed, as it belongs to the whole process.
    if (toStdout_) {
        file_ = nullptr;
        return !err_;
    }
    errno = 0;
    if (std::fclose(file_) != 0 && !err_) err_ = errno ? errno : EIO;
    file_ = nullptr;
    return !err_;
}

std::string CsvWriter::Error() const {
    return "cannot write " + (toStdout_ ? std::string("standard output") : path_) + ": " +
           Reason(err_ ? err_ : EIO);
}

}  // namespace host
