// Event-name matcher for source files (see code_ref_matcher.h).
//
// Every match of either pattern contains the literal "Event" at a fixed place
// (SQ|Event|_ and post/stop|Event), so the text is searched once for "Event"
// and each hit is checked in place. The regex semantics that matter:
//   - each pattern's search resumes after its previous match (no overlap);
//   - alternatives are tried in order, so "postEvent3D(" fails as postEvent
//     and then matches as postEvent3D;
//   - \s is [ \t\v\f\r] here, because no line holds a '\n';
//   - the name class excludes '"', so the greedy name run must end at '"'.
#include "project/code_ref_matcher.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sqed {
namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The ECMAScript \s of the classic locale, minus the line feed that never
// occurs inside a line.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::size_t NameEnd(std::string_view t, std::size_t from) {
    while (from < t.size() && IsNameChar(t[from])) ++from;
    return from;
}

// ( \s* "name" ) after a call's function name: the match's end, or 0.
std::size_t MatchCallTail(std::string_view t, std::size_t p, std::size_t& nameBegin) {
    const std::size_t n = t.size();
    while (p < n && IsSpace(t[p])) ++p;
    if (p >= n || t[p] != '(') return 0;
    ++p;
    while (p < n && IsSpace(t[p])) ++p;
    if (p >= n || t[p] != '"') return 0;
    ++p;
    nameBegin = p;
    const std::size_t end = NameEnd(t, p);
    if (end == p || end >= n || t[end] != '"') return 0;
    return end + 1;
}

bool HasAt(std::string_view t, std::size_t pos, const char* lit, std::size_t len) {
    return pos + len <= t.size() && std::memcmp(t.data() + pos, lit, len) == 0;
}

// Calls f(pos) for every occurrence of "Event", ascending.
template <class F>
void ForEachEvent(std::string_view t, F&& f) {
    const char* d = t.data();
    const std::size_t n = t.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // First and last letter of "Event" compared 16 positions at a time; the
    // middle three are checked only where both agree.
    const __m128i first = _mm_set1_epi8('E');
    const __m128i last = _mm_set1_epi8('t');
    for (; i + 16 + 4 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 4));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(d + pos + 1, "ven", 3) == 0) f(pos);
            mask &= mask - 1;
        }
    }
#endif
    for (; i + 5 <= n; ++i) {
        if (d[i] == 'E' && std::memcmp(d + i + 1, "vent", 4) == 0) f(i);
    }
}

} // namespace

void FindCodeRefs(std::string_view t, const CodeRefSink& sink) {
    std::size_t constantEnd = 0;  // where the constant pattern's search resumes
    std::size_t callEnd = 0;      // where the call pattern's search resumes
    ForEachEvent(t, [&](std::size_t e) {
        // SQEvent_<name>
        if (e >= 2 && e - 2 >= constantEnd && t[e - 2] == 'S' && t[e - 1] == 'Q' && e + 5 < t.size() &&
            t[e + 5] == '_') {
            const std::size_t begin = e + 6;
            const std::size_t end = NameEnd(t, begin);
            if (end > begin) {
                sink(CodeRefKind::Constant, t.substr(begin, end - begin), e - 2);
                constantEnd = end;
            }
        }
        // postEvent / postEvent3D / stopEvent ( "<name>"
        if (e >= 4 && e - 4 >= callEnd) {
            const std::size_t start = e - 4;
            const bool post = HasAt(t, start, "post", 4);
            if (post || HasAt(t, start, "stop", 4)) {
                std::size_t nameBegin = 0;
                std::size_t end = MatchCallTail(t, e + 5, nameBegin);
                if (end == 0 && post && HasAt(t, e + 5, "3D", 2)) end = MatchCallTail(t, e + 7, nameBegin);
                if (end != 0) {
                    sink(CodeRefKind::Call, t.substr(nameBegin, end - 1 - nameBegin), start);
                    callEnd = end;
                }
            }
        }
    });
}

int32_t LineCounter::LineAt(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset > counted_) {
        line_ += static_cast<int32_t>(std::count(text_.data() + counted_, text_.data() + offset, '\n'));
        counted_ = offset;
    }
    return line_;
}

} // namespace sqed
