// ImportProgress: one line on a terminal, rewritten in place.
#include "library/import_progress.h"

#include <unistd.h>

namespace sqed {

// With a null stream terminal_ is false, so Update never writes to it and Finish never runs
// because shown_ stays false.
ImportProgress::ImportProgress(std::FILE* out, bool terminal, size_t total, int quietMs)
    : out_(out), terminal_(terminal && out != nullptr), total_(total), start_(Clock::now()), last_(start_),
      quiet_(quietMs) {}

ImportProgress ImportProgress::ForStderr(size_t total) {
    return ImportProgress(stderr, isatty(fileno(stderr)) != 0, total);
}

void ImportProgress::Update(size_t done) {
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    // Example with quiet 500 ms: a call at 300 ms prints nothing, one at 600 ms prints, and one at
    // 650 ms is skipped.
    if (now - start_ < quiet_ || (shown_ && now - last_ < std::chrono::milliseconds(100))) return;
    last_ = now;
    shown_ = true;
    // The carriage return without a newline lets the next write overwrite this line.
    std::fprintf(out_, "\rimport: %zu of %zu files", done, total_);
    std::fflush(out_);
}

void ImportProgress::Finish(size_t done) {
    if (!shown_) return;
    std::fprintf(out_, "\rimport: %zu of %zu files\n", done, total_);
    std::fflush(out_);
    // Clearing shown_ makes a second Finish print nothing.
    shown_ = false;
}

} // namespace sqed
