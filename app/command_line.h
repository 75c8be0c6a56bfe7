// The editor's command line, read in one pass.
//
// Options are tested against each argument in a fixed order: --selftest,
// --scan-project, --db, --diff-bank, --build-bank, --export-sketches,
// --normalize, --import, --import-lib, --screenshot. An option matches only when its
// arguments are present. A command stops the parse where it is met, so
// "--build-bank out.sqb --db other.db" builds from the default database.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sqed {

enum class AppCommand {
    None,            // start the interactive editor
    Selftest,        // args: fixture
    ScanProject,     // args: dir
    DiffBank,        // args: old, new
    BuildBank,       // args: out
    ExportSketches,  // args: dir (the command reads the rest of argv itself)
    Normalize,       // args: target, and the ceiling when "--tp-ceiling DB" follows it
};

struct CommandLine {
    std::string dbPath = "sq_assets.db";
    std::optional<std::string> importPath;
    std::optional<std::string> importLibPath;
    std::optional<std::string> screenshotPath;

    AppCommand command = AppCommand::None;
    int commandIndex = -1;                 // argv index of the command's option
    std::vector<std::string> commandArgs;  // the command's required arguments
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

} // namespace sqed
