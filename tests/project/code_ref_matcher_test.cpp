// The event-name matcher against std::regex running the two reference
// patterns, line by line, over generated text and real source files: both
// must find exactly the same names at the same places.
#include "project/code_ref_matcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// (line, kind, start column, name)
using Match = std::tuple<int, int, size_t, std::string>;

// The reference splits the text at '\n' before matching, so no regex match can span a line. Kind 0
// is the constant pattern and kind 1 the call pattern; each match's column is its position within
// its own line.
std::vector<Match> RegexMatches(const std::string& text) {
  static const std::regex kConstant("SQEvent_([A-Za-z0-9_]+)", std::regex::ECMAScript);
  static const std::regex kCall("(?:postEvent|postEvent3D|stopEvent)\\s*\\(\\s*\"([A-Za-z0-9_]+)\"",
                                std::regex::ECMAScript);
  std::vector<Match> out;
  size_t start = 0;
  int line = 1;
  // Using <= makes a text that ends in '\n' yield one more, empty line, and an empty text yields
  // one pass, just as the matcher's line numbering counts it.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string l = text.substr(start, end - start);
    int kind = 0;
    for (const std::regex* re : {&kConstant, &kCall}) {
      for (std::sregex_iterator it(l.begin(), l.end(), *re), stop; it != stop; ++it)
        out.emplace_back(line, kind, static_cast<size_t>(it->position(0)), (*it)[1].str());
      ++kind;
    }
    start = end + 1;
    ++line;
  }
  return out;
}

std::vector<Match> MatcherMatches(const std::string& text) {
  std::vector<Match> out;
  sqed::LineCounter lines(text);
  // lineStarts[n] is the offset of line n + 1, which turns the matcher's text offsets into the
  // same columns the regex reports.
  std::vector<size_t> lineStarts = {0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineStarts.push_back(i + 1);
  sqed::FindCodeRefs(text, [&](sqed::CodeRefKind kind, std::string_view name, size_t offset) {
    const int line = lines.LineAt(offset);
    out.emplace_back(line, static_cast<int>(kind), offset - lineStarts[static_cast<size_t>(line - 1)],
                     std::string(name));
  });
  // The regex reports a line's constants before its calls; the matcher goes
  // by position. Same matches, ordered alike for the comparison.
  std::stable_sort(out.begin(), out.end(), [](const Match& a, const Match& b) {
    // Sorting on (line, kind) only, stably, keeps the matcher's position order among matches of
    // the same kind on one line, as the regex iterator yields them.
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  return out;
}

TEST(CodeRefMatcher, HandPickedCases) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SQEvent_a SQEvent_ SQEvent_b_2", {"a", "b_2"}},
      {"SQEvent_aSQEvent_b", {"aSQEvent_b"}},
      {"postEvent(\"x\") postEvent3D ( \"y\" ) stopEvent(\t\"z\")", {"x", "y", "z"}},
      {"postEvent3D(\"a\") postEvent 3D(\"b\") postEvent(\"c d\")", {"a"}},
      {"postEvent(\"\") postEvent(\"a-b\") postEvent(x, \"a\") repostEvent(\"r\")", {"r"}},
      {"postEvent(\n\"a\")", {}},
      {"postEvent\r\v\f(\"a\") postEvent(\"SQEvent_b\")", {"b", "a", "SQEvent_b"}},  // constants first
      {"SQEvent_\xc3\xa9 SQEvent__", {"_"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const Match& m : MatcherMatches(c.text)) names.push_back(std::get<3>(m));
    std::vector<std::string> expected = c.names;
    EXPECT_EQ(names, expected) << c.text;
    EXPECT_EQ(MatcherMatches(c.text), RegexMatches(c.text)) << c.text;
  }
}

// Text built from the patterns' own pieces, so near-misses are common.
std::string GeneratedText(std::mt19937& rng, size_t pieces) {
  // The double quote is listed twice, so quotes come up twice as often as the other pieces.
  static const std::vector<std::string> kPieces = {
      "SQEvent_", "SQEvent", "SQ", "Event", "Event_", "post", "stop", "postEvent", "postEvent3D", "stopEvent",
      "3D", "3", "D", "(", ")", "\"", "\"", " ", "  ", "\t", "\r", "\v", "\f", "\n", "_", "a", "Zz9", "x_y",
      ",", ";", ".", "\xc3\xa9", "\x85", "\x00", "\xa0", std::string(1, '\0'), "e", "vent", "P"};
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (size_t i = 0; i < pieces; ++i) text += kPieces[pick(rng)];
  return text;
}

TEST(CodeRefMatcher, SameMatchesAsRegexOnGeneratedText) {
  // A fixed seed keeps every round's text the same from run to run; rounds vary from 10 to 99
  // pieces.
  std::mt19937 rng(20261216);
  size_t matches = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = GeneratedText(rng, 10 + round % 90);
    const std::vector<Match> expected = RegexMatches(text);
    ASSERT_EQ(MatcherMatches(text), expected) << "round " << round;
    matches += expected.size();
  }
  EXPECT_GT(matches, 1000u);  // the generator hits the patterns often
}

TEST(CodeRefMatcher, SameMatchesAsRegexOnRealSources) {
  // SQ_SOURCE_DIR is supplied at build time. Files are read in binary mode so '\r' and other bytes
  // reach both matchers unchanged; "editor/templates" lies under "editor" too, so its files are
  // compared twice.
  const fs::path root(SQ_SOURCE_DIR);
  size_t files = 0, matches = 0;
  for (const char* dir : {"editor/templates", "kit", "project", "editor", "tests/project"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::vector<Match> expected = RegexMatches(text);
      EXPECT_EQ(MatcherMatches(text), expected) << entry.path();
      ++files;
      matches += expected.size();
    }
  }
  EXPECT_GT(files, 20u);
  EXPECT_GT(matches, 10u);  // the kit's templates post events
}

TEST(CodeRefMatcher, LineCounterCountsAcrossCalls) {
  const std::string text = "a\nb\n\nc";
  sqed::LineCounter lines(text);
  EXPECT_EQ(lines.LineAt(0), 1);
  EXPECT_EQ(lines.LineAt(2), 2);
  EXPECT_EQ(lines.LineAt(5), 4);
  EXPECT_EQ(lines.LineAt(100), 4);
}

} // namespace
