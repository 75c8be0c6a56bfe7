// Process entry of sonorquill, the command line without a display: the
// editor's headless commands, for build servers and a game's CI. It links no
// window, GUI or GL library.
//
//   main -> ParseCommandLine -> RunHeadlessCommand / RunHeadlessImport
#include "app/command_line.h"
#include "app/run_command.h"

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "usage: sonorquill [--db file] --import path | --import-lib path\n"
    "       sonorquill [--db file] --build-bank out.sqb\n"
    "       sonorquill [--db file] --normalize TARGET [--tp-ceiling DB]\n"
    "       sonorquill --diff-bank old.sqb new.sqb | --scan-project dir\n"
    "       sonorquill --export-sketches dir [outdir] [--all] [--float]\n";

} // namespace

int main(int argc, char** argv) {
    const sqed::CommandLine cl = sqed::ParseCommandLine(argc, argv);
    switch (cl.command) {
    case sqed::AppCommand::None:
        if (cl.importPath || cl.importLibPath) return sqed::RunHeadlessImport(cl);
        std::fputs(kUsage, stderr);
        return 2;
    case sqed::AppCommand::Selftest:
        // The self-test plays sounds and reads the editor's language files.
        std::fprintf(stderr, "--selftest: not available in this build\n");
        return 2;
    default:
        return sqed::RunHeadlessCommand(cl, argc, argv);
    }
}
