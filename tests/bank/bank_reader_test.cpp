// Editor-side bank reader: entries and sections of real banks, its limits, and
// damaged files (truncated, absurd counts and offsets, random bytes) that
// must be rejected or skipped without crashing or reading past the end.
#include "bank/game_bank.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "bank/bank_builder.h"
#include "sonorquill/format/sqb_format.h"
#include "bank_test_util.h"

namespace {

using nlohmann::json;
using sqtest::ReadFile;
using sqtest::StringTempFolder;
using sqtest::WriteFile;
using sqtest::WriteTone;
namespace fmt = Sonorquill;

// Fixture that gives each test its own temporary folder `dir`; WAV fixtures, built banks and
// damaged copies are all written inside it, and `dir / name` yields a path string there.
class BankReader : public testing::Test {
 protected:
  // A failed build is only a non-fatal expectation that carries the builder's log, so the path is
  // still returned and any read of it fails later in the test.
  std::string BuildBank(const json& doc, const std::string& name = "bank.sqb") {
    const std::string path = dir / name;
    std::string log;
    EXPECT_TRUE(sqbank::BuildBank(doc, dir.path(), path, log)) << log;
    return path;
  }
  // A bank that uses every section.
  std::string RichBank() {
    // Three tones of 120, 90 and 60 frames with seeds 1, 2 and 3, so every event's length and
    // samples differ.
    WriteTone(dir / "a.wav", 120, 48000, 1);
    WriteTone(dir / "b.wav", 90, 48000, 2);
    WriteTone(dir / "c.wav", 60, 48000, 3);
    // One duck rule, a three-file variation event with an RTPC binding, a compressed state-group
    // event with a loop start, and an event routed to bus "vo"; GroupEntriesAndTheirAudio reads
    // seven entries back from it.
    return BuildBank({{"duck", {{{"source", "vo"}, {"target", "music"}, {"db", -6.0206}}}},
                      {"events",
                       {{{"name", "step"}, {"files", {"a.wav", "b.wav", "c.wav"}},
                         {"rtpc", {{{"param", "speed"}, {"points", {{0, 1}}}}}}},
                        {{"name", "day"}, {"file", "b.wav"}, {"stateGroup", "tod"}, {"stateValue", "d"},
                         {"compress", true}, {"loopStartMs", 1}},
                        {{"name", "vo"}, {"file", "c.wav"}, {"bus", "vo"}}}}});
  }
  StringTempFolder dir;
};

TEST_F(BankReader, VersionOneBankHasOnlyPlainEntries) {
  WriteTone(dir / "a.wav", 100);
  const std::string path = BuildBank({{"events", {{{"name", "one"}, {"file", "a.wav"}}}}});
  sqed::GameBank bank;
  // Had ReadGameBank appended to its output, these three stale bindings would still be present at
  // the rtpc.empty() check below.
  bank.rtpc.resize(3);  // ReadGameBank starts from an empty bank
  ASSERT_TRUE(sqed::ReadGameBank(path, bank));
  EXPECT_EQ(bank.path, path);
  EXPECT_EQ(bank.version, 1u);
  ASSERT_EQ(bank.events.size(), 1u);
  EXPECT_EQ(bank.events[0].name, "one");
  // The frame count comes straight from the 100-frame tone.
  EXPECT_EQ(bank.events[0].frames, 100u);
  EXPECT_FALSE(bank.events[0].isMember);
  EXPECT_TRUE(bank.rtpc.empty());
  EXPECT_TRUE(bank.busByEvent.empty());
  EXPECT_TRUE(bank.stateByEvent.empty());
  EXPECT_TRUE(bank.duckRules.empty());
}

TEST_F(BankReader, GroupEntriesAndTheirAudio) {
  const std::string path = RichBank();
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(path, bank));
  // The first five entries are the three variation members, the state's event and "vo"; the two
  // entries after them are the group "step" and the state group "tod".
  ASSERT_EQ(bank.events.size(), 5u + 2u);
  const auto& group = bank.events[5];
  EXPECT_EQ(group.name, "step");
  // The group entry has no audio of its own: no data offset and no flags. It refers to the hash of
  // its first variation's name and reports that variation's length, a.wav's 120 frames.
  EXPECT_EQ(group.dataOffset, 0u);
  EXPECT_EQ(group.flags, 0u);
  EXPECT_EQ(group.firstMember, fmt::Fnv1a32("step__v0"));
  EXPECT_EQ(group.frames, 120u);
  int members = 0;
  for (std::size_t i = 0; i < 5; ++i) members += bank.events[i].isMember;
  EXPECT_EQ(members, 4);  // three variation members and the state's event

  std::vector<float> groupPcm, memberPcm;
  // Extracting the group must resolve through firstMember, so its PCM has to equal step__v0's PCM
  // exactly.
  ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, group, groupPcm));
  for (const auto& e : bank.events)
    if (e.name == "step__v0") {
      ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, e, memberPcm));
    }
  EXPECT_EQ(groupPcm, memberPcm);
  // 120 frames times 2 channels gives 240 samples.
  ASSERT_EQ(groupPcm.size(), 240u);
  // Sample 2 is the left channel of frame 1, and WriteTone with seed 1 gives 0.5 * sin(0.01 * 2 *
  // 1) = 0.5 * sin(0.02).
  EXPECT_NEAR(groupPcm[2], 0.5f * std::sin(0.02f), 1e-6);

  // The state group entry plays its first value's (QOA) event.
  const auto& state = bank.events[6];
  EXPECT_EQ(state.name, "tod");
  std::vector<float> statePcm;
  ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, state, statePcm));
  // b.wav has 90 stereo frames, so 180 samples come out of the compressed event.
  EXPECT_EQ(statePcm.size(), 180u);

  ASSERT_EQ(bank.duckRules.size(), 1u);
  // The rule is built from -6.0206 dB, and the 0.01 tolerance allows for the precision it is
  // stored with.
  EXPECT_NEAR(bank.duckRules[0].db, -6.02, 0.01);
  EXPECT_EQ(bank.busByEvent.at(fmt::Fnv1a32("vo")), "vo");
  ASSERT_EQ(bank.rtpc.size(), 1u);
  // The binding is keyed by the hash of the event name "step", not by the parameter name "speed".
  EXPECT_EQ(bank.rtpc[0].id, fmt::Fnv1a32("step"));
}

TEST_F(BankReader, BindingWithoutParameterNameIsNotListed) {
  WriteTone(dir / "a.wav", 100);
  const std::string path = BuildBank(
      {{"events", {{{"name", "e"}, {"file", "a.wav"}, {"rtpc", {{{"param", "p"}, {"points", {{0, 1}}}}}}}}}});
  auto bytes = ReadFile(path);
  // The 64-bit word at offset 40 is the RTPC section's offset. Zeroing the count four bytes into
  // it leaves the binding without a name, so the reader must drop the binding and still load the
  // event.
  const std::uint64_t rtpc = fmt::ReadLe64(&bytes[40]);
  fmt::WriteLe32(&bytes[rtpc + 4], 0);  // no parameter-name records
  WriteFile(path, bytes);
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(path, bank));
  EXPECT_TRUE(bank.rtpc.empty());
  EXPECT_EQ(bank.events.size(), 1u);
}

TEST_F(BankReader, RejectsBadHeadersAndEventTables) {
  WriteTone(dir / "a.wav", 100);
  const std::string path = BuildBank({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}});
  const auto good = ReadFile(path);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  // Each case overwrites one little-endian 32-bit word of a valid bank: the magic at 0, the
  // version at 4 and the event count at 16. 100001 is one above the 100000 events the large-table
  // test reads. 60000 is within that limit, but its table of 32-byte records would run past the
  // end of this small file.
  const Case cases[] = {{"magic", 0, 0x31425153}, {"version 0", 4, 0},        {"version 9", 4, 9},
                        {"event count 0", 16, 0}, {"event count 100001", 16, 100001},
                        {"event table past the end", 16, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so only one field is damaged at a time.
    auto bad = good;
    fmt::WriteLe32(&bad[c.at], c.value);
    WriteFile(path, bad);
    sqed::GameBank bank;
    EXPECT_FALSE(sqed::ReadGameBank(path, bank));
  }
  sqed::GameBank bank;
  // A path that does not exist must also return false rather than yield an empty bank.
  EXPECT_FALSE(sqed::ReadGameBank(dir / "missing.sqb", bank));
}

// Every prefix of a real bank and every word overwritten with absurd values:
// never a crash, never a read past the end (ASan checks that in the fuzz build).
TEST_F(BankReader, SurvivesTruncationAndAbsurdValues) {
  const std::string path = RichBank();
  const auto good = ReadFile(path);
  sqed::GameBank reference;
  ASSERT_TRUE(sqed::ReadGameBank(path, reference));
  // The 64-bit word at offset 32 is where the tables end; the truncation and overwrite loops stay
  // within that region.
  const std::uint64_t tablesEnd = fmt::ReadLe64(&good[32]);
  const std::string damaged = dir / "damaged.sqb";
  // Reads the damaged file and, on success, extracts the PCM of every event, ignoring the results.
  // Only the absence of crashes and of out-of-bounds reads is being checked here.
  auto exercise = [&](const std::vector<std::uint8_t>& bytes) {
    WriteFile(damaged, bytes);
    sqed::GameBank bank;
    const bool ok = sqed::ReadGameBank(damaged, bank);
    if (ok) {
      std::vector<float> pcm;
      for (const auto& e : bank.events) sqed::ExtractBankEventPcm(bank, e, pcm);
    }
    return ok;
  };
  // Prefixes grow in 5-byte steps up to 64 bytes past the end of the tables, and never up to the
  // whole file.
  for (std::size_t length = 0; length <= tablesEnd + 64 && length < good.size(); length += 5) {
    const bool ok = exercise(std::vector<std::uint8_t>(good.begin(), good.begin() + length));
    // Any prefix shorter than 88 + 5 * 32 bytes must be refused; longer prefixes may load or fail.
    if (length < 88 + 5 * 32) {
      EXPECT_FALSE(ok) << length;
    }
  }
  const std::uint32_t absurd[] = {0xFFFFFFFFu, 100001u, 1u};
  // Every aligned word from offset 4 up to the end of the tables is overwritten, while the magic
  // stays intact; a call with the value 1 then feeds, for example, a count or offset of 1 into
  // each field.
  for (std::size_t at = 4; at + 4 <= tablesEnd; at += 4)
    for (std::uint32_t v : absurd) {
      auto bytes = good;
      fmt::WriteLe32(&bytes[at], v);
      exercise(bytes);
    }
  // Random bytes after a valid magic and version.
  std::mt19937 rng(3);
  // A fixed seed keeps these 100 random files the same on every run.
  for (int round = 0; round < 100; ++round) {
    // The files are between 40 and 639 bytes long.
    std::vector<std::uint8_t> bytes(40 + rng() % 600);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::memcpy(bytes.data(), "SQB0", 4);
    // The version is kept in 1..8 and the event count in 1..4. Random files therefore pass the
    // header checks rejected above and reach the table parsing.
    fmt::WriteLe32(&bytes[4], 1 + rng() % 8);
    fmt::WriteLe32(&bytes[16], 1 + rng() % 4);
    exercise(bytes);
  }
}

// The largest tables the reader accepts, all naming one repeated identifier:
// reading must stay quick (the bound is loose; it guards against quadratic work).
TEST_F(BankReader, LargestTablesWithRepeatedIdsReadQuickly) {
  // This is the largest event count accepted; 100001 is refused in
  // RejectsBadHeadersAndEventTables.
  const std::uint32_t events = 100000;
  // An 80-byte header followed by one 32-byte record per event.
  std::vector<std::uint8_t> bytes(80 + std::size_t{events} * 32);
  std::memcpy(bytes.data(), "SQB0", 4);
  fmt::WriteLe32(&bytes[4], 7);
  fmt::WriteLe32(&bytes[8], 48000);
  fmt::WriteLe32(&bytes[12], 2);
  fmt::WriteLe32(&bytes[16], events);
  for (std::uint32_t i = 0; i < events; ++i)
    fmt::WriteSqbEvent(&bytes[80 + std::size_t{i} * 32], fmt::SqbEvent{42, 0, 16, 1, 0.0f, 0});
  // The names section starts right after the event table, and its offset goes in the header word
  // at 24.
  const std::uint64_t names = bytes.size();
  fmt::WriteLe64(&bytes[24], names);
  // Each name record is 8 bytes: a 32-bit id, a 16-bit length and the two characters.
  for (std::uint32_t i = 0; i < events; ++i) {  // "ab" 100000 times
    const std::size_t at = bytes.size();
    bytes.resize(at + 8);
    fmt::WriteLe32(&bytes[at], 42);
    fmt::WriteLe16(&bytes[at + 4], 2);
    bytes[at + 6] = 'a';
    bytes[at + 7] = 'b';
  }
  const std::uint64_t loops = bytes.size();
  // The loop section's offset goes at 72. It holds a 32-bit count at its start, and its 16-byte
  // records begin 8 bytes in.
  fmt::WriteLe64(&bytes[72], loops);
  bytes.resize(loops + 8 + std::size_t{events} * 16);
  fmt::WriteLe32(&bytes[loops], events);
  for (std::uint32_t i = 0; i < events; ++i)
    fmt::WriteSqbLoopPoint(&bytes[loops + 8 + std::size_t{i} * 16], fmt::SqbLoopPoint{42, 0, i});
  const std::uint64_t bus = bytes.size();
  fmt::WriteLe64(&bytes[56], bus);
  bytes.resize(bus + 8 + std::size_t{events} * 8);
  fmt::WriteLe32(&bytes[bus], events);
  // The bus section claims far more names than it holds; the read must still succeed and leave
  // busByEvent empty.
  fmt::WriteLe32(&bytes[bus + 4], 0xFFFFFFFFu);  // claims four billion bus names
  for (std::uint32_t i = 0; i < events; ++i)
    fmt::WriteSqbBusAssign(&bytes[bus + 8 + std::size_t{i} * 8], fmt::SqbBusAssign{42, 7});
  const std::string path = dir / "huge.sqb";
  WriteFile(path, bytes);

  // Only ReadGameBank is timed, not the building of the file.
  const auto start = std::chrono::steady_clock::now();
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(path, bank));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  ASSERT_EQ(bank.events.size(), events);
  // Every name record is for id 42, so every entry, the last one included, is named "ab".
  EXPECT_EQ(bank.events.back().name, "ab");
  // Every loop record is for id 42, so the final one, 99999, is the value that sticks.
  EXPECT_EQ(bank.events.front().loopStart, events - 1);  // the last record wins
  EXPECT_TRUE(bank.busByEvent.empty());
}

TEST_F(BankReader, ExtractRefusesDataPastTheEnd) {
  WriteTone(dir / "a.wav", 100);
  const std::string path = BuildBank({{"events", {{{"name", "e"}, {"file", "a.wav"}, {"compress", true}}}}});
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(path, bank));
  // The output starts non-empty; the final successful call proves the result replaces it, because
  // it holds exactly 200 samples.
  std::vector<float> pcm = {1.0f};
  auto event = bank.events[0];
  // 2^40 frames is far beyond what the 100-frame compressed event's data holds.
  event.frames = 1ull << 40;  // claims far more than the file holds
  EXPECT_FALSE(sqed::ExtractBankEventPcm(bank, event, pcm));
  event = bank.events[0];
  event.codec = 0;
  // With the codec field set to 0, a count this large could wrap a byte size computed from it in
  // 64 bits, and extraction must still refuse.
  event.frames = 1ull << 61;
  EXPECT_FALSE(sqed::ExtractBankEventPcm(bank, event, pcm));
  event = bank.events[0];
  event.codec = 7;
  // An unknown codec value is refused.
  EXPECT_FALSE(sqed::ExtractBankEventPcm(bank, event, pcm));
  // A default entry whose firstMember matches no event in the bank.
  sqed::GameBankEvent group;
  group.firstMember = 12345;
  EXPECT_FALSE(sqed::ExtractBankEventPcm(bank, group, pcm));
  ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, bank.events[0], pcm));
  // 100 stereo frames give 200 samples.
  EXPECT_EQ(pcm.size(), 200u);
}

}  // namespace
