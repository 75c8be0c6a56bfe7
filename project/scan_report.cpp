// --scan-project's report: one line per bank, request and code-only name.
#include "project/scan_report.h"

#include "project/game_project_scan.h"

namespace sqed {

// The scan is fresh on each call, so two calls on a changing folder can print different reports.
int WriteScanReport(const std::string& dir, std::FILE* out) {
    GameProjectScan scan;
    // On failure only one FAIL line is written, carrying scan.error; nothing else, not even the
    // root, is printed.
    if (!ScanGameProject(dir, scan)) {
        std::fprintf(out, "scan-project: FAIL (%s)\n", EscapeForReport(scan.error).c_str());
        return 1;
    }
    std::fprintf(out, "scan-project: %s\n", EscapeForReport(scan.root).c_str());
    if (!scan.xcodeProject.empty())
        std::fprintf(out, "  xcodeproj: %s\n", EscapeForReport(scan.xcodeProject).c_str());
    for (const GameBank& bank : scan.banks)
        std::fprintf(out, "  bank: %s (%zu events @ %u Hz, v%u)\n", EscapeForReport(bank.path).c_str(),
                     bank.events.size(), bank.sampleRate, bank.version);
    // A broken sheet still gets its own FAIL line when banks made the scan succeed, so a script
    // sees both the bank lines and the sheet problem.
    if (!scan.sheetError.empty())
        std::fprintf(out, "  request sheet: FAIL (%s)\n", EscapeForReport(scan.sheetError).c_str());
    std::fprintf(out, "  requests: %zu (%d in bank, %d pending, %zu orphans)\n", scan.requests.size(),
                 scan.bankedCount, scan.pendingCount, scan.orphans.size());
    // Names are padded to 44 columns so the status words line up; a longer name only pushes its
    // status right. PENDING means no read bank held the request's id.
    for (const GameRequest& request : scan.requests)
        std::fprintf(out, "    %-44s %s\n", EscapeForReport(request.name).c_str(),
                     request.bankIndex < 0 ? "PENDING" : "in-bank");
    // codeEventCount counts every distinct name found in code, including those the sheet requests,
    // while codeOnly holds only the unrequested ones, so the second number never exceeds the
    // first.
    std::fprintf(out, "  code: %d event(s) referenced, %zu missing from the request sheet\n", scan.codeEventCount,
                 scan.codeOnly.size());
    for (const GameCodeRef& ref : scan.codeOnly)
        std::fprintf(out, "    %-44s NOT-IN-REQUESTS (%s:%d)\n", EscapeForReport(ref.name).c_str(),
                     EscapeForReport(ref.file).c_str(), ref.line);
    return 0;
}

} // namespace sqed
