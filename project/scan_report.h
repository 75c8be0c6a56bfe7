// The report of a headless project scan, as build scripts read it.
#pragma once

#include <cstdio>
#include <string>

#include "bank/report_escape.h"  // EscapeForReport, shared with the bank commands

namespace sqed {

// Scans `dir` and prints the report to `out`; returns the exit status (0 on
// success, 1 when the scan fails). Control characters (and '\\') inside
// names and paths are printed escaped, so no name can forge a report line.
int WriteScanReport(const std::string& dir, std::FILE* out);

} // namespace sqed
