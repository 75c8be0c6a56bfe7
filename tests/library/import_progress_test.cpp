// ImportProgress: one line rewritten in place on a terminal, nothing
// anywhere else, nothing for a batch that ends quickly.
#include "library/import_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Slurp(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

} // namespace

TEST(ImportProgress, WritesOnlyToATerminalAndOnlyForLongBatches) {
    struct Case {
        const char* what;
        bool terminal;
        int quietMs;
        std::string expected;
    };
    const Case cases[] = {
        {"a pipe or file", false, 0, ""},
        {"a quick batch on a terminal", true, 60000, ""},
        // The second update comes within 100 ms of the first and is skipped;
        // the last line is always the final count, with the line ended.
        {"a long batch on a terminal", true, 0, "\rimport: 0 of 3 files\rimport: 3 of 3 files\n"},
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        sqed::ImportProgress progress(out, c.terminal, 3, c.quietMs);
        progress.Update(0);
        progress.Update(1);
        progress.Finish(3);
        EXPECT_EQ(Slurp(out), c.expected) << c.what;
        std::fclose(out);
    }
}
