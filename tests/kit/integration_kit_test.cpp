// Integration kit writer: the generated files, escaping of names in string
// literals, the Android templates and the result message of each situation.
#include "kit/integration_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Reads a whole file in binary. A file that cannot be opened reads as an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each search restarts one byte after the last match, so overlapping matches count: Count("aaa",
// "aa") is 2.
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Builds an asset whose only set field is name; every other field keeps its default.
sqed::Asset Named(const std::string& name) {
  sqed::Asset a;
  a.name = name;
  return a;
}

// Undoes the Objective-C / Kotlin escapes the writer uses, to prove the value is the name.
std::string Unescape(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out.push_back(body[i]);
      continue;
    }
    const char c = body[++i];
    if (c == 'n') out.push_back('\n');
    else if (c == 't') out.push_back('\t');
    else if (c == 'r') out.push_back('\r');
    else if (c == 'b') out.push_back('\b');
    else if (c == 'u') {
      out.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else if (c >= '0' && c <= '7') {
      out.push_back(static_cast<char>(std::stoi(body.substr(i, 3), nullptr, 8)));
      i += 2;
    } else {
      out.push_back(c);  // \\ \" \$ \?
    }
  }
  return out;
}

// Each test gets a temporary root named after the test and the process id, so tests and runs do
// not share folders. out and templates are paths under that root; a test creates them only when it
// needs them.
class IntegrationKit : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("sq_kit_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                        "_" + std::to_string(::getpid()));
    // Clearing the root first removes leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(root);
    fs::create_directories(root);
    out = (root / "kit").string();
    templates = (root / "templates").string();
  }
  void TearDown() override { fs::remove_all(root); }
  // Copies the shipped Android templates, so these tests see the real Kotlin and JNI files rather
  // than the stub files of MessageAndSuffixesFollowTheSituation.
  void CopyRealTemplates() {
    fs::create_directories(fs::path(templates));
    fs::copy(fs::path(SQ_SOURCE_DIR) / "editor/templates/android", fs::path(templates) / "android",
             fs::copy_options::recursive);
  }
  fs::path root;
  std::string out, templates;
};

// The expected results show that '-' and ' ' become '_', that a leading digit gets a '_' prefix as
// in "_3d_hit", and that the empty name stays empty.
TEST(KitIdentifier, MapsEveryOtherByteToUnderscore) {
  EXPECT_EQ(sqed::kit::ToIdentifier("3d hit"), "_3d_hit");
  EXPECT_EQ(sqed::kit::ToIdentifier("a-b"), "a_b");
  EXPECT_EQ(sqed::kit::ToIdentifier("a_b"), "a_b");
  EXPECT_EQ(sqed::kit::ToIdentifier("\xE9\x9F\xB3"), "___");  // one '_' per UTF-8 byte
  EXPECT_EQ(sqed::kit::ToIdentifier(""), "");
  EXPECT_EQ(sqed::kit::ToIdentifier("Play_Test9"), "Play_Test9");
}

// Names that map to one identifier get distinct constants (a suffix from the
// name's hash, then a counter), each keeping its exact name as the value; a
// repeated name is written once.
TEST(KitIdentifier, CollidingNamesGetDistinctConstants) {
  // The list holds two repeats, "a-b" and "". Only the first of each is kept, and the rest keep
  // their first-seen order, which leaves six constants.
  std::vector<sqed::Asset> assets;
  for (const char* n : {"a-b", "a_b_1ba46871", "a_b", "\xC3\xA9", "\xC3\xBC", "a-b", "", ""})
    assets.push_back(Named(n));
  const auto constants = sqed::kit::EventConstants(assets);
  // "a-b" claims a_b first. "a_b" then collides, and its hashed form is already taken by the
  // literal name earlier in the list, so it gets the counter. Both two-byte names map to "__": the
  // first keeps it and the second gets a hash suffix.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a_b", "a-b"},
      {"a_b_1ba46871", "a_b_1ba46871"},
      {"a_b_1ba46871_2", "a_b"},  // its hashed form was taken already
      {"__", "\xC3\xA9"},
      {"___119dd44a", "\xC3\xBC"},
      {"", ""},
  };
  ASSERT_EQ(constants.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(constants[i].identifier, expected[i].first) << i;
    EXPECT_EQ(constants[i].name, expected[i].second) << i;
  }
}

TEST_F(IntegrationKit, CollidingNamesAreDeclaredOnceEachInEveryFile) {
  CopyRealTemplates();
  std::string message;
  ASSERT_TRUE(sqed::WriteIntegrationKit({Named("a-b"), Named("a_b"), Named("a-b")}, out, "", templates, message));
  const std::string h = Slurp(fs::path(out) / "SonorquillFacade.h");
  const std::string m = Slurp(fs::path(out) / "SonorquillFacade.mm");
  const std::string kt = Slurp(fs::path(out) / "android" / "SQAudio.kt");
  EXPECT_EQ(Count(h, "NSString * const SQEvent_a_b;\n"), 1u);
  EXPECT_EQ(Count(h, "NSString * const SQEvent_a_b_1ba46871;\n"), 1u);
  EXPECT_EQ(Count(m, "NSString * const SQEvent_a_b = @\"a-b\";\n"), 1u);
  EXPECT_EQ(Count(m, "NSString * const SQEvent_a_b_1ba46871 = @\"a_b\";\n"), 1u);
  EXPECT_EQ(Count(kt, "val SQEvent_a_b = \"a-b\"\n"), 1u);
  EXPECT_EQ(Count(kt, "val SQEvent_a_b_1ba46871 = \"a_b\"\n"), 1u);
  // Two mentions of SQEvent_ in the .mm means the two definitions are the only places the file
  // names either constant.
  EXPECT_EQ(Count(m, "SQEvent_"), 2u);
}

// Method lines are counted with line-anchored patterns: a line starting with "+ (" and a type
// name, ending in ';' in the header or " {" in the .mm. The bank path given does not exist, and
// the write still succeeds.
TEST_F(IntegrationKit, HeaderAndImplementationHoldFifteenMethodsAndOneConstantPerAsset) {
  CopyRealTemplates();
  const std::vector<sqed::Asset> assets = {Named("Play_Jump"), Named("3d hit"), Named("amb")};
  std::string message;
  ASSERT_TRUE(sqed::WriteIntegrationKit(assets, out, (root / "none.sqb").string(), templates, message));
  const std::string h = Slurp(fs::path(out) / "SonorquillFacade.h");
  const std::string m = Slurp(fs::path(out) / "SonorquillFacade.mm");
  const std::string readme = Slurp(fs::path(out) / "README_integration.md");
  const std::regex method(R"(^\+ \([A-Za-z0-9_]+\)[^\n]*;$)", std::regex::multiline);
  EXPECT_EQ(std::distance(std::sregex_iterator(h.begin(), h.end(), method), std::sregex_iterator()), 15);
  const std::regex body(R"(^\+ \([A-Za-z0-9_]+\)[^\n]* \{$)", std::regex::multiline);
  EXPECT_EQ(std::distance(std::sregex_iterator(m.begin(), m.end(), body), std::sregex_iterator()), 15);
  EXPECT_EQ(Count(h, "FOUNDATION_EXPORT NSString * const SQEvent_"), 3u);
  EXPECT_NE(h.find("FOUNDATION_EXPORT NSString * const SQEvent__3d_hit;\n"), std::string::npos);
  EXPECT_NE(h.find("#import <Foundation/Foundation.h>"), std::string::npos);
  EXPECT_NE(h.find("\nNS_ASSUME_NONNULL_END\n"), std::string::npos);
  EXPECT_NE(m.find("NSString * const SQEvent__3d_hit = @\"3d hit\";\n"), std::string::npos);
  // rfind from position 0 can only match at the start, so this checks that the .mm begins with
  // exactly this preamble.
  EXPECT_EQ(m.rfind("// Generated by Sonorquill Editor. Compiled as Objective-C++ (.mm).\n#import \"SonorquillFacade.h\"\n\n"
                    "#include <sonorquill/sonorquill.h>\n\nusing namespace Sonorquill;\n\n\n",
                    0),
            0u);
  EXPECT_NE(readme.find("SQEvent_Play_Jump"), std::string::npos);
  EXPECT_NE(readme.find("\"Danger\""), std::string::npos);
}

TEST_F(IntegrationKit, NamesWithQuotesBackslashesAndDollarsStayExactLiterals) {
  CopyRealTemplates();
  const std::string nasty = "a\"b\\c$d${x}\n\"; system(\"rm\");//?\?=";
  std::string message;
  ASSERT_TRUE(sqed::WriteIntegrationKit({Named(nasty)}, out, "", templates, message));
  const std::string id = sqed::kit::ToIdentifier(nasty);

  const std::string m = Slurp(fs::path(out) / "SonorquillFacade.mm");
  const std::string objcPrefix = "NSString * const SQEvent_" + id + " = @\"";
  const std::size_t at = m.find(objcPrefix);
  ASSERT_NE(at, std::string::npos);
  const std::size_t start = at + objcPrefix.size();
  const std::size_t end = m.find("\";\n", start);
  const std::string objcBody = m.substr(start, end - start);
  EXPECT_EQ(objcBody.find('\n'), std::string::npos);
  // The pattern matches a quote preceded by an even number of backslashes, which would end the
  // literal early.
  EXPECT_EQ(std::regex_search(objcBody, std::regex(R"((^|[^\\])(\\\\)*")")), false) << objcBody;  // no bare quote
  EXPECT_EQ(Unescape(objcBody), nasty);

  const std::string kt = Slurp(fs::path(out) / "android" / "SQAudio.kt");
  const std::string ktPrefix = "val SQEvent_" + id + " = \"";
  const std::size_t k = kt.find(ktPrefix);
  ASSERT_NE(k, std::string::npos);
  const std::size_t kStart = k + ktPrefix.size();
  const std::string ktBody = kt.substr(kStart, kt.find("\"\n", kStart) - kStart);
  EXPECT_EQ(ktBody.find('\n'), std::string::npos);
  EXPECT_EQ(std::regex_search(ktBody, std::regex(R"((^|[^\\])(\\\\)*[$"])")), false) << ktBody;
  EXPECT_EQ(Unescape(ktBody), nasty);
}

// The placeholder line is replaced by one val per asset, in order. The other three Android files
// are copied byte for byte.
TEST_F(IntegrationKit, KotlinConstantsReplaceThePlaceholder) {
  CopyRealTemplates();
  std::string message;
  ASSERT_TRUE(sqed::WriteIntegrationKit({Named("jump"), Named("land")}, out, "", templates, message));
  const std::string kt = Slurp(fs::path(out) / "android" / "SQAudio.kt");
  EXPECT_EQ(kt.find("//__SQ_EVENT_CONSTANTS__"), std::string::npos);
  EXPECT_NE(kt.find("val SQEvent_jump = \"jump\"\nval SQEvent_land = \"land\"\n"), std::string::npos);
  for (const char* file : {"sonorquill_jni.cpp", "CMakeLists.txt", "README_android.md"})
    EXPECT_EQ(Slurp(fs::path(out) / "android" / file), Slurp(fs::path(templates) / "android" / file)) << file;
}

// Each case rebuilds the templates folder with stub files and checks the whole message. Its suffix
// says whether Android was written and whether a bank was copied. An empty or missing Kotlin
// template counts as Android missing. A template without the placeholder still counts as present.
TEST_F(IntegrationKit, MessageAndSuffixesFollowTheSituation) {
  const std::string bank = (root / "bank.sqb").string();
  std::ofstream(bank) << "SQB0";
  struct Case {
    const char* what;
    bool templatesPresent;
    const char* kotlin;  // null: no Kotlin template file
    bool withBank;
    bool ok;
    std::string suffix;
  };
  const Case cases[] = {
      {"all present", true, "object SQAudio {\n//__SQ_EVENT_CONSTANTS__ trailing\n}\n", true, true,
       " (iOS + Android) incl. sq_bank_export.sqb"},
      {"no android folder", false, nullptr, true, true, " (iOS only; android templates missing) incl. sq_bank_export.sqb"},
      {"empty Kotlin template", true, "", false, true, " (iOS only; android templates missing) - build the .sqb first!"},
      {"no placeholder", true, "object SQAudio {}\n", false, true, " (iOS + Android) - build the .sqb first!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "templates");
    fs::remove_all(fs::path(out));
    if (c.templatesPresent) {
      const fs::path android = fs::path(templates) / "android";
      fs::create_directories(android);
      if (c.kotlin) std::ofstream(android / "SQAudio.kt") << c.kotlin;
      for (const char* file : {"sonorquill_jni.cpp", "CMakeLists.txt", "README_android.md"})
        std::ofstream(android / file) << file;
    }
    std::string message;
    EXPECT_EQ(sqed::WriteIntegrationKit({Named("e")}, out, c.withBank ? bank : "", templates, message), c.ok);
    EXPECT_EQ(message, "integration kit written to " + out + c.suffix);
    // Only the first case has text after the placeholder on its line. That text, " trailing", must
    // follow directly after the inserted constants.
    if (c.kotlin && std::string(c.kotlin).find("trailing") != std::string::npos) {
      EXPECT_NE(Slurp(fs::path(out) / "android" / "SQAudio.kt").find("val SQEvent_e = \"e\"\n trailing"),
                std::string::npos);
    }
  }
  EXPECT_EQ(Slurp(fs::path(out) / "sq_bank_export.sqb"), "");  // last case: no bank copied
}

// Here no templates folder exists, and the write still succeeds. With no assets, the header
// declares no constant, and the README still shows the example name SQEvent_Play_Test.
TEST_F(IntegrationKit, EmptyListAndUnwritableFolder) {
  std::string message;
  ASSERT_TRUE(sqed::WriteIntegrationKit({}, out, "", templates, message));
  EXPECT_EQ(Count(Slurp(fs::path(out) / "SonorquillFacade.h"), "SQEvent_"), 0u);
  EXPECT_NE(Slurp(fs::path(out) / "README_integration.md").find("SQEvent_Play_Test"), std::string::npos);
  // Writing twice overwrites.
  ASSERT_TRUE(sqed::WriteIntegrationKit({Named("x")}, out, "", templates, message));
  EXPECT_EQ(Count(Slurp(fs::path(out) / "SonorquillFacade.h"), "SQEvent_x;"), 1u);

  // A regular file sits where a folder must be created, so the write fails. The message then names
  // the target path.
  const std::string blocked = (root / "file_not_dir").string();
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(sqed::WriteIntegrationKit({Named("x")}, blocked + "/kit", "", templates, message));
  EXPECT_EQ(message, "integration kit write failed: " + blocked + "/kit");
}

}  // namespace
