// Bank description document: variation names, grouping and ordering, the
// conditional keys, duck rules from the setting, and the JSON export.
#include "bank/bank_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bank_test_util.h"
#include "library/asset_db.h"

namespace {

using nlohmann::json;
using sqtest::StringTempFolder;

// A name is a variation when it ends in "__v" and one or two digits with a non-empty base. It
// splits at the last such suffix, so x__v1__v2 gives base x__v1 and index 2. Three digits, a
// letter after the v or the digits, no digits, an empty base or no suffix are all refused.
TEST(ParseVariationName, SplitsOnlyOneOrTwoTrailingDigits) {
  struct Case {
    const char* name;
    bool ok;
    const char* base;
    int index;
  };
  const Case cases[] = {{"step__v3", true, "step", 3},  {"a__v10", true, "a", 10},   {"x__v1__v2", true, "x__v1", 2},
                        {"step__v123", false, "", 0},   {"step__vx", false, "", 0}, {"__v1", false, "", 0},
                        {"step__v", false, "", 0},      {"step", false, "", 0},     {"a__v1b", false, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset so a success can be seen to overwrite both outputs; on refusal they are not checked.
    std::string base = "unchanged";
    int index = -1;
    EXPECT_EQ(sqed::ParseVariationName(c.name, base, index), c.ok);
    if (c.ok) {
      EXPECT_EQ(base, c.base);
      EXPECT_EQ(index, c.index);
    }
  }
}

// Every test opens a fresh database in its own temporary folder before it runs.
class BankDescription : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db.Open((dir / "assets.db").c_str())); }
  // Builds an asset in memory only; the fields a test does not set keep their defaults.
  static sqed::Asset Make(const std::string& name, const std::string& path) {
    sqed::Asset a;
    a.id = 0;  // not in the database: no chain, no curves
    a.name = name;
    a.path = path;
    return a;
  }
  StringTempFolder dir;
  sqed::AssetDb db;
};

// a__v2, a__v10 and a__v1 become one event named a. It sits where the first member appears in the
// input, and its files are in numeric order 1, 2, 10 rather than text order. Bus, variation and
// priority come from a__v1, the lowest index, so a__v2's bus "other" is dropped. The library row
// makes no event, which leaves three.
TEST_F(BankDescription, GroupsVariationsByNumberAtTheFirstMember) {
  std::vector<sqed::Asset> assets = {Make("a__v2", "/s/a2.wav"), Make("solo", "/s/solo.wav"),
                                     Make("a__v10", "/s/a10.wav"), Make("a__v1", "/s/a1.wav"),
                                     Make("hit__v1", "/s/hit1.wav"), Make("lib", "/s/lib.wav")};
  assets[0].bus = "other";
  assets[3].bus = "sfx";  // lowest index: its keys win
  assets[3].variation = "roundrobin";
  assets[3].priority = 0;
  assets[5].library = true;
  const json doc = sqed::BuildBankJsonObject(db, assets);
  // Without a duck_rules setting the document has no duck key.
  EXPECT_EQ(doc["sampleRate"], 48000);
  EXPECT_FALSE(doc.contains("duck"));
  const json& events = doc["events"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["name"], "a");
  EXPECT_EQ(events[0]["files"], json({"/s/a1.wav", "/s/a2.wav", "/s/a10.wav"}));
  EXPECT_EQ(events[0]["variation"], "roundrobin");
  EXPECT_EQ(events[0]["bus"], "sfx");
  EXPECT_EQ(events[0]["priority"], 0);
  EXPECT_FALSE(events[0].contains("file"));
  // A plain event with default fields carries only name, file and looping false.
  EXPECT_EQ(events[1], json({{"name", "solo"}, {"file", "/s/solo.wav"}, {"looping", false}}));
  EXPECT_EQ(events[2]["name"], "hit__v1");  // a lone member stays a plain event
  EXPECT_EQ(events[2]["file"], "/s/hit1.wav");
}

TEST_F(BankDescription, WritesEachKeyOnlyUnderItsCondition) {
  sqed::Asset a = Make("e", "/s/e.wav");
  a.looping = true;
  a.loopStartMs = 12.5;
  a.stateGroup = "g";  // no value: no state keys
  a.streaming = true;
  a.compressed = true;
  a.priority = 50;
  // Looping adds loopStartMs; streaming and compress appear only when true. No priority key is
  // written for 50, while the grouping test sees priority 0 written.
  const json doc = sqed::BuildBankJsonObject(db, {a});
  EXPECT_EQ(doc["events"][0], json({{"name", "e"},
                                    {"file", "/s/e.wav"},
                                    {"looping", true},
                                    {"loopStartMs", 12.5},
                                    {"streaming", true},
                                    {"compress", true}}));
  // Once the state value is set, both state keys are written; clearing streaming and compressed
  // removes their keys.
  a.stateValue = "v";
  a.streaming = a.compressed = false;
  const json doc2 = sqed::BuildBankJsonObject(db, {a});
  EXPECT_EQ(doc2["events"][0]["stateGroup"], "g");
  EXPECT_EQ(doc2["events"][0]["stateValue"], "v");
  EXPECT_FALSE(doc2["events"][0].contains("streaming"));
}

// Chain and curves are read per asset id from the database, and the duck rules from the duck_rules
// setting. Text that is not JSON, is empty, or is not an array adds no key.
TEST_F(BankDescription, ChainCurvesAndDuckRulesComeFromTheDatabase) {
  sqtest::WriteTone(dir / "x.wav", 480);
  std::string error;
  double ms = 0;
  ASSERT_TRUE(db.ImportFile(dir / "x.wav", "c", sqed::ImportMode::Full, error, ms)) << error;
  std::vector<sqed::Asset> rows = db.Search("", sqed::AssetFilter::Project, ms);
  ASSERT_EQ(rows.size(), 1u);
  const std::int64_t id = rows[0].id;

  struct Case {
    const char* chain;
    const char* rtpc;
    bool hasChain;
    bool hasRtpc;
  };
  const Case cases[] = {
      {R"([{"type":"gain","db":-3.0}])", R"([{"param":"speed","points":[[0,1]]}])", true, true},
      {R"({"type":"gain"})", "[]", false, false},  // an object is not a chain; an empty array adds nothing
      {"not json", "{", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    ASSERT_TRUE(db.SetChain(id, c.chain));
    ASSERT_TRUE(db.SetRtpc(id, c.rtpc));
    // rows come from Search and carry the real id, so the database is consulted; Make's id 0 is
    // never looked up.
    const json event = sqed::BuildBankJsonObject(db, rows)["events"][0];
    EXPECT_EQ(event.contains("chain"), c.hasChain);
    EXPECT_EQ(event.contains("rtpc"), c.hasRtpc);
    if (c.hasChain) {
      EXPECT_EQ(event["chain"], json::parse(c.chain));
    }
  }
  // An empty rule array gives no duck key, the same as no setting.
  ASSERT_TRUE(db.SetSetting("duck_rules", "[]"));
  EXPECT_FALSE(sqed::BuildBankJsonObject(db, rows).contains("duck"));
  ASSERT_TRUE(db.SetSetting("duck_rules", R"([{"source":"vo","target":"music","db":-9}])"));
  EXPECT_EQ(sqed::BuildBankJsonObject(db, rows)["duck"][0]["target"], "music");
}

// File paths are written relative to the folder of the JSON file: out/bank.json refers to
// audio/e.wav as ../audio/e.wav. The file is the document dumped with an indent of 2 plus a final
// line feed.
TEST_F(BankDescription, ExportWritesRelativePathsAndTheMessage) {
  std::filesystem::create_directories(dir.path() / "out");
  std::vector<sqed::Asset> assets = {Make("e", (dir.path() / "audio/e.wav").string()),
                                     Make("v__v1", (dir.path() / "audio/v1.wav").string()),
                                     Make("v__v2", (dir.path() / "audio/v2.wav").string()),
                                     Make("lib", "/x/lib.wav")};
  assets[3].library = true;
  const std::string path = dir / "out/bank.json";
  std::string message;
  ASSERT_TRUE(sqed::ExportBankJson(db, assets, path, message));
  // Two events written (e, and the group v); the library row makes none.
  EXPECT_EQ(message, "exported 2 events to " + path + " (build the bank with Build Bank or --build-bank)");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const json doc = json::parse(text.str());
  EXPECT_EQ(doc["events"][0]["file"], "../audio/e.wav");
  EXPECT_EQ(doc["events"][1]["files"], json({"../audio/v1.wav", "../audio/v2.wav"}));
  EXPECT_EQ(text.str(), doc.dump(2) + "\n");

  // A destination in a missing folder fails with a message naming the path.
  const std::string bad = dir / "missing/folder/bank.json";
  EXPECT_FALSE(sqed::ExportBankJson(db, assets, bad, message));
  EXPECT_EQ(message, "export failed: " + bad);
}

}  // namespace
