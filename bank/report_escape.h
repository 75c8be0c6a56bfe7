// Names and paths inside the report lines of the headless commands: a name
// holding a line feed or a terminal escape must not forge or hide a line.
#pragma once

#include <string>

namespace sqed {

// `text` with bytes below 0x20, DEL, the C1 controls (UTF-8 U+0080..U+009F),
// the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) and '\\' written as \xHH escapes, byte by byte ('\\' as
// "\\\\"); every other byte as is.
std::string EscapeForReport(const std::string& text);

}  // namespace sqed
