// LikeMatch follows SQLite's own comparison step by step (including how it
// reads malformed UTF-8), so the in-memory search and the SQL statement can
// never disagree about a row.
#include "library/like_pattern.h"

#include <cstdint>
#include <cstring>

namespace sqed {

namespace {

enum : int { kMatch = 0, kNoMatch = 1, kNoWildcardMatch = 2 };

// Value bits of a lead byte 0xC0..0xFF (SQLite's table).
constexpr uint8_t kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// Reads one character and advances. A lead byte swallows every continuation
// byte after it; what does not read as a proper character becomes U+FFFD.
uint32_t ReadChar(const unsigned char*& p) {
    uint32_t c = *p++;
    if (c >= 0xc0) {
        c = kLeadBits[c - 0xc0];
        while ((*p & 0xc0) == 0x80) c = (c << 6) + (0x3f & *p++);
        if (c < 0x80 || (c & 0xFFFFF800u) == 0xD800 || (c & 0xFFFFFFFEu) == 0xFFFE) c = 0xFFFD;
    }
    return c;
}

uint32_t Lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int Compare(const unsigned char* pattern, const unsigned char* text) {
    uint32_t c;
    while ((c = ReadChar(pattern)) != 0) {
        if (c == '%') {
            // Runs of % and _ collapse; each _ still takes one character.
            while ((c = ReadChar(pattern)) == '%' || c == '_') {
                if (c == '_' && ReadChar(text) == 0) return kNoWildcardMatch;
            }
            if (c == 0) return kMatch;  // a trailing % takes the rest
            if (c < 0x80) {
                const uint32_t lower = Lower(c);
                while (*text) {
                    const uint32_t t = *text++;
                    // Continuation bytes are skipped byte by byte here, as
                    // SQLite's byte scan for an ASCII character does.
                    if (Lower(t) != lower) continue;
                    const int r = Compare(pattern, text);
                    if (r != kNoMatch) return r;
                }
            } else {
                while (*text) {
                    if (ReadChar(text) != c) continue;
                    const int r = Compare(pattern, text);
                    if (r != kNoMatch) return r;
                }
            }
            return kNoWildcardMatch;
        }
        const uint32_t t = ReadChar(text);
        if (c == t) continue;
        if (c < 0x80 && t < 0x80 && Lower(c) == Lower(t)) continue;
        if (c == '_' && t != 0) continue;
        return kNoMatch;
    }
    return *text == 0 ? kMatch : kNoMatch;
}

} // namespace

bool LikeMatch(const char* pattern, const char* text) {
    return Compare(reinterpret_cast<const unsigned char*>(pattern), reinterpret_cast<const unsigned char*>(text)) ==
           kMatch;
}

bool IsPlainUtf8(const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + size;
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        size_t extra;
        uint32_t c;
        if (b >= 0xc2 && b <= 0xdf) extra = 1, c = b & 0x1f;
        else if (b >= 0xe0 && b <= 0xef) extra = 2, c = b & 0x0f;
        else if (b >= 0xf0 && b <= 0xf4) extra = 3, c = b & 0x07;
        else return false;
        if (static_cast<size_t>(end - p) < extra + 1) return false;
        for (size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            c = (c << 6) | (p[i] & 0x3f);
        }
        const uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (c < least || c > 0x10FFFF || (c & 0xFFFFF800u) == 0xD800 || (c & 0xFFFFFFFEu) == 0xFFFE) return false;
        p += extra + 1;
        // A continuation byte right after a complete character would be
        // swallowed into it by SQLite's reader.
        if (p < end && (*p & 0xc0) == 0x80) return false;
    }
    return true;
}

} // namespace sqed
