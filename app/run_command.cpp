/*
 * Maps each parsed command to its runner, passing the database path and the arguments the parser
 * collected. ExportSketches gets the raw argv and its option's index instead, because it reads its
 * own flags.
 */
#include "app/run_command.h"

#include "app/headless_commands.h"

namespace sqed {

int RunHeadlessCommand(const CommandLine& cl, int argc, char** argv) {
    const auto& args = cl.commandArgs;
    switch (cl.command) {
    case AppCommand::ScanProject: return RunScanProject(args[0]);
    case AppCommand::DiffBank: return RunDiffBank(args[0], args[1]);
    case AppCommand::BuildBank: return RunBuildBank(cl.dbPath, args[0]);
    case AppCommand::ExportSketches: return RunExportSketches(argc, argv, cl.commandIndex);
    case AppCommand::Normalize:
        return RunNormalize(cl.dbPath, args[0], args.size() > 1 ? args[1] : std::string());
    // Selftest and None fall through to status 0 here.
    case AppCommand::Selftest:
    case AppCommand::None: break;
    }
    return 0;
}

} // namespace sqed
