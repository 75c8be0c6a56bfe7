// --scan-project: the project scan's report for build scripts (work in
// project/scan_report.cpp).
#include "app/headless_commands.h"

#include "project/scan_report.h"

#include <cstdio>

namespace sqed {

int RunScanProject(const std::string& dir) { return WriteScanReport(dir, stdout); }

} // namespace sqed
