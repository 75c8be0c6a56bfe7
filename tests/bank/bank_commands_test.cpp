// --diff-bank and --build-bank: exact lines, streams and exit statuses.
#include "bank/bank_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "bank/bank_builder.h"
#include "sonorquill/format/sqb_format.h"
#include "bank_test_util.h"
#include "library/asset_db.h"
#include "tests/fifo_unblocker.h"

#include <sqlite3.h>

namespace {

using nlohmann::json;
using sqtest::ReadFile;
using sqtest::StringTempFolder;
using sqtest::WriteFile;
using sqtest::WriteTone;

// Captures what a command writes to its two streams.
struct Captured {
  // Stays -1 only until the command under test returns; the commands here return 0 on success and
  // 1 on refusal or failure.
  int status = -1;
  std::string out, err;
};
// Hands the command two anonymous temporary files in place of its real streams, then reads each
// one back after the command has returned. The whole output is therefore complete, and tests can
// compare it byte for byte. The files are closed inside slurp, and std::tmpfile files are removed
// on close.
template <typename Run>
Captured Capture(Run run) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Captured c;
  c.status = run(out, err);
  // The command leaves each file positioned after its last write. std::rewind seeks back to the
  // start, which also lets the update stream switch from writing to reading before fread.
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

// Each test gets its own temporary folder. Build writes a bank from a JSON description into that
// folder and returns its path. Tests write tones into the folder and name them by bare file name,
// so the folder passed to BuildBank is where those names are found.
class BankCommands : public testing::Test {
 protected:
  // EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT macros cannot be used in a function
  // that returns a value. The builder's log is printed when the build fails.
  std::string Build(const json& doc, const std::string& name) {
    std::string log;
    EXPECT_TRUE(sqbank::BuildBank(doc, dir.path(), dir / name, log)) << log;
    return dir / name;
  }
  StringTempFolder dir;
};

// Diffing a bank against itself prints the two header lines with identical version, event count
// and size, and then a summary of zeros.
TEST_F(BankCommands, DiffOfABankWithItselfHasNoChanges) {
  WriteTone(dir / "a.wav", 100);
  const std::string bank = Build({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, "same.sqb");
  const Captured c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::DiffBanks(bank, bank, o, e); });
  EXPECT_EQ(c.status, 0);
  // Each header gives the path, the format version, the event count and the file size; the second
  // bank follows on a line starting with "  ->  ".
  EXPECT_EQ(c.out, "diff: " + bank + " (v1, 1 events, 880 bytes)\n  ->  " + bank +
                       " (v1, 1 events, 880 bytes)\nsummary: +0 / -0 / ~0\n");
  EXPECT_EQ(c.err, "");
}

// The old bank has boom, gone and same. The new bank changes boom, keeps same, drops gone, and
// adds fresh plus the container grp. Every kind of change therefore appears once.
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
  // long.wav has twice the frames of short.wav, so boom goes 48000->96000. Turning compress on
  // shows as +qoa. The bus goes from 'sfx' to '' because the new description gives no bus. Names
  // are padded to a fixed column.
  EXPECT_NE(c.out.find("  ~ boom                                         frames 48000->96000 +qoa bus 'sfx'->''\n"),
            std::string::npos)
      << c.out;
  // An added event line gives its frame count; fresh's curve binding is reported on a separate
  // line.
  EXPECT_NE(c.out.find("  + fresh                                        48000 frames\n"), std::string::npos) << c.out;
  // An event built from "files" is marked as a container; the 48000 frames are short.wav's.
  EXPECT_NE(c.out.find("  + grp                                          48000 frames  [container]\n"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("  - gone\n"), std::string::npos);
  // The count of rtpc bindings is compared across the two banks as a whole, not per event.
  EXPECT_NE(c.out.find("  ~ rtpc bindings: 0 -> 1\n"), std::string::npos);
  // An unchanged event is not printed at all, so its name never appears.
  EXPECT_EQ(c.out.find("same"), std::string::npos);
  // fresh, grp__v0, grp__v1, grp; gone; boom.
  EXPECT_NE(c.out.find("summary: +4 / -1 / ~1\n"), std::string::npos) << c.out;
}

// Four unreadable inputs, each tried as the first and as the second bank. Every combination must
// give status 1, print nothing on stdout, and print the same single line on stderr.
TEST_F(BankCommands, UnreadableBanksFailWithOneLine) {
  WriteTone(dir / "a.wav", 100);
  const std::string good = Build({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, "good.sqb");
  const auto bytes = ReadFile(good);
  // A fixed seed keeps the 300 random bytes the same on every run.
  std::mt19937 rng(11);
  std::vector<std::uint8_t> random(300);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  auto absurd = bytes;
  // Replaces the four bytes at offset 16 of a valid bank with the largest 32-bit value and keeps
  // everything else. The reader must therefore reject a file that is otherwise whole.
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
    // order 0 puts the bad file first and order 1 puts it second, so each side of the diff is
    // checked.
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

// A FIFO named like a bank is refused at once, in either position, and so is
// a folder; the reader behind the diff (and the project scan) never waits.
TEST_F(BankCommands, DiffRefusesWhatIsNotARegularFileWithoutBlocking) {
  WriteTone(dir / "a.wav", 100);
  const std::string good = Build({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, "good.sqb");
  sqtest::FifoUnblocker fifo(dir / "x.sqb");
  ASSERT_TRUE(fifo.Ok());
  std::filesystem::create_directory(dir / "folder.sqb");
  // Runs the FIFO and the folder through the same two orders.
  for (const std::string& odd : {fifo.Path(), dir / "folder.sqb"}) {
    for (int order = 0; order < 2; ++order) {
      Captured c;
      // Opening a FIFO for reading waits for a writer, so a reader that tried would stall. The
      // two-second bound on the timed call catches that.
      const double seconds = sqtest::FifoUnblocker::Seconds([&] {
        c = Capture([&](std::FILE* o, std::FILE* e) {
          return order ? sqed::DiffBanks(good, odd, o, e) : sqed::DiffBanks(odd, good, o, e);
        });
      });
      EXPECT_LT(seconds, 2.0) << odd;
      EXPECT_EQ(c.status, 1) << odd;
      EXPECT_EQ(c.err, "cannot read banks\n") << odd;
    }
  }
}

// One database path is taken through successive states: missing folder, missing file, foreign
// database, empty database, then imported assets. The missing-file case has to come before
// AssetDb::Open creates the file.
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
  // Opening for the command must not create the database as a side effect.
  EXPECT_FALSE(std::filesystem::exists(db));

  // Another application's database is refused and left without our tables.
  const std::string foreign = dir / "notes.db";
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE notes (body TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  // The foreign file's bytes are kept so the refusal can be shown to leave it untouched.
  const auto foreignBytes = ReadFile(foreign);
  c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(foreign, dir / "o.sqb", o, e); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "cannot open asset db: " + foreign + "\n");
  EXPECT_EQ(ReadFile(foreign), foreignBytes);

  // An empty database has no project assets.
  {
    // The block ends this AssetDb's lifetime before the command opens the same file.
    sqed::AssetDb create;
    ASSERT_TRUE(create.Open(db.c_str()));
  }
  c = Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(db, dir / "o.sqb", o, e); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "no project assets in " + db + "\n");
  // A refused build leaves no output file behind.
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
  // rfind with a start position of 0 is a starts-with check on the report.
  EXPECT_EQ(c.out.rfind("wrote " + (dir / "o.sqb") + " (", 0), 0u) << c.out;
  EXPECT_NE(c.out.find("2 events @ 48000 Hz, v1)\n"), std::string::npos) << c.out;
  // zap.wav's 4800 frames appear as an indented line of the report.
  EXPECT_NE(c.out.find("  4800 frames\n"), std::string::npos) << c.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "o.sqb"));
}

// A stored text of 200,000 nested brackets (chain, curves, duck rules) is
// refused with the asset's name before it is parsed: copying such a value
// overflows the stack. Shallow texts still build.
TEST_F(BankCommands, BuildBankRefusesDeeplyNestedStoredTexts) {
  // 200,000 levels deep, far past the 32-level limit named in the messages.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Each case stores the deep text in one place. The duck rules are a setting rather than part of
  // an asset, so that store ignores the id and its message names no asset.
  const struct {
    const char* what;
    std::function<bool(sqed::AssetDb&, std::int64_t)> store;
    std::string message;
  } cases[] = {
      {"chain", [&](sqed::AssetDb& db, std::int64_t id) { return db.SetChain(id, deep); },
       "the chain of asset 'deep_one' is nested too deeply (more than 32 levels)\n"},
      {"curves", [&](sqed::AssetDb& db, std::int64_t id) { return db.SetRtpc(id, deep); },
       "the parameter curves of asset 'deep_one' are nested too deeply (more than 32 levels)\n"},
      {"duck rules", [&](sqed::AssetDb& db, std::int64_t) { return db.SetSetting("duck_rules", deep); },
       "the duck rules are nested too deeply (more than 32 levels)\n"},
  };
  WriteTone(dir / "deep_one.wav", 4800);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate database per case, so a deep text stored by one case cannot make a later case
    // fail.
    const std::string db = dir / (std::string(c.what) + ".db");
    {
      sqed::AssetDb assets;
      ASSERT_TRUE(assets.Open(db.c_str()));
      std::string error;
      double ms = 0;
      ASSERT_TRUE(assets.ImportFile(dir / "deep_one.wav", "sfx", sqed::ImportMode::Full, error, ms)) << error;
      // An empty query with the Project filter returns the one imported asset, whose id the store
      // needs.
      const auto rows = assets.Search("", sqed::AssetFilter::Project, ms);
      ASSERT_EQ(rows.size(), 1u);
      ASSERT_TRUE(c.store(assets, rows[0].id));
    }
    const Captured r =
        Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(db, dir / "deep.sqb", o, e); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir / "deep.sqb"));
  }
}

// --build-bank refuses an output that would destroy the user's files (the
// open database, any asset's audio file, an existing file that is not a
// bank), says why, and leaves it byte for byte; banks, empty and missing
// files may be written. A FIFO is refused without blocking.
TEST_F(BankCommands, BuildBankRefusesToOverwriteWhatIsNotABank) {
  // One asset is imported with Full and the other with FastScan. The expected messages show that
  // both audio files are protected, under their asset names.
  const std::string db = dir / "p.db";
  WriteTone(dir / "voice.wav", 4800);
  WriteTone(dir / "lib.wav", 4800);
  {
    sqed::AssetDb assets;
    ASSERT_TRUE(assets.Open(db.c_str()));
    std::string error;
    double ms = 0;
    ASSERT_TRUE(assets.ImportFile(dir / "voice.wav", "vo", sqed::ImportMode::Full, error, ms)) << error;
    ASSERT_TRUE(assets.ImportFile(dir / "lib.wav", "lib", sqed::ImportMode::FastScan, error, ms)) << error;
  }
  // A two-byte text file, not a bank.
  WriteFile(dir / "notes.txt", {'h', 'i'});
  WriteFile(dir / "empty.sqb", {});
  std::filesystem::create_directory(dir / "folder.sqb");
  sqtest::FifoUnblocker fifo(dir / "pipe.sqb");
  ASSERT_TRUE(fifo.Ok());
  // An earlier bank, to be rebuilt in place.
  const std::string bank = Build({{"events", {{{"name", "e"}, {"file", "voice.wav"}}}}}, "old.sqb");
  // The database through another spelling of its path.
  const std::string dbOtherSpelling = dir / "./sub/../p.db";
  std::filesystem::create_directory(dir / "sub");

  struct Case {
    std::string out;
    std::string error;  // "" when the build goes ahead
  };
  // The refused outputs are tried before the allowed ones, and every case builds from the same
  // database.
  const Case cases[] = {
      {db, "refusing to write the bank over the asset database: " + db},
      {dbOtherSpelling, "refusing to write the bank over the asset database: " + dbOtherSpelling},
      {dir / "voice.wav", "refusing to write the bank over the audio file of asset 'voice': " + (dir / "voice.wav")},
      {dir / "lib.wav", "refusing to write the bank over the audio file of asset 'lib': " + (dir / "lib.wav")},
      {dir / "notes.txt", "refusing to replace " + (dir / "notes.txt") + ": it is not a bank"},
      {dir / "folder.sqb", "refusing to replace " + (dir / "folder.sqb") + ": it is not a bank"},
      {fifo.Path(), "refusing to replace " + fifo.Path() + ": it is not a bank"},
      {bank, ""},
      {dir / "empty.sqb", ""},
      {dir / "new.sqb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // A FIFO and a folder are not regular files, so they are neither read before nor compared
    // after. Reading the FIFO here would block.
    const bool regular = std::filesystem::is_regular_file(c.out);
    const auto before = regular ? ReadFile(c.out) : std::vector<std::uint8_t>();
    Captured r;
    const double seconds = sqtest::FifoUnblocker::Seconds([&] {
      r = Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(db, c.out, o, e); });
    });
    EXPECT_LT(seconds, 2.0);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // A successful build leaves a file that starts with the four bytes SQB0 and has more after
      // them.
      EXPECT_EQ(ReadFile(c.out).size() > 4 && std::memcmp(ReadFile(c.out).data(), "SQB0", 4) == 0, true);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error + "\n");
      EXPECT_EQ(r.out, "");
      // Only regular files can be compared; they must match byte for byte.
      if (regular) EXPECT_TRUE(ReadFile(c.out) == before);
    }
  }
  // The database still opens with its rows.
  sqed::AssetDb assets;
  ASSERT_TRUE(assets.Open(db.c_str()));
  double ms = 0;
  EXPECT_EQ(assets.Search("", sqed::AssetFilter::All, ms).size(), 2u);
}

// Names with line feeds, terminal escapes, C1 controls or backslashes are
// printed escaped by both bank commands: no name can forge a report line.
TEST_F(BankCommands, NamesWithControlCharactersAreEscapedInReports) {
  // name is what is stored in the bank; shown is how both commands must print it.
  struct Case {
    std::string name;
    std::string shown;
  };
  // Control bytes are printed as \x and two upper-case hex digits, and a backslash is doubled. The
  // C1 control U+0085 is the UTF-8 pair C2 85, so each of its bytes is escaped.
  const Case cases[] = {
      {"evil\nsummary: +0 / -0 / ~0", "evil\\x0Asummary: +0 / -0 / ~0"},
      {"red\x1b[31m", "red\\x1B[31m"},
      {"tab\there", "tab\\x09here"},
      {"c1\xC2\x85", "c1\\xC2\\x85"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // ordinary UTF-8 stays as it is
  };
  WriteTone(dir / "a.wav", 100);
  json events = json::array();
  // Each name is also used as the event's bus.
  for (const Case& c : cases) events.push_back({{"name", c.name}, {"file", "a.wav"}, {"bus", c.name}});
  // Despite its name this bank holds one event, x. Diffing it against odd removes x and adds the
  // six odd names.
  const std::string empty = Build({{"events", {{{"name", "x"}, {"file", "a.wav"}}}}}, "empty.sqb");
  const std::string odd = Build({{"events", events}}, "odd.sqb");
  const Captured diff = Capture([&](std::FILE* o, std::FILE* e) { return sqed::DiffBanks(empty, odd, o, e); });
  const Captured back = Capture([&](std::FILE* o, std::FILE* e) { return sqed::DiffBanks(odd, empty, o, e); });
  ASSERT_EQ(diff.status, 0);
  // Header lines, one line per event, the summary: nothing more.
  EXPECT_EQ(std::count(diff.out.begin(), diff.out.end(), '\n'), 2 + 6 + 1 + 1) << diff.out;
  EXPECT_EQ(std::count(back.out.begin(), back.out.end(), '\n'), 2 + 6 + 1 + 1) << back.out;
  for (const Case& c : cases) {
    EXPECT_NE(diff.out.find("  + " + c.shown), std::string::npos) << c.shown << "\n" << diff.out;
    EXPECT_NE(back.out.find("  - " + c.shown + "\n"), std::string::npos) << c.shown << "\n" << back.out;
  }
  // No raw escape byte reaches the output, so no name can change the terminal's colours.
  EXPECT_EQ(diff.out.find('\x1b'), std::string::npos);

  // --build-bank prints the builder's report with the same escapes.
  const std::string db = dir / "names.db";
  {
    sqed::AssetDb assets;
    ASSERT_TRUE(assets.Open(db.c_str()));
    std::string error;
    double ms = 0;
    ASSERT_TRUE(assets.ImportFile(dir / "a.wav", "x", sqed::ImportMode::Full, error, ms)) << error;
    // Renames the only asset to the name that holds a line feed, so the builder's report must
    // escape it.
    ASSERT_TRUE(assets.RenameAsset(assets.Search("", sqed::AssetFilter::All, ms).at(0).id, cases[0].name));
  }
  const Captured build =
      Capture([&](std::FILE* o, std::FILE* e) { return sqed::BuildBankFromDatabase(db, dir / "n.sqb", o, e); });
  ASSERT_EQ(build.status, 0) << build.err;
  // The wrote line plus one event line: two line feeds. An unescaped name would add a third.
  EXPECT_EQ(std::count(build.out.begin(), build.out.end(), '\n'), 2) << build.out;
  EXPECT_NE(build.out.find("  " + cases[0].shown + "  100 frames\n"), std::string::npos) << build.out;
}

}  // namespace
