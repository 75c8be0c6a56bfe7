// The --scan-project report: exact lines for a fixture project, the failure
// line, and names that try to forge report lines.
#include "project/scan_report.h"

#include "project_test_util.h"

#include <cstdio>

namespace {

using sqtest::BuildTestBank;
using sqtest::StringTempFolder;
using sqtest::WriteText;
using sqtest::WriteTone;

std::string Report(const std::string& dir, int& status) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  status = sqed::WriteScanReport(dir, out);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(ScanReport, PrintsTheExactReport) {
  StringTempFolder dir;
  WriteTone(dir / "a.wav", 24000);
  BuildTestBank({{"events", {{{"name", "boom"}, {"file", "a.wav"}}, {{"name", "spare"}, {"file", "a.wav"}}}}},
                dir.path(), dir / "game/Audio/main.sqb");
  WriteText(dir / "game/sq_sound_requests.json",
            R"({"requests": [{"name": "boom"}, {"name": "music_title_loop"}]})");
  WriteText(dir / "game/App.xcodeproj/project.pbxproj", "");
  WriteText(dir / "game/Src/A.swift", "\n  Sonorquill.postEvent(\"boom\")\n  x(SQEvent_ui_back)\n");
  const std::string root = dir / "game";
  int status = -1;
  EXPECT_EQ(Report(root, status),
            "scan-project: " + root + "\n"
            "  xcodeproj: App.xcodeproj\n"
            "  bank: " + root + "/Audio/main.sqb (2 events @ 48000 Hz, v1)\n"
            "  requests: 2 (1 in bank, 1 pending, 1 orphans)\n"
            "    boom                                         in-bank\n"
            "    music_title_loop                             PENDING\n"
            "  code: 2 event(s) referenced, 1 missing from the request sheet\n"
            "    ui_back                                      NOT-IN-REQUESTS (Src/A.swift:3)\n");
  EXPECT_EQ(status, 0);
}

TEST(ScanReport, FailureLineAndStatus) {
  StringTempFolder dir;
  int status = -1;
  EXPECT_EQ(Report(dir / "none", status), "scan-project: FAIL (not a directory: " + (dir / "none") + ")\n");
  EXPECT_EQ(status, 1);
}

// A sheet with a trailing comma is reported with its path and the line of the
// fault, whether the scan fails (no bank) or stands on its banks.
TEST(ScanReport, BrokenSheetIsReportedWithItsLine) {
  struct Case {
    bool withBank;
    const char* expected;  // the report line that names the fault
    int status;
  };
  for (const Case& c : {Case{false, "scan-project: FAIL (", 1}, Case{true, "  request sheet: FAIL (", 0}}) {
    StringTempFolder dir;
    const std::string root = dir / "game";
    WriteText(dir / "game/sq_sound_requests.json", "{\"requests\": [\n  {\"name\": \"boom\"},\n]}\n");
    if (c.withBank) {
      WriteTone(dir / "a.wav", 4800);
      BuildTestBank({{"events", {{{"name", "boom"}, {"file", "a.wav"}}}}}, dir.path(), dir / "game/main.sqb");
    }
    int status = -1;
    const std::string report = Report(root, status);
    const std::string line = std::string(c.expected) + "cannot read the request sheet " + root +
                             "/sq_sound_requests.json: parse error at line 3, column 1: ";
    EXPECT_NE(report.find(line), std::string::npos) << report;
    EXPECT_EQ(report.find("no .sqb"), std::string::npos) << report;
    EXPECT_EQ(status, c.status);
  }
}

TEST(ScanReport, ControlCharactersInNamesAreEscaped) {
  StringTempFolder dir;
  WriteText(dir / "sq_sound_requests.json",
            R"J({"requests": [{"name": "a\n  requests: 99 (99 in bank, 0 pending, 0 orphans)"},
                              {"name": "\u001b[2Jb\\c\u009b"}]})J");
  int status = -1;
  const std::string report = Report(dir.path().string(), status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(report.find("    a\\x0A  requests: 99"), std::string::npos) << report;
  EXPECT_NE(report.find("    \\x1B[2Jb\\\\c\\xC2\\x9B"), std::string::npos) << report;
  EXPECT_EQ(report.find("\n  requests: 99"), std::string::npos) << report;
  EXPECT_EQ(report.find('\x1b'), std::string::npos);
}

// The bidirectional controls can make a terminal show a name (and the rest
// of its line) in another order: each is escaped byte by byte; the letters
// of right-to-left scripts and other marks stay as they are.
TEST(ScanReport, BidirectionalControlsAreEscaped) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"a\xE2\x80\xAE" "cba", "a\\xE2\\x80\\xAEcba"},       // U+202E
      {"\xE2\x80\xAA" "x", "\\xE2\\x80\\xAAx"},              // U+202A
      {"\xE2\x80\xAD" "x", "\\xE2\\x80\\xADx"},              // U+202D
      {"\xE2\x81\xA6" "x\xE2\x81\xA9", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},  // U+2066, U+2069
      {"\xE2\x80\x8E\xE2\x80\x8F", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},      // U+200E, U+200F
      {"\xD8\x9C" "x", "\\xD8\\x9Cx"},                       // U+061C
      {"\xE2\x80\x94\xE2\x81\xA5\xE2\x80\xAF", "\xE2\x80\x94\xE2\x81\xA5\xE2\x80\xAF"},  // neighbours stay
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},          // Hebrew letters stay
  };
  for (const Case& c : cases) EXPECT_EQ(sqed::EscapeForReport(c.text), c.shown) << c.shown;

  StringTempFolder dir;
  WriteText(dir / "sq_sound_requests.json", "{\"requests\": [{\"name\": \"evil\\u202Etxt.exe\"}]}");
  int status = -1;
  const std::string report = Report(dir.path().string(), status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(report.find("    evil\\xE2\\x80\\xAEtxt.exe"), std::string::npos) << report;
  EXPECT_EQ(report.find("\xE2\x80\xAE"), std::string::npos);
}

} // namespace
