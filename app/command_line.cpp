/*
 * Reads argv left to right into a CommandLine. Value options fill its fields as they are met. The
 * first command whose arguments are all present returns at once with its option's index and
 * arguments, and any later arguments are never read.
 */
#include "app/command_line.h"

#include <cstring>

namespace sqed {

namespace {

bool Is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

// Records the command on the CommandLine being built and returns it, so each command branch can
// return straight from the loop, keeping whatever options came before it.
CommandLine& Command(CommandLine& cl, AppCommand cmd, int index, std::vector<std::string> args) {
    cl.command = cmd;
    cl.commandIndex = index;
    cl.commandArgs = std::move(args);
    return cl;
}

} // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        // The options that take a value advance i past it; the tests after
        // them in the same step then look at that value, not the option.
        if (Is(argv[i], "--selftest") && i + 1 < argc)
            return Command(cl, AppCommand::Selftest, i, {argv[i + 1]});
        if (Is(argv[i], "--scan-project") && i + 1 < argc)
            return Command(cl, AppCommand::ScanProject, i, {argv[i + 1]});
        // After ++i, argv[i] is the value, so the tests below compare the value against the other
        // option names; a value that happens to be spelled like an option can then match again.
        if (Is(argv[i], "--db") && i + 1 < argc) cl.dbPath = argv[++i];
        if (Is(argv[i], "--diff-bank") && i + 2 < argc)
            return Command(cl, AppCommand::DiffBank, i, {argv[i + 1], argv[i + 2]});
        if (Is(argv[i], "--build-bank") && i + 1 < argc)
            return Command(cl, AppCommand::BuildBank, i, {argv[i + 1]});
        if (Is(argv[i], "--export-sketches") && i + 1 < argc)
            return Command(cl, AppCommand::ExportSketches, i, {argv[i + 1]});
        if (Is(argv[i], "--normalize") && i + 1 < argc) {
            // The ceiling counts only when "--tp-ceiling" sits directly after the target:
            // "--normalize -23 --tp-ceiling -1" gives args {"-23", "-1"}, while any other order
            // gives just {"-23"}.
            if (i + 3 < argc && Is(argv[i + 2], "--tp-ceiling"))
                return Command(cl, AppCommand::Normalize, i, {argv[i + 1], argv[i + 3]});
            return Command(cl, AppCommand::Normalize, i, {argv[i + 1]});
        }
        if (Is(argv[i], "--import") && i + 1 < argc) cl.importPath = argv[++i];
        if (Is(argv[i], "--import-lib") && i + 1 < argc) cl.importLibPath = argv[++i];
        if (Is(argv[i], "--screenshot") && i + 1 < argc) cl.screenshotPath = argv[++i];
    }
    return cl;
}

} // namespace sqed
