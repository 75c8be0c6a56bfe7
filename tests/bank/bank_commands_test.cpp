// --diff-bank and --build-bank: exact lines, streams and exit statuses.
#include "bank/bank_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "bank/bank_builder.h"
#include "sonorquill/format/sqb_format.h"
#include "bank_test_util.h"
#include "library/asset_db.h"

#include <sqlite3.h>

namespace {

using nlohmann::json;
using sqtest::ReadFile;
using sqtest::ScratchDir;
using sqtest::WriteFile;
using sqtest::WriteTone;

// Captures what a command writes to its two streams.
struct Captured {
  int status = -1;
  std::string out, err;
};
template <typename Run>
Captured Capture(Run run) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Captured c;
  c.status = run(out, err);
  auto slurp = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
  };
  c.out = slurp(out);
  c.err = slurp(err);
  return c;
}

class BankCommands : public testing::Test {
 protected:
  std::string Build(const json& doc, const std::string& name) {
    std::string log;
    EXPECT_TRUE(sqbank::BuildBank(doc, dir.Path(), dir / name, log)) << log;
    return dir / name;
  }
  ScratchDir dir;
};

TEST_F(BankCommands, DiffOfABankWithItselfHasNoChanges) {
  WriteTone(dir / "a.wav", 100);
  const std::string bank = Build({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, "same.sqb");
  const Captured c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::DiffBanks(bank, bank, o, e); });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "diff: " + bank + " (v1, 1 events, 880 bytes)\n  ->  " + bank +
                       " (v1, 1 events, 880 bytes)\nsummary: +0 / -0 / ~0\n");
  EXPECT_EQ(c.err, "");
}

TEST_F(BankCommands, DiffListsAddedRemovedAndChangedEvents) {
  WriteTone(dir / "short.wav", 48000);
  WriteTone(dir / "long.wav", 96000);
  const std::string before = Build({{"events",
                                     {{{"name", "boom"}, {"file", "short.wav"}, {"bus", "sfx"}},
                                      {{"name", "gone"}, {"file", "short.wav"}},
                                      {{"name", "same"}, {"file", "short.wav"}}}}},
                                   "old.sqb");
  const std::string after =
      Build({{"events",
              {{{"name", "boom"}, {"file", "long.wav"}, {"compress", true}},
               {{"name", "same"}, {"file", "short.wav"}},
               {{"name", "fresh"}, {"file", "short.wav"}, {"rtpc", {{{"param", "p"}, {"points", {{0, 1}}}}}}},
               {{"name", "grp"}, {"files", {"short.wav", "short.wav"}}}}}},
            "new.sqb");
  const Captured c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::DiffBanks(before, after, o, e); });
  EXPECT_EQ(c.status, 0);
  EXPECT_NE(c.out.find("  ~ boom                                         frames 48000->96000 +qoa bus 'sfx'->''\n"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("  + fresh                                        48000 frames\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("  + grp                                          48000 frames  [container]\n"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("  - gone\n"), std::string::npos);
  EXPECT_NE(c.out.find("  ~ rtpc bindings: 0 -> 1\n"), std::string::npos);
  EXPECT_EQ(c.out.find("same"), std::string::npos);
  // fresh, grp__v0, grp__v1, grp; gone; boom.
  EXPECT_NE(c.out.find("summary: +4 / -1 / ~1\n"), std::string::npos) << c.out;
}

TEST_F(BankCommands, UnreadableBanksFailWithOneLine) {
  WriteTone(dir / "a.wav", 100);
  const std::string good = Build({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, "good.sqb");
  const auto bytes = ReadFile(good);
  std::mt19937 rng(11);
  std::vector<std::uint8_t> random(300);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  auto absurd = bytes;
  Sonorquill::WriteLe32(&absurd[16], 0xFFFFFFFFu);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"truncated", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 50)},
      {"random", random},
      {"absurd count", absurd},
      {"empty", {}},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    WriteFile(dir / "bad.sqb", content);
    for (int order = 0; order < 2; ++order) {
      const std::string a = order ? good : dir / "bad.sqb";
      const std::string b = order ? dir / "bad.sqb" : good;
      const Captured c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::DiffBanks(a, b, o, e); });
      EXPECT_EQ(c.status, 1);
      EXPECT_EQ(c.out, "");
      EXPECT_EQ(c.err, "cannot read banks\n");
    }
  }
}

TEST_F(BankCommands, BuildBankFromTheDatabase) {
  // No database file can be opened in a missing folder.
  const std::string badDb = dir / "missing/dir/x.db";
  Captured c = Capture([&](std::FILE* o, std::FILE* e) {
    return sqed::BuildBankFromDatabase(badDb, dir / "o.sqb", o, e);
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "cannot open asset db: " + badDb + "\n");

  // A database that does not exist is refused and not created.
  const std::string db = dir / "assets.db";
  c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(db, dir / "o.sqb", o, e); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "cannot open asset db: " + db + "\n");
  EXPECT_FALSE(std::filesystem::exists(db));

  // Another application's database is refused and left without our tables.
  const std::string foreign = dir / "notes.db";
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE notes (body TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  const auto foreignBytes = ReadFile(foreign);
  c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(foreign, dir / "o.sqb", o, e); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "cannot open asset db: " + foreign + "\n");
  EXPECT_EQ(ReadFile(foreign), foreignBytes);

  // An empty database has no project assets.
  {
    sqed::AssetDb create;
    ASSERT_TRUE(create.Open(db.c_str()));
  }
  c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(db, dir / "o.sqb", o, e); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "no project assets in " + db + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "o.sqb"));

  // Imported project assets build into a bank whose report is printed.
  WriteTone(dir / "zap.wav", 4800);
  WriteTone(dir / "amb.wav", 9600);
  {
    sqed::AssetDb assets;
    ASSERT_TRUE(assets.Open(db.c_str()));
    std::string error;
    double ms = 0;
    ASSERT_TRUE(assets.ImportFile(dir / "zap.wav", "sfx", sqed::ImportMode::Full, error, ms)) << error;
    ASSERT_TRUE(assets.ImportFile(dir / "amb.wav", "amb", sqed::ImportMode::Full, error, ms)) << error;
  }
  c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(db, dir / "o.sqb", o, e); });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out.rfind("wrote " + (dir / "o.sqb") + " (", 0), 0u) << c.out;
  EXPECT_NE(c.out.find("2 events @ 48000 Hz, v1)\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("  4800 frames\n"), std::string::npos) << c.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "o.sqb"));
}

}  // namespace
