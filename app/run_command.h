// The headless commands of the command line, dispatched in one place for
// both programs: the editor (sonorquill-editor) and the display-free
// command line (sonorquill), so that the two run the same code.
#pragma once

#include "app/command_line.h"

namespace sqed {

// Runs cl.command (not None, not Selftest) and returns the exit status.
int RunHeadlessCommand(const CommandLine& cl, int argc, char** argv);

// --import / --import-lib without a window: imports the path into the
// database at cl.dbPath, prints what was imported to standard output and
// each failure to standard error. 0 when the database opened, 1 otherwise
// (files that could not be read do not change the status).
int RunHeadlessImport(const CommandLine& cl);

} // namespace sqed
