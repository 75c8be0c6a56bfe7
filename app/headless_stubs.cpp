// Commands whose subsystems are not part of this build yet. They are
// recognised and dispatched, but refuse to run: no pretend success.
#include "app/headless_commands.h"

#include <cstdio>

namespace sqed {

namespace {
int NotAvailable(const char* option) {
    std::fprintf(stderr, "%s: not available in this build\n", option);
    return 2;
}
} // namespace

int RunExportSketches(int, char**, int) { return NotAvailable("--export-sketches"); }

} // namespace sqed
