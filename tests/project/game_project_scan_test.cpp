// Game project scan on fixture projects made by the test: which sheet wins,
// what the walk never sees, bank matching and orphans, code references, and
// project contents that must neither fail nor hang the scan.
#include "project/game_project_scan.h"

#include "sonorquill/format/sqb_format.h"
#include "project_test_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

using nlohmann::json;
using sqed::GameProjectScan;
using sqtest::BuildTestBank;
using sqtest::StringTempFolder;
using sqtest::WriteText;
using sqtest::WriteTone;
namespace fs = std::filesystem;

const sqed::GameRequest* FindRequest(const GameProjectScan& scan, const std::string& name) {
  for (const auto& r : scan.requests)
    if (r.name == name) return &r;
  return nullptr;
}

std::vector<std::string> OrphanNames(const GameProjectScan& scan) {
  std::vector<std::string> names;
  for (const auto& e : scan.orphans) names.push_back(e.name);
  return names;
}

void PatchU32(const std::string& path, uint64_t offset, uint32_t value) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(b), 4);
}

uint64_t ReadU64At(const std::string& path, uint64_t offset) {
  const std::string bytes = sqtest::ReadText(path);
  return Sonorquill::ReadLe64(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

// A project with every kind of content the scan distinguishes.
class ScanFixture : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path audio = dir.path() / "audio";
    WriteTone((audio / "a.wav").string(), 4800, 1);
    WriteTone((audio / "b.wav").string(), 9600, 2);
    WriteTone((audio / "c.wav").string(), 2400, 3);
    // banks/a.sqb: boom, dup (4800 frames), orphan_a, and the group "step".
    BuildTestBank({{"events",
                    {{{"name", "boom"}, {"file", "a.wav"}},
                     {{"name", "dup"}, {"file", "a.wav"}},
                     {{"name", "orphan_a"}, {"file", "c.wav"}},
                     {{"name", "step"}, {"files", {"a.wav", "b.wav", "c.wav"}}}}}},
                  audio, dir / "banks/a.sqb");
    // banks/b.sqb: dup again (9600 frames) and orphan_b; "dup" is orphaned nowhere.
    BuildTestBank({{"events", {{{"name", "dup"}, {"file", "b.wav"}}, {{"name", "orphan_b"}, {"file", "c.wav"}}}}},
                  audio, dir / "banks/b.sqb");
    // Written at one time: "dup" is then taken in path order.
    fs::last_write_time(dir / "banks/b.sqb", fs::last_write_time(dir / "banks/a.sqb"));
    // banks/rate0.sqb: its header claims sample rate 0.
    BuildTestBank({{"events", {{{"name", "zero_rate"}, {"file", "c.wav"}}}}}, audio, dir / "banks/rate0.sqb");
    PatchU32(dir / "banks/rate0.sqb", Sonorquill::kSqbOffSampleRate, 0);
    WriteText(dir / "banks/corrupt.sqb", "SQB0 this is not a bank at all");

    WriteText(dir / "sq_sound_requests.json", R"({
      "requests": [
        {"name": "boom", "desc": "explosion", "length": "1.5s", "note": "big", "loop": false, "3d": true},
        {"name": "step"},
        {"name": "dup", "stream": true},
        {"name": "zero_rate"},
        {"name": "music_loop", "length": 7, "loop": "yes", "desc": ["x"], "note": null, "stream": 1},
        {"name": "ui_click"},
        "not an object",
        {"desc": "no name"},
        {"name": 42}
      ],
      "params": [{"name": "speed", "desc": "run speed"}, {"desc": "nameless"}, {"name": "depth", "desc": 3}]
    })");
    // Decoys: a deeper sheet, and content in folders the walk never enters.
    WriteText(dir / "sub/sq_sound_requests.json", R"({"requests": [{"name": "deeper"}]})");
    for (const char* hidden : {"node_modules", ".git", ".cache", "Game.xcodeproj", "Pods", "build"}) {
      WriteText(dir / (std::string(hidden) + "/sq_sound_requests.json"), R"({"requests": [{"name": "decoy"}]})");
      WriteText(dir / (std::string(hidden) + "/Hidden.swift"), "post(SQEvent_hidden_name)\n");
      fs::copy_file(dir / "banks/b.sqb", dir / (std::string(hidden) + "/hidden.sqb"));
    }
    WriteText(dir / "Other.xcodeproj/project.pbxproj", "");

    WriteText(dir / "Sources/Game.swift",
              "import Foundation\n"
              "let a = SQEvent_ui_click\n"
              "engine.postEvent(\"code_only_1\")\n"
              "engine.postEvent(\"code_a\"); engine.postEvent(\"code_a\")\n");
    WriteText(dir / "Sources/Game.kt",
              "fun f() {\n"
              "  engine.postEvent3D ( \"code_only_2\" , pos)\n"
              "  engine.stopEvent(\"code_a\")\n"
              "}\n");
    WriteText(dir / "Sources/Legacy.m", "\n\n[e post:SQEvent_both]; postEvent(\"both\");\n");
    WriteText(dir / "Sources/notes.txt", "SQEvent_in_text_file\n");
  }

  StringTempFolder dir;
};

// An event held by two banks is read from the one written last: the older
// bank's copy is stale (a rebuild of the other bank changed the sound).
TEST(GameProjectScan, AnEventInTwoBanksIsTakenFromTheLastWritten) {
  StringTempFolder dir;
  WriteTone(dir / "short.wav", 4800);
  WriteTone(dir / "long.wav", 9600);
  BuildTestBank({{"events", {{{"name", "step"}, {"file", "long.wav"}}}}}, dir.path(), dir / "game/sfx.sqb");
  BuildTestBank({{"events", {{{"name", "step"}, {"file", "short.wav"}}, {{"name", "music"}, {"file", "long.wav"}}}}},
                dir.path(), dir / "game/bgm.sqb");
  WriteText(dir / "game/sq_sound_requests.json", R"({"requests": [{"name": "step"}, {"name": "music"}]})");
  const auto now = fs::last_write_time(dir / "game/sfx.sqb");
  struct Case {
    int newer;  // 0 bgm.sqb (first in path order), 1 sfx.sqb
    double stepSec;
  };
  for (const Case& c : {Case{1, 0.2}, Case{0, 0.1}}) {
    fs::last_write_time(dir / "game/bgm.sqb", c.newer == 0 ? now + std::chrono::seconds(5) : now - std::chrono::seconds(5));
    GameProjectScan scan;
    ASSERT_TRUE(sqed::ScanGameProject(dir / "game", scan)) << scan.error;
    ASSERT_EQ(scan.banks.size(), 2u);
    EXPECT_EQ(FindRequest(scan, "step")->bankIndex, c.newer) << c.newer;
    EXPECT_DOUBLE_EQ(FindRequest(scan, "step")->lengthSec, c.stepSec) << c.newer;
    EXPECT_EQ(FindRequest(scan, "music")->bankIndex, 0);
  }
}

// A sheet that does not parse is named with its fault's line; the scan fails
// on it when there is no bank, and stands on the banks otherwise.
TEST(GameProjectScan, ABrokenSheetIsReportedNotMissing) {
  StringTempFolder dir;
  WriteText(dir / "game/sq_sound_requests.json", "{\"requests\": [\n  {\"name\": \"a\"},\n  {\"name\": \"b\"},\n]}");
  GameProjectScan scan;
  EXPECT_FALSE(sqed::ScanGameProject(dir / "game", scan));
  const std::string expected =
      "cannot read the request sheet " + (dir / "game/sq_sound_requests.json") + ": parse error at line 4, column 1:";
  EXPECT_EQ(scan.error.rfind(expected, 0), 0u) << scan.error;
  EXPECT_EQ(scan.sheetError, scan.error);

  WriteTone(dir / "a.wav", 4800);
  BuildTestBank({{"events", {{{"name", "a"}, {"file", "a.wav"}}}}}, dir.path(), dir / "game/main.sqb");
  ASSERT_TRUE(sqed::ScanGameProject(dir / "game", scan)) << scan.error;
  EXPECT_TRUE(scan.error.empty());
  EXPECT_EQ(scan.sheetError.rfind(expected, 0), 0u) << scan.sheetError;
  EXPECT_TRUE(scan.requests.empty());

  // A readable sheet leaves nothing to report.
  WriteText(dir / "game/sq_sound_requests.json", R"({"requests": [{"name": "a"}]})");
  ASSERT_TRUE(sqed::ScanGameProject(dir / "game", scan));
  EXPECT_TRUE(scan.sheetError.empty());
}

TEST_F(ScanFixture, ReadsTheShallowestSheetAndMatchesBanksInPathOrder) {
  GameProjectScan scan;
  ASSERT_TRUE(scan.error.empty() && sqed::ScanGameProject(dir.path().string(), scan)) << scan.error;
  EXPECT_EQ(scan.root, dir.path().string());
  EXPECT_EQ(scan.requestsPath, dir / "sq_sound_requests.json");
  // Only one of the two ".xcodeproj" folders is named: the first one reached.
  EXPECT_TRUE(scan.xcodeProject == "Game.xcodeproj" || scan.xcodeProject == "Other.xcodeproj") << scan.xcodeProject;

  // The corrupt bank is dropped; the others in ascending path order.
  ASSERT_EQ(scan.banks.size(), 3u);
  EXPECT_EQ(scan.banks[0].path, dir / "banks/a.sqb");
  EXPECT_EQ(scan.banks[1].path, dir / "banks/b.sqb");
  EXPECT_EQ(scan.banks[2].path, dir / "banks/rate0.sqb");

  std::vector<std::string> names;
  for (const auto& r : scan.requests) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"boom", "step", "dup", "zero_rate", "music_loop", "ui_click"}));

  struct Expect {
    const char* name;
    int bank;
    double lengthSec;
  };
  for (const Expect& e : {Expect{"boom", 0, 0.1}, Expect{"step", 0, 0.1}, Expect{"dup", 0, 0.1},
                          Expect{"zero_rate", 2, -1.0}, Expect{"music_loop", -1, -1.0}, Expect{"ui_click", -1, -1.0}}) {
    const auto* r = FindRequest(scan, e.name);
    ASSERT_NE(r, nullptr) << e.name;
    EXPECT_EQ(r->bankIndex, e.bank) << e.name;
    EXPECT_DOUBLE_EQ(r->lengthSec, e.lengthSec) << e.name;
    EXPECT_EQ(r->id, Sonorquill::Fnv1a32(e.name));
  }
  EXPECT_EQ(scan.bankedCount, 4);
  EXPECT_EQ(scan.pendingCount, 2);

  // Group members are never orphans; an unrequested event in two banks would
  // be listed once per bank.
  EXPECT_EQ(OrphanNames(scan), (std::vector<std::string>{"orphan_a", "orphan_b"}));

  ASSERT_EQ(scan.params.size(), 2u);
  EXPECT_EQ(scan.params[0].name, "speed");
  EXPECT_EQ(scan.params[0].desc, "run speed");
  EXPECT_EQ(scan.params[1].name, "depth");
  EXPECT_EQ(scan.params[1].desc, "");
}

// Fields of the wrong JSON type count as absent: their defaults apply.
TEST_F(ScanFixture, WrongFieldTypesTakeTheDefaults) {
  GameProjectScan scan;
  ASSERT_TRUE(sqed::ScanGameProject(dir.path().string(), scan));
  const auto* music = FindRequest(scan, "music_loop");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->length, "");
  EXPECT_EQ(music->desc, "");
  EXPECT_EQ(music->note, "");
  EXPECT_FALSE(music->loop);
  EXPECT_FALSE(music->stream);
  const auto* boom = FindRequest(scan, "boom");
  EXPECT_EQ(boom->desc, "explosion");
  EXPECT_EQ(boom->length, "1.5s");
  EXPECT_EQ(boom->note, "big");
  EXPECT_TRUE(boom->is3d);
  EXPECT_TRUE(FindRequest(scan, "dup")->stream);
}

TEST_F(ScanFixture, CodeReferencesAreUniqueFirstPlacesSortedByName) {
  GameProjectScan scan;
  ASSERT_TRUE(sqed::ScanGameProject(dir.path().string(), scan));
  // ui_click (requested), code_only_1, code_a, code_only_2, both; nothing
  // from the skipped folders or the .txt file.
  EXPECT_EQ(scan.codeEventCount, 5);
  std::vector<std::string> names;
  for (const auto& ref : scan.codeOnly) names.push_back(ref.name);
  EXPECT_EQ(names, (std::vector<std::string>{"both", "code_a", "code_only_1", "code_only_2"}));

  std::map<std::string, sqed::GameCodeRef> byName;
  for (const auto& ref : scan.codeOnly) byName[ref.name] = ref;
  EXPECT_EQ(byName["both"].file, "Sources/Legacy.m");
  EXPECT_EQ(byName["both"].line, 3);
  EXPECT_EQ(byName["code_only_1"].file, "Sources/Game.swift");
  EXPECT_EQ(byName["code_only_1"].line, 3);
  EXPECT_EQ(byName["code_only_2"].file, "Sources/Game.kt");
  EXPECT_EQ(byName["code_only_2"].line, 2);
  // code_a is used three times in two files: its place is its first line in
  // whichever of the two files the directory listing gives first.
  std::string first;
  for (const auto& e : fs::directory_iterator(dir.path() / "Sources")) {
    const std::string f = e.path().filename().string();
    if (f == "Game.swift" || f == "Game.kt") {
      first = f;
      break;
    }
  }
  EXPECT_EQ(byName["code_a"].file, "Sources/" + first);
  EXPECT_EQ(byName["code_a"].line, first == "Game.swift" ? 4 : 3);
}

TEST(GameProjectScan, FailuresCarryTheRootInTheirMessage) {
  StringTempFolder dir;
  GameProjectScan scan;
  const std::string missing = dir / "missing";
  EXPECT_FALSE(sqed::ScanGameProject(missing, scan));
  EXPECT_EQ(scan.error, "not a directory: " + missing);
  EXPECT_EQ(scan.root, missing);

  WriteText(dir / "file.txt", "x");
  EXPECT_FALSE(sqed::ScanGameProject(dir / "file.txt", scan));
  EXPECT_EQ(scan.error, "not a directory: " + (dir / "file.txt"));

  // Sources alone are not a project; their references are not computed.
  WriteText(dir / "A.swift", "SQEvent_x\n");
  EXPECT_FALSE(sqed::ScanGameProject(dir.path().string(), scan));
  EXPECT_EQ(scan.error, "no .sqb and no sq_sound_requests.json under: " + dir.path().string());
  EXPECT_EQ(scan.codeEventCount, 0);
  EXPECT_TRUE(scan.codeOnly.empty());
}

// Sheets that count as absent, and one that holds only requests.
TEST(GameProjectScan, SheetWithoutARequestsArrayIsAbsent) {
  struct Case {
    const char* text;
    bool ok;
    size_t requests;
    size_t params;
  };
  const Case cases[] = {
      {R"({"requests": {"name": "a"}, "params": [{"name": "p"}]})", false, 0, 0},
      {R"({"requests": "a"})", false, 0, 0},
      {R"([{"name": "a"}])", false, 0, 0},
      {R"({"requests": [{"name": "a"}], // comment
         "params": []})", false, 0, 0},
      {"{\"requests\": [{\"name\": \"\xff\xfe\"}]}", false, 0, 0},  // not UTF-8
      {R"({"requests": [{"name": "a"}, {"name": "a"}], "params": {"name": "p"}})", true, 2, 0},
  };
  for (const Case& c : cases) {
    StringTempFolder dir;
    WriteText(dir / "sq_sound_requests.json", c.text);
    GameProjectScan scan;
    EXPECT_EQ(sqed::ScanGameProject(dir.path().string(), scan), c.ok) << c.text;
    EXPECT_EQ(scan.requests.size(), c.requests) << c.text;
    EXPECT_EQ(scan.params.size(), c.params) << c.text;
    if (c.ok) {
      EXPECT_EQ(scan.requestsPath, dir / "sq_sound_requests.json");
      EXPECT_EQ(scan.pendingCount, 2);
      EXPECT_TRUE(scan.orphans.empty());
    } else {
      EXPECT_TRUE(scan.requestsPath.empty());
    }
  }
}

TEST(GameProjectScan, SheetsAtEqualDepthFirstReachedWins) {
  StringTempFolder dir;
  WriteText(dir / "x/sq_sound_requests.json", R"({"requests": [{"name": "from_x"}]})");
  WriteText(dir / "y/sq_sound_requests.json", R"({"requests": [{"name": "from_y"}]})");
  GameProjectScan scan;
  ASSERT_TRUE(sqed::ScanGameProject(dir.path().string(), scan));
  std::string first;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    first = e.path().filename().string();
    break;
  }
  ASSERT_EQ(scan.requests.size(), 1u);
  EXPECT_EQ(scan.requests[0].name, "from_" + first);
}

// Large sources are read in pieces that end at line ends: names next to a
// piece's edge and line numbers far into the file are still exact.
TEST(GameProjectScan, LargeSourcesKeepExactNamesAndLines) {
  StringTempFolder dir;
  WriteText(dir / "sq_sound_requests.json", R"({"requests": [{"name": "r"}]})");
  std::string text;
  int line = 1;
  std::vector<std::pair<std::string, int>> expected;
  while (text.size() < (size_t{13} << 20)) {
    const std::string name = "n" + std::to_string(line);
    if (line % 997 == 0) {
      text += "  engine.postEvent( \"" + name + "\" )\n";
      expected.emplace_back(name, line);
    } else {
      text += "    let value" + std::to_string(line) + " = compute(input, 0.25) // Event handling\n";
    }
    ++line;
  }
  // One name that straddles each 4 MiB boundary, and one on the last line
  // without a line end.
  for (size_t edge : {size_t{4} << 20, size_t{8} << 20, size_t{12} << 20}) {
    const size_t lineStart = text.rfind('\n', edge) + 1;
    const std::string name = "edge" + std::to_string(edge >> 20);
    text.insert(lineStart, "SQEvent_" + name + " ");
    expected.emplace_back(name, 1 + static_cast<int>(std::count(text.begin(), text.begin() + lineStart, '\n')));
  }
  text += "SQEvent_last";
  expected.emplace_back("last", line);
  WriteText(dir / "Big.swift", text);

  GameProjectScan scan;
  ASSERT_TRUE(sqed::ScanGameProject(dir.path().string(), scan));
  std::map<std::string, int> lines;
  for (const auto& ref : scan.codeOnly) lines[ref.name] = ref.line;
  EXPECT_EQ(lines.size(), expected.size());
  for (const auto& [name, at] : expected) EXPECT_EQ(lines[name], at) << name;
}

TEST(GameProjectScan, BanksOnlyListsEveryNonMemberAsOrphan) {
  StringTempFolder dir;
  WriteTone(dir / "a.wav", 480);
  BuildTestBank({{"events",
                  {{{"name", "one"}, {"file", "a.wav"}}, {{"name", "grp"}, {"files", {"a.wav", "a.wav"}}}}}},
                dir.path(), dir / "game/main.sqb");
  WriteText(dir / "game/X.swift", "SQEvent_one\n");
  GameProjectScan scan;
  ASSERT_TRUE(sqed::ScanGameProject((dir.path() / "game").string(), scan));
  EXPECT_TRUE(scan.requests.empty());
  EXPECT_TRUE(scan.requestsPath.empty());
  EXPECT_EQ(OrphanNames(scan), (std::vector<std::string>{"one", "grp"}));
  ASSERT_EQ(scan.codeOnly.size(), 1u);
  EXPECT_EQ(scan.codeOnly[0].file, "X.swift");
}

// Nothing in a project may block, loop or crash the scan.
TEST(GameProjectScan, HostileProjectContentIsHarmless) {
  StringTempFolder dir;
  const fs::path root = dir.path() / "game";
  WriteTone(dir / "a.wav", 480);
  BuildTestBank({{"events", {{{"name", "g"}, {"files", {"a.wav", "a.wav"}}}, {{"name", "e"}, {"file", "a.wav"}}}}},
                dir.path(), (root / "a.sqb").string());
  // The group claims far more members than a record holds.
  const std::string bank = (root / "a.sqb").string();
  const uint64_t variation = ReadU64At(bank, Sonorquill::kSqbSectionWordOffset[1]);
  ASSERT_NE(variation, 0u);
  PatchU32(bank, variation + Sonorquill::kSqbSectionHeadSize + 8, 0xFFFFFFFFu);

  WriteText((root / "sq_sound_requests.json").string(), R"({"requests": [{"name": "e"}]})");
  // FIFOs and a device named like a bank and a source.
  fs::create_directories(root / "sub");
  ASSERT_EQ(::mkfifo((root / "fifo.sqb").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "Fifo.swift").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "Zero.kt");
  fs::create_symlink("/dev/zero", root / "zero.sqb");
  // A folder link that loops back to the root.
  fs::create_directory_symlink(root, root / "sub/loop");
  // An identifier of 100,000 characters (std::regex overflows its stack on it).
  WriteText((root / "Long.swift").string(), "x = SQEvent_" + std::string(100000, 'a') + "\npostEvent(\"" +
                                                std::string(100000, 'b') + "\")\n");

  // A huge file without line ends (sparse: it takes no disk space).
  {
    std::ofstream((root / "Huge.kt").string()) << "SQEvent_";
    fs::resize_file(root / "Huge.kt", uint64_t{8} << 30);
  }

  GameProjectScan scan;
  ASSERT_TRUE(sqed::ScanGameProject(root.string(), scan)) << scan.error;
  ASSERT_EQ(scan.banks.size(), 1u);
  EXPECT_EQ(scan.requests.size(), 1u);
  EXPECT_EQ(scan.bankedCount, 1);
  EXPECT_EQ(scan.codeEventCount, 2);
  ASSERT_EQ(scan.codeOnly.size(), 2u);
  EXPECT_EQ(scan.codeOnly[0].name.size(), 100000u);
  EXPECT_EQ(scan.codeOnly[1].line, 2);

  // A sheet nested a million levels deep parses without recursion.
  StringTempFolder deep;
  WriteText(deep / "sq_sound_requests.json", R"({"requests": [{"name": "a", "desc": )" + std::string(1000000, '[') +
                                                  std::string(1000000, ']') + "}]}");
  ASSERT_TRUE(sqed::ScanGameProject(deep.path().string(), scan));
  EXPECT_EQ(scan.requests.at(0).desc, "");

  // A FIFO as the only (and shallowest) sheet: the project has no sheet.
  StringTempFolder other;
  ASSERT_EQ(::mkfifo((other / "sq_sound_requests.json").c_str(), 0600), 0);
  EXPECT_FALSE(sqed::ScanGameProject(other.path().string(), scan));
}

} // namespace
