// FindFolded's three kernels against a plain reference: fold the haystack's
// ASCII capitals, then std::string::find. Haystacks mix both cases with the
// bytes around the capitals ('@', '[', '`', '{'), non-ASCII bytes and NULs,
// at every length around the 16- and 32-byte steps.
#include "library/folded_find.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string Folded(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

} // namespace

TEST(FoldedFind, EveryKernelFindsWhatTheReferenceFinds) {
    const char alphabet[] = {'a', 'A', 'b', 'B', 'z', 'Z', '@', '[', '`', '{', '\x80', '\xC3', '\xE9', '\0', 'q'};
    std::mt19937 rng(99);
    int found = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string hay(rng() % 100, 'a');
        for (char& c : hay) c = alphabet[rng() % sizeof alphabet];
        std::string needle;
        if (!hay.empty() && rng() % 4 != 0) {
            const size_t at = rng() % hay.size();
            needle = Folded(hay.substr(at, 1 + rng() % 9));
        } else {
            needle.assign(1 + rng() % 4, 'b');
        }
        const std::string reference = Folded(hay);
        for (size_t from = 0; from <= hay.size(); from += 1 + rng() % 7) {
            const size_t pos = reference.find(needle, from);
            const size_t expected = pos == std::string::npos ? hay.size() : pos;
            found += pos != std::string::npos;
            for (sqed::FindKernel k : {sqed::FindKernel::Scalar, sqed::FindKernel::Sse2, sqed::FindKernel::Avx2}) {
                if (k == sqed::FindKernel::Avx2 && sqed::BestFindKernel() != sqed::FindKernel::Avx2) continue;
                ASSERT_EQ(sqed::FindFolded(hay.data(), hay.size(), from, needle.data(), needle.size(), k), expected)
                    << "kernel " << static_cast<int>(k) << " hay size " << hay.size() << " from " << from
                    << " needle size " << needle.size();
            }
        }
    }
    EXPECT_GT(found, 2000);
}
