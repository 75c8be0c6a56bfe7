// The report of a headless project scan, as build scripts read it.
#pragma once

#include <cstdio>
#include <string>

namespace sqed {

// Scans `dir` and prints the report to `out`; returns the exit status (0 on
// success, 1 when the scan fails). Control characters (and '\\') inside
// names and paths are printed escaped, so no name can forge a report line.
int WriteScanReport(const std::string& dir, std::FILE* out);

// `text` with bytes below 0x20, DEL, the C1 controls (UTF-8 U+0080..U+009F)
// and '\\' written as \xHH escapes ('\\' as "\\\\").
std::string EscapeForReport(const std::string& text);

} // namespace sqed
