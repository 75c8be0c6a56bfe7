// Progress of a long folder import, for a person watching a terminal.
//
// A library import of tens of thousands of files runs for minutes with
// nothing to show; on a terminal one line on standard error ("import:
// 1200 of 40000 files") is rewritten in place until the batch ends. Nothing
// is written when the stream is not a terminal (a pipe, a file, a test), so
// scripts and logs see exactly what they saw before, and standard output is
// never touched.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace sqed {

class ImportProgress {
public:
    // Reports to `out` when `terminal` is true, once the batch has run for
    // `quietMs` (short imports print nothing), at most every 100 ms.
    ImportProgress(std::FILE* out, bool terminal, size_t total, int quietMs = 500);
    // Standard error, when it is a terminal.
    static ImportProgress ForStderr(size_t total);

    void Update(size_t done);
    // Ends the line, when one was started.
    void Finish(size_t done);

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* out_;
    bool terminal_;
    size_t total_;
    Clock::time_point start_;
    Clock::time_point last_;
    std::chrono::milliseconds quiet_;
    bool shown_ = false;
};

} // namespace sqed
