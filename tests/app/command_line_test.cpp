// The command line: option order, consumption, commands that act when met.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using sqed::AppCommand;
using sqed::CommandLine;
using sqed::ParseCommandLine;

namespace {

// Puts a program name in argv[0], so the test's arguments start at index 1. commandIndex counts
// from there.
CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "sonorquill-editor");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// The expected parse of one argument list. commandIndex is the position in argv of the command
// option, or -1 when there is no command. db is the database path, which defaults to
// "sq_assets.db".
struct Case {
    const char* label;
    std::vector<const char*> args;
    AppCommand command;
    int commandIndex;
    std::vector<std::string> commandArgs;
    std::string db;
    std::optional<std::string> import;
    std::optional<std::string> importLib;
    std::optional<std::string> screenshot;
};

// Shorthand for an expected empty optional in the table.
const std::optional<std::string> none;

// The rows show a command taking effect where it is met. With "--build-bank out.sqb --db
// other.db", db stays "sq_assets.db". With "--db other.db --build-bank out.sqb", --build-bank is
// argv[3], so commandIndex is 3 and db is "other.db". A command missing its required values is not
// selected. Options after a command are ignored, which is why "--db x" after --normalize leaves
// "d.db".
const Case kCases[] = {
    {"no arguments", {}, AppCommand::None, -1, {}, "sq_assets.db", none, none, none},
    {"selftest as last argument is ignored", {"--selftest"}, AppCommand::None, -1, {}, "sq_assets.db", none, none, none},
    {"selftest with its file", {"--selftest", "fx.wav", "--db", "x.db"}, AppCommand::Selftest, 1, {"fx.wav"}, "sq_assets.db", none, none, none},
    {"build-bank acts before a later --db", {"--build-bank", "out.sqb", "--db", "other.db"}, AppCommand::BuildBank, 1, {"out.sqb"}, "sq_assets.db", none, none, none},
    {"--db before build-bank takes effect", {"--db", "other.db", "--build-bank", "out.sqb"}, AppCommand::BuildBank, 3, {"out.sqb"}, "other.db", none, none, none},
    {"db and screenshot start the editor", {"--db", "x.db", "--screenshot", "shot.png"}, AppCommand::None, -1, {}, "x.db", none, none, "shot.png"},
    {"imports and screenshot together", {"--import", "a", "--import-lib", "b", "--screenshot", "s.png"}, AppCommand::None, -1, {}, "sq_assets.db", "a", "b", "s.png"},
    {"unknown arguments are ignored", {"-v", "--frobnicate", "x", "--db", "y.db"}, AppCommand::None, -1, {}, "y.db", none, none, none},
    {"diff-bank needs both files", {"--diff-bank", "old.sqb"}, AppCommand::None, -1, {}, "sq_assets.db", none, none, none},
    {"diff-bank with both", {"--diff-bank", "old.sqb", "new.sqb", "--selftest", "f"}, AppCommand::DiffBank, 1, {"old.sqb", "new.sqb"}, "sq_assets.db", none, none, none},
    {"scan-project", {"--scan-project", "/game"}, AppCommand::ScanProject, 1, {"/game"}, "sq_assets.db", none, none, none},
    {"export-sketches keeps its position", {"--db", "d.db", "--export-sketches", "/game", "/out", "--all"}, AppCommand::ExportSketches, 3, {"/game"}, "d.db", none, none, none},
    {"normalize with a ceiling", {"--db", "d.db", "--normalize", "-16", "--tp-ceiling", "-1", "--db", "x"}, AppCommand::Normalize, 3, {"-16", "-1"}, "d.db", none, none, none},
    {"normalize without a ceiling", {"--normalize", "-23", "--import", "a"}, AppCommand::Normalize, 1, {"-23"}, "sq_assets.db", none, none, none},
    {"normalize ceiling without its value", {"--normalize", "-23", "--tp-ceiling"}, AppCommand::Normalize, 1, {"-23"}, "sq_assets.db", none, none, none},
    {"normalize needs its target", {"--normalize"}, AppCommand::None, -1, {}, "sq_assets.db", none, none, none},
    {"option without its argument is skipped", {"--import", "a", "--screenshot"}, AppCommand::None, -1, {}, "sq_assets.db", "a", none, none},
    {"db without argument", {"--db"}, AppCommand::None, -1, {}, "sq_assets.db", none, none, none},
    {"the last --db wins", {"--db", "a.db", "--db", "b.db"}, AppCommand::None, -1, {}, "b.db", none, none, none},
    // A consumed value is tested against the later options of the same step.
    {"value of --db tested as a command", {"--db", "--build-bank", "out.sqb"}, AppCommand::BuildBank, 2, {"out.sqb"}, "--build-bank", none, none, none},
    {"value of --import tested as --import-lib", {"--import", "--import-lib", "lib"}, AppCommand::None, -1, {}, "sq_assets.db", "--import-lib", "lib", none},
    {"value of --db not tested against earlier options", {"--db", "--selftest", "f.wav"}, AppCommand::None, -1, {}, "--selftest", none, none, none},
};

// A stateless fixture that only supplies GetParam for each row of kCases.
class CommandLineTable : public ::testing::TestWithParam<Case> {};

} // namespace

// Every field is compared, so a row also shows which settings a command leaves at their defaults.
TEST_P(CommandLineTable, ParsesAsTheEntryDoes) {
    const Case& c = GetParam();
    const CommandLine cl = Parse(c.args);
    EXPECT_EQ(cl.command, c.command);
    EXPECT_EQ(cl.commandIndex, c.commandIndex);
    EXPECT_EQ(cl.commandArgs, c.commandArgs);
    EXPECT_EQ(cl.dbPath, c.db);
    EXPECT_EQ(cl.importPath, c.import);
    EXPECT_EQ(cl.importLibPath, c.importLib);
    EXPECT_EQ(cl.screenshotPath, c.screenshot);
}

// Test names come from the labels, with every non-alphanumeric character turned into '_'. For
// example, "db without argument" becomes "db_without_argument". The labels must stay distinct,
// since these names have to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });
