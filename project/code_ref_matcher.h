// Finds the event names a source file posts: the integration kit's generated
// constants (SQEvent_<name>) and calls with a string literal
// (postEvent / postEvent3D / stopEvent, then optional spaces, "(", optional
// spaces and "<name>"), where a name is one or more of [A-Za-z0-9_].
//
// The matches are exactly those of the two ECMAScript patterns
//   SQEvent_([A-Za-z0-9_]+)
//   (?:postEvent|postEvent3D|stopEvent)\s*\(\s*"([A-Za-z0-9_]+)"
// applied line by line (lines end at '\n'), each from left to right without
// overlap; tests hold the two against std::regex. The scan is one linear pass
// over the text with no recursion, so any identifier length is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace sqed {

enum class CodeRefKind : int {
    Constant = 0,  // SQEvent_<name>
    Call = 1,      // postEvent("<name>") and its siblings
};

// Called once per match, in ascending text position. `name` points into the
// scanned text; `offset` is where the whole match starts.
using CodeRefSink = std::function<void(CodeRefKind kind, std::string_view name, std::size_t offset)>;

// Reports every match in `text` (any number of lines).
void FindCodeRefs(std::string_view text, const CodeRefSink& sink);

// 1-based line numbers of text offsets asked in ascending order; counts each
// byte of the text at most once.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}
    int32_t LineAt(std::size_t offset);

private:
    std::string_view text_;
    std::size_t counted_ = 0;  // bytes before this offset are counted
    int32_t line_ = 1;
};

} // namespace sqed
