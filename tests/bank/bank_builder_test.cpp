// Bank builder: byte layout, every rejection with its exact message, the
// lowest version, the report, thread-count independence, and no stray files.
#include "bank/bank_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bank/game_bank.h"
#include "sonorquill/format/sqb_format.h"
#include "bank_test_util.h"
#include "codec/qoa.h"
#include "tests/codec/qoa_npm.h"

namespace {

using nlohmann::json;
using sqtest::ReadFile;
using sqtest::StringTempFolder;
using sqtest::WriteTone;
namespace fmt = Sonorquill;

// Each test gets a fresh temporary folder holding three tones: a.wav and b.wav of 100 frames,
// long.wav of 4800 frames, all at 48000 Hz, so 4800 frames of long.wav are exactly 100 ms.
class BankBuilder : public testing::Test {
 protected:
  void SetUp() override {
    WriteTone(dir / "a.wav", 100, 48000, 1);
    WriteTone(dir / "b.wav", 100, 48000, 2);
    WriteTone(dir / "long.wav", 4800, 48000, 3);  // 100 ms
  }
  // Relative "file" entries resolve against the fixture folder, the bank goes to `out`, and `log`
  // receives either the report or the error line; `threads` is passed through unchanged in
  // BuildOptions.
  bool Build(const json& doc, std::string& log, unsigned threads = 0) {
    return sqbank::BuildBank(doc, dir.path(), out, log, sqbank::BuildOptions{threads});
  }
  StringTempFolder dir;
  // Every test writes the same path inside the temporary folder, so the checks for stray or
  // leftover files only need to scan that one folder.
  std::string out = dir / "out.sqb";
};

// Traces a whole version 1 bank: a 40-byte header, two 32-byte event records at 40 and 72, the
// name table at 104, and sample data from 128.
TEST_F(BankBuilder, TwoEventExampleHasTheDocumentedLayout) {
  const json doc = {{"events", {{{"name", "bb"}, {"file", "a.wav"}}, {{"name", "a"}, {"file", "b.wav"}}}}};
  std::string log;
  ASSERT_TRUE(Build(doc, log)) << log;
  const auto bytes = ReadFile(out);
  // 128 bytes of header, table and names, then two events of 100 frames × 2 channels × 4-byte
  // floats = 800 bytes each: 128 + 1600 = 1728.
  ASSERT_EQ(bytes.size(), 1728u);
  EXPECT_EQ(0, std::memcmp(bytes.data(), "SQB0", 4));
  EXPECT_EQ(fmt::ReadLe32(&bytes[4]), 1u);
  EXPECT_EQ(fmt::ReadLe32(&bytes[8]), 48000u);
  EXPECT_EQ(fmt::ReadLe32(&bytes[12]), 2u);
  EXPECT_EQ(fmt::ReadLe32(&bytes[16]), 2u);
  EXPECT_EQ(fmt::ReadLe32(&bytes[20]), 0u);
  // The name table starts right after the event table: 40 + 2 × 32 = 104.
  EXPECT_EQ(fmt::ReadLe64(&bytes[24]), 104u);
  // The names end at 119, so sample data starts at the next multiple of 16, which is 128.
  EXPECT_EQ(fmt::ReadLe64(&bytes[32]), 128u);
  const fmt::SqbEvent first = fmt::ReadSqbEvent(&bytes[40]);
  const fmt::SqbEvent second = fmt::ReadSqbEvent(&bytes[72]);
  EXPECT_EQ(first.id, fmt::Fnv1a32("bb"));
  EXPECT_EQ(second.id, fmt::Fnv1a32("a"));
  EXPECT_EQ(first.dataOffset, 128u);
  // The second event's data follows the first's 800 bytes directly: 128 + 800 = 928.
  EXPECT_EQ(second.dataOffset, 928u);
  EXPECT_EQ(first.frames, 100u);
  // Neither event sets a priority, so this is the default; the stored value sits in the byte above
  // the low flag byte, giving 51 × 256 = 13056.
  EXPECT_EQ(first.flags, 51u * 256);  // priority 50 stored as 51
  EXPECT_EQ(first.codec, 0u);
  // Name table: 8 + 7 bytes, then zero padding to 128.
  EXPECT_EQ(fmt::ReadLe32(&bytes[104]), first.id);
  // Each name entry is a 4-byte id, a 2-byte length and the raw characters, with no terminator:
  // "bb" takes 104..111.
  EXPECT_EQ(fmt::ReadLe16(&bytes[108]), 2u);
  EXPECT_EQ(std::string(bytes.begin() + 110, bytes.begin() + 112), "bb");
  // The second entry starts at 112, its length is at 116 and its single character is at 118, so
  // padding starts at 119.
  EXPECT_EQ(fmt::ReadLe16(&bytes[116]), 1u);
  for (int i = 119; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << i;
  // Sample data: a.wav's first samples as little-endian floats.
  std::vector<float> expected(200);
  for (int i = 0; i < 100; ++i) {
    expected[i * 2] = 0.5f * std::sin(0.02f * i);
  }
  // Byte 136 is 128 + 8, the first channel of frame 1, which corresponds to expected[2].
  EXPECT_NEAR(fmt::ReadLeF32(&bytes[128 + 8]), expected[2], 1e-6);
  // The report has one summary line, then one line per event in table order, with the id printed
  // by %x (lowercase, no leading zeros) and two spaces between fields.
  EXPECT_EQ(log,
            "wrote " + out + " (1728 bytes, 2 events @ 48000 Hz, v1)\n"
            "  0x" + [] { char t[16]; std::snprintf(t, 16, "%x", fmt::Fnv1a32("bb")); return std::string(t); }() +
            "  bb  100 frames\n"
            "  0x" + [] { char t[16]; std::snprintf(t, 16, "%x", fmt::Fnv1a32("a")); return std::string(t); }() +
            "  a  100 frames\n");
}

TEST_F(BankBuilder, RejectsBadDocumentsWithTheExactMessageAndWritesNothing) {
  const json good = {{"name", "e"}, {"file", "long.wav"}};
  // Merges the given keys into a valid event, so each failing case differs from a passing document
  // in just the named field.
  auto with = [&](const json& extra) {
    json e = good;
    e.update(extra);
    return e;
  };
  auto stateEvent = [&](const std::string& name, const std::string& group, const std::string& value) {
    return json{{"name", name}, {"file", "a.wav"}, {"stateGroup", group}, {"stateValue", value}};
  };
  // Each of these arrays holds nine entries, one past the limit of 8 that the messages name.
  json nineStates = json::array();
  for (int i = 0; i < 9; ++i) nineStates.push_back(stateEvent("s" + std::to_string(i), "g", "v" + std::to_string(i)));
  json nineFiles = json::array();
  for (int i = 0; i < 9; ++i) nineFiles.push_back("a.wav");
  json ninePoints = json::array();
  for (int i = 0; i < 9; ++i) ninePoints.push_back({i, 1});
  WriteTone(dir / "slow.wav", 100, 1, 4);  // 100 frames that claim 100 seconds
  // Formatted the same way as the collision message, so the exact text can be compared.
  char stepHex[16];
  std::snprintf(stepHex, sizeof stepHex, "%x", Sonorquill::Fnv1a32("step"));

  // `prefix` is used where the text after "bad event entry: " is detail from the JSON layer that
  // the test does not pin.
  struct Case {
    const char* what;
    json doc;
    std::string message;  // exact, or a prefix when `prefix`
    bool prefix = false;
  };
  // Some cases fix the order of checks: a bad "duck" is reported even with no "events" key, so
  // duck rules are validated first. A loopStartMs of 100.0 on the 100 ms long.wav equals the end
  // of the audio and is rejected.
  const Case cases[] = {
      {"no events", json::object(), "'events' must be a non-empty array"},
      {"empty events", {{"events", json::array()}}, "'events' must be a non-empty array"},
      {"events not an array", {{"events", 3}}, "'events' must be a non-empty array"},
      {"document not an object", json::array({good}), "'events' must be a non-empty array"},
      {"duck without target", {{"duck", {{{"source", "music"}}}}, {"events", {good}}},
       "duck rule needs source and target bus names"},
      {"duck not an object (before events)", {{"duck", {1}}}, "duck rule needs source and target bus names"},
      {"variation with one file", {{"events", {{{"name", "v"}, {"files", {"a.wav"}}}}}},
       "variation event 'v' needs 2..8 files"},
      {"variation with nine files", {{"events", {{{"name", "v"}, {"files", nineFiles}}}}},
       "variation event 'v' needs 2..8 files"},
      {"variation without name", {{"events", {{{"files", {"a.wav", "b.wav"}}}}}},
       "variation event '' needs 2..8 files"},
      {"priority -1", {{"events", {with({{"priority", -1}})}}}, "priority out of range (0-100) for event 'e'"},
      {"priority 101", {{"events", {with({{"priority", 101}})}}}, "priority out of range (0-100) for event 'e'"},
      {"state group only", {{"events", {with({{"stateGroup", "g"}})}}},
       "event 'e' needs both stateGroup and stateValue"},
      {"state value only", {{"events", {with({{"stateValue", "v"}})}}},
       "event 'e' needs both stateGroup and stateValue"},
      {"missing audio file", {{"events", {{{"name", "e"}, {"file", "nope.wav"}}}}},
       "failed to decode " + (dir.path() / "nope.wav").string()},
      {"absurd sample rate", {{"events", {{{"name", "e"}, {"file", "slow.wav"}}}}},
       "failed to decode " + (dir.path() / "slow.wav").string() + " (sample rate 1 Hz is outside 1000..768000 Hz)"},
      {"bad chain", {{"events", {with({{"chain", {{{"type", "bogus"}}}}})}}}, "bad chain for event 'e'"},
      {"loop start at the end", {{"events", {with({{"loopStartMs", 100.0}})}}},
       "loopStartMs beyond the audio for event 'e'"},
      {"no rtpc points",
       {{"events", {with({{"rtpc", {{{"param", "p"}, {"points", json::array()}}}}})}}},
       "rtpc points must be 1..8 [x,y] pairs (event 'e')"},
      {"nine rtpc points", {{"events", {with({{"rtpc", {{{"param", "p"}, {"points", ninePoints}}}}})}}},
       "rtpc points must be 1..8 [x,y] pairs (event 'e')"},
      {"rtpc point beyond float range",
       {{"events", {with({{"rtpc", {{{"param", "p"}, {"points", {{0, 1}, {1, 1e39}}}}}}})}}},
       "rtpc point 2 of parameter 'p' is not a finite number within float range (event 'e')"},
      {"rtpc point below float range",
       {{"events", {with({{"rtpc", {{{"param", "p"}, {"points", {{-3.5e38, 1}}}}}}})}}},
       "rtpc point 1 of parameter 'p' is not a finite number within float range (event 'e')"},
      {"nine values in a state group", {{"events", nineStates}}, "state group has more than 8 values"},
      {"duplicate state value",
       {{"events", {stateEvent("s1", "g", "v"), stateEvent("s2", "g", "v")}}},
       "duplicate state value in group for event 's2'"},
      {"same name twice", {{"events", {good, good}}}, "event id collision: 'e' vs 'e'"},
      {"state group named like an event",
       {{"events", {stateEvent("s1", "e", "v"), good}}}, "state group name collides with event 'e'"},
      {"event named like a variation group",
       {{"events", {{{"name", "step"}, {"file", "a.wav"}}, {{"name", "step"}, {"files", {"a.wav", "b.wav"}}}}}},
       std::string("event 'step' is both a single sound and the variation group 'step' (same id 0x") + stepHex +
           "): keep one of them"},
      {"state group named like a variation group",
       {{"events", {stateEvent("s1", "step", "v"), {{"name", "step"}, {"files", {"a.wav", "b.wav"}}}}}},
       "state group name collides with variation group 'step'"},
      {"missing name", {{"events", {{{"file", "a.wav"}}}}}, "bad event entry: ", true},
      {"missing file", {{"events", {{{"name", "e"}}}}}, "bad event entry: ", true},
      {"name not a string", {{"events", {{{"name", 5}, {"file", "a.wav"}}}}}, "bad event entry: ", true},
      {"looping not a boolean", {{"events", {with({{"looping", "yes"}})}}}, "bad event entry: ", true},
      {"event not an object", {{"events", {7}}}, "bad event entry: ", true},
      {"rtpc without param", {{"events", {with({{"rtpc", {{{"points", {{0, 1}}}}}}})}}}, "bad event entry: ", true},
      {"rtpc point not a pair", {{"events", {with({{"rtpc", {{{"param", "p"}, {"points", {{0}}}}}}})}}},
       "bad event entry: ", true},
      {"sample rate zero", {{"sampleRate", 0}, {"events", {good}}}, "'sampleRate' must be an integer from 1 to 16777215"},
      // The first failing event in document order is reported, whatever finishes first.
      {"first failure wins", {{"events", {with({{"priority", 200}}), {{"name", "x"}, {"file", "nope.wav"}}}}},
       "priority out of range (0-100) for event 'e'"},
  };
  // `log` starts with a line of its own, which shows that BuildBank appends to the log and adds
  // exactly one line on failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = "earlier\n";
    EXPECT_FALSE(Build(c.doc, log));
    if (c.prefix) {
      EXPECT_EQ(log.rfind("earlier\n" + c.message, 0), 0u) << log;
      // Two newlines means the earlier line plus a single-line message, even when the detail text
      // varies.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    } else {
      EXPECT_EQ(log, "earlier\n" + c.message + "\n");
    }
    // `out` is never built between cases, so any file here would have come from a failing build.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The inclusive edges 0 and 100 pass. A loop start of 99.99 ms on 4800 frames is 4799.52 frames,
// which lands inside the audio.
TEST_F(BankBuilder, PriorityBoundsAndLoopStartBoundaryPass) {
  const json doc = {{"events",
                     {{{"name", "p0"}, {"file", "a.wav"}, {"priority", 0}},
                      {{"name", "p100"}, {"file", "a.wav"}, {"priority", 100}},
                      {{"name", "loop"}, {"file", "long.wav"}, {"loopStartMs", 99.99}, {"looping", false}}}}};
  std::string log;
  ASSERT_TRUE(Build(doc, log)) << log;
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(out, bank));
  EXPECT_EQ(bank.version, 7u);  // the loop point
  for (const auto& e : bank.events) {
    if (e.name == "p0") {
      // Priority 0 is stored as 1 in the priority byte: 1 × 256 = 0x100.
      EXPECT_EQ(e.flags, 0x100u);
    }
    if (e.name == "p100") {
      EXPECT_EQ(e.flags, 101u * 256);
    }
    if (e.name == "loop") {
      // The looping flag is set although "looping" is false: a loop start alone marks the event as
      // looping here.
      EXPECT_EQ(e.flags, 51u * 256 | fmt::kSqbFlagLooping);
      // 99.99 ms × 48 frames per ms = 4799.52, kept as 4799, which is below the 4800-frame end.
      EXPECT_EQ(e.loopStart, 4799u);  // one frame before the end
    }
  }
  EXPECT_NE(log.find("  loop points: 1 event(s)\n"), std::string::npos);
  EXPECT_NE(log.find("  loop  4800 frames  [loop]\n"), std::string::npos) << log;
}

// Each feature raises the version. The cases run from 1 to 8, and both a loop point and a duck
// rule map to 7.
TEST_F(BankBuilder, WritesTheLowestVersionThatHoldsTheBank) {
  const json plain = {{"name", "e"}, {"file", "a.wav"}};
  auto with = [&](const json& extra) {
    json e = plain;
    e.update(extra);
    return e;
  };
  struct Case {
    const char* what;
    json doc;
    std::uint32_t version;
  };
  const json rtpc = {{{"param", "speed"}, {"points", {{0, 1}, {1, 2}}}}};
  const Case cases[] = {
      {"plain", {{"events", {plain}}}, 1},
      {"streamed", {{"events", {with({{"streaming", true}})}}}, 2},
      {"rtpc", {{"events", {with({{"rtpc", rtpc}})}}}, 3},
      {"qoa", {{"events", {with({{"compress", true}})}}}, 4},
      {"variation", {{"events", {{{"name", "v"}, {"files", {"a.wav", "b.wav"}}}}}}, 5},
      {"bus", {{"events", {with({{"bus", "sfx"}})}}}, 6},
      {"bus and loop point", {{"events", {with({{"bus", "sfx"}, {"loopStartMs", 1.0}})}}}, 7},
      {"duck", {{"duck", {{{"source", "a"}, {"target", "b"}}}}, {"events", {plain}}}, 7},
      {"state", {{"events", {with({{"stateGroup", "g"}, {"stateValue", "v"}})}}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    ASSERT_TRUE(Build(c.doc, log)) << log;
    const auto bytes = ReadFile(out);
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(fmt::ReadLe32(&bytes[4]), c.version);
    // The header grows with the version, so offsets are taken relative to the header size for that
    // version rather than to a fixed 40 bytes.
    const std::size_t headerSize = fmt::SqbHeaderSize(c.version);
    const std::uint32_t events = fmt::ReadLe32(&bytes[16]);
    EXPECT_EQ(fmt::ReadLe64(&bytes[24]), headerSize + 32u * events);  // names follow the event table
    // The data section and every event's data start on 16-byte boundaries, whatever the header and
    // name lengths are.
    EXPECT_EQ(fmt::ReadLe64(&bytes[32]) % 16, 0u);
    for (std::uint32_t i = 0; i < events; ++i)
      EXPECT_EQ(fmt::ReadSqbEvent(&bytes[headerSize + 32 * i]).dataOffset % 16, 0u);
    if (c.version == 4) {
      // A version 4 bank still carries the version 3 RTPC field, zeroed when no event uses it.
      EXPECT_EQ(fmt::ReadLe64(&bytes[40]), 0u);  // RTPC word present and 0
    }
    if (c.version == 8) {
      EXPECT_EQ(fmt::ReadLe64(&bytes[64]), 0u);  // no duck rules
      EXPECT_EQ(fmt::ReadLe64(&bytes[72]), 0u);  // no loop points
    }
  }
}

// c.wav is 300 frames, so the third variation member differs in length from the other two.
TEST_F(BankBuilder, EverySectionReadsBackFieldByField) {
  WriteTone(dir / "c.wav", 300, 48000, 4);
  const json doc = {
      {"sampleRate", 48000},
      {"duck", {{{"source", "dialog"}, {"target", "music"}, {"db", -6.0206}, {"attackMs", 50}, {"releaseMs", 300}}}},
      {"events",
       {{{"name", "x"},
         {"files", {"a.wav", "b.wav", "c.wav"}},
         {"variation", "roundrobin"},
         {"bus", "sfx"},
         {"rtpc", {{{"param", "speed"}, {"target", "pitch"}, {"points", {{0, 1}, {100, 2}}}}}}},
        {{"name", "amb_day"}, {"file", "long.wav"}, {"stateGroup", "time"}, {"stateValue", "day"},
         {"compress", true}, {"loopStartMs", 50}},
        {{"name", "amb_night"}, {"file", "long.wav"}, {"stateGroup", "time"}, {"stateValue", "night"},
         {"stateFadeMs", 250}, {"gainDb", -3.5}},
        {{"name", "dlg"}, {"file", "a.wav"}, {"bus", "dialog"}, {"streaming", true},
         {"rtpc", {{{"param", "distance"}, {"points", {{5, 0.5}}}}}}}}}};
  std::string log;
  ASSERT_TRUE(Build(doc, log)) << log;
  const auto bytes = ReadFile(out);
  EXPECT_EQ(fmt::ReadLe32(&bytes[4]), 8u);

  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(out, bank));
  EXPECT_EQ(bank.version, 8u);
  EXPECT_EQ(bank.sampleRate, 48000u);
  EXPECT_EQ(bank.channels, 2u);
  // 6 events, then the variation group entry, then the state group entry.
  ASSERT_EQ(bank.events.size(), 8u);
  // The sound events come sorted by ascending id, not in document order.
  for (std::size_t i = 1; i < 6; ++i) EXPECT_LT(bank.events[i - 1].id, bank.events[i].id);
  // A miss records a failure and returns a static empty event, so the remaining checks still run
  // instead of crashing.
  auto find = [&](const std::string& name) -> const sqed::GameBankEvent& {
    for (const auto& e : bank.events)
      if (e.name == name) return e;
    static sqed::GameBankEvent none;
    ADD_FAILURE() << "no event " << name;
    return none;
  };
  // Members are named after the group with "__v" plus their index, and each one carries the
  // group's bus.
  for (int i = 0; i < 3; ++i) {
    const auto& member = find("x__v" + std::to_string(i));
    EXPECT_TRUE(member.isMember);
    EXPECT_EQ(bank.busByEvent.at(member.id), "sfx");
  }
  EXPECT_EQ(find("x__v2").frames, 300u);
  // The group entry holds no samples of its own (offset 0). "roundrobin" reads back as mode 1, and
  // its frames are 100 although x__v2 has 300.
  const auto& group = bank.events[6];
  EXPECT_EQ(group.name, "x");
  EXPECT_EQ(group.dataOffset, 0u);
  EXPECT_EQ(group.mode, 1u);
  EXPECT_EQ(group.firstMember, fmt::Fnv1a32("x__v0"));
  EXPECT_EQ(group.frames, 100u);

  // The state group takes the name "time" and points to amb_day, the first of its events in the
  // document.
  const auto& state = bank.events[7];
  EXPECT_EQ(state.name, "time");
  EXPECT_EQ(state.firstMember, fmt::Fnv1a32("amb_day"));
  EXPECT_EQ(state.frames, 4800u);
  EXPECT_EQ(bank.stateByEvent.at(fmt::Fnv1a32("amb_night")), std::make_pair(std::string("time"), std::string("night")));
  EXPECT_TRUE(find("amb_day").isMember);

  const auto& day = find("amb_day");
  // "compress" selects codec 1, and loopStartMs 50 at 48000 Hz gives 50 × 48 = 2400 frames.
  EXPECT_EQ(day.codec, 1u);
  EXPECT_EQ(day.loopStart, 2400u);
  EXPECT_EQ(day.flags & 1u, 1u);
  EXPECT_EQ(find("dlg").flags & fmt::kSqbFlagStreamed, fmt::kSqbFlagStreamed);
  EXPECT_EQ(bank.busByEvent.at(fmt::Fnv1a32("dlg")), "dialog");

  // RTPC: only on the first member, owned by the group; then the plain event's.
  ASSERT_EQ(bank.rtpc.size(), 2u);
  // The variation's binding is stored under the group id "x". Target "pitch" reads back as 1, and
  // a binding with no target reads back as 0.
  EXPECT_EQ(bank.rtpc[0].id, fmt::Fnv1a32("x"));
  EXPECT_EQ(bank.rtpc[0].param, "speed");
  EXPECT_EQ(bank.rtpc[0].target, 1u);
  EXPECT_EQ(bank.rtpc[0].points, (std::vector<std::pair<float, float>>{{0.f, 1.f}, {100.f, 2.f}}));
  EXPECT_EQ(bank.rtpc[1].id, fmt::Fnv1a32("dlg"));
  EXPECT_EQ(bank.rtpc[1].target, 0u);

  ASSERT_EQ(bank.duckRules.size(), 1u);
  EXPECT_EQ(bank.duckRules[0].source, "dialog");
  EXPECT_EQ(bank.duckRules[0].target, "music");
  // The gain is compared loosely, while the attack and release times must match exactly.
  EXPECT_NEAR(bank.duckRules[0].db, -6.0206, 1e-3);
  EXPECT_FLOAT_EQ(bank.duckRules[0].attackMs, 50.f);
  EXPECT_FLOAT_EQ(bank.duckRules[0].releaseMs, 300.f);

  // Raw records the reader does not expose.
  const std::uint64_t stateOffset = fmt::ReadLe64(&bytes[80]);
  const fmt::SqbStateGroup sg = fmt::ReadSqbStateGroup(&bytes[stateOffset + 8]);
  // The initial value is "day", the first value listed for the group. The 250 ms fade comes from
  // amb_night, the only event that sets stateFadeMs.
  EXPECT_EQ(sg.initialValue, fmt::Fnv1a32("day"));
  EXPECT_FLOAT_EQ(sg.fadeMs, 250.f);
  EXPECT_EQ(sg.valueCount, 2u);
  const std::uint64_t variationOffset = fmt::ReadLe64(&bytes[48]);
  // The member list has fixed slots, and slots past memberCount hold 0.
  const fmt::SqbVariationGroup vg = fmt::ReadSqbVariationGroup(&bytes[variationOffset + 8]);
  EXPECT_EQ(vg.memberCount, 3u);
  EXPECT_EQ(vg.members[2], fmt::Fnv1a32("x__v2"));
  EXPECT_EQ(vg.members[3], 0u);
  // 88 is the size of the version 8 header, where the event table begins.
  const std::uint64_t headerEnd = 88;
  for (int i = 0; i < 6; ++i) {
    const fmt::SqbEvent e = fmt::ReadSqbEvent(&bytes[headerEnd + 32 * i]);
    if (e.id == fmt::Fnv1a32("amb_night")) {
      EXPECT_FLOAT_EQ(e.gainDb, -3.5f);
    }
    if (e.codec == 1) {
      // Each compressed event's full QOA stream must fit inside the file.
      EXPECT_EQ(e.dataOffset + fmt::SqbQoaStreamSize(e.frames) <= bytes.size(), true);
    }
  }
  // Two buses (sfx, dialog) and four assignments: the three members plus dlg.
  EXPECT_NE(log.find("  rtpc: 2 binding(s), 2 parameter(s)\n  variations: 1 group(s)\n"
                     "  buses: 2 bus(es), 4 assignment(s)\n  duck: 1 rule(s)\n  loop points: 1 event(s)\n"
                     "  states: 1 group(s)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  amb_day  4800 frames  [loop]  [qoa]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  dlg  100 frames  [stream]\n"), std::string::npos) << log;
}

// Twelve sources alternate between 44100 and 48000 Hz, every third one is compressed, and each
// carries a gain chain, so resampling, encoding and chain rendering all run under both thread
// counts.
TEST_F(BankBuilder, OutputIsByteIdenticalWhateverTheThreadCount) {
  json events = json::array();
  for (int i = 0; i < 12; ++i) {
    const std::string file = "t" + std::to_string(i) + ".wav";
    WriteTone(dir / file, 2000 + 333 * i, i % 2 ? 44100 : 48000, i);
    events.push_back({{"name", "ev" + std::to_string(i)}, {"file", file}, {"compress", i % 3 == 0},
                      {"chain", {{{"type", "gain"}, {"db", -1.0 * i}}}}});
  }
  const json doc = {{"events", events}};
  std::string log1, log4;
  ASSERT_TRUE(Build(doc, log1, 1)) << log1;
  const auto one = ReadFile(out);
  ASSERT_TRUE(Build(doc, log4, 4)) << log4;
  // The same document is built with 1 and then 4 threads; both the bytes and the report must match
  // exactly.
  EXPECT_TRUE(one == ReadFile(out));
  EXPECT_EQ(log1, log4);
  EXPECT_NE(log1.find("[chain rendered]"), std::string::npos);
}

// Samples are scaled by 32767 and clamped to ±32767, and NaN maps to -32767. Fractions go toward
// zero: 0.5 gives 16383.5 → 16383, and 0.99999 gives 32766.67 → 32766.
TEST(BankBuilderConversion, SixteenBitRoundingRule) {
  const float in[] = {-1.5f, -1.0f, -0.5f, -1e-6f, 0.0f, 0.5f, 0.99999f, 1.0f, 7.0f, 1.0f / 32767, -2.0f / 32767,
                      std::nanf("")};
  const std::int16_t expected[] = {-32767, -32767, -16383, 0, 0, 16383, 32766, 32767, 32767, 1, -2, -32767};
  // Every sample both in the 8-wide part and in the tail.
  for (std::size_t lead = 0; lead < 9; ++lead) {
    std::vector<float> input(lead, 0.0f);
    input.insert(input.end(), std::begin(in), std::end(in));
    // Filled with 99 so that any output slot left unwritten shows up as a mismatch.
    std::vector<std::int16_t> out(input.size(), 99);
    sqbank::ConvertToInt16ForQoa(input.data(), input.size(), out.data());
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(out[lead + i], expected[i]) << "input " << in[i] << " lead " << lead;
  }
}

TEST_F(BankBuilder, QoaEventsHoldTheExactStreamSizeAndDecode) {
  WriteTone(dir / "q.wav", 5121, 48000, 5);
  std::string log;
  ASSERT_TRUE(Build({{"events", {{{"name", "q"}, {"file", "q.wav"}, {"compress", true}}}}}, log)) << log;
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(out, bank));
  ASSERT_EQ(bank.events.size(), 1u);
  EXPECT_EQ(bank.version, 4u);
  const auto bytes = ReadFile(out);
  // After QOA's 8-byte file header come two frames. Each has a 40-byte header (8 bytes plus 16
  // bytes of LMS state per channel) and 16 bytes per 20-sample slice. 5121 frames need one full
  // 256-slice frame plus one frame of a single slice.
  EXPECT_EQ(bytes.size(), bank.events[0].dataOffset + 8 + (40 + 16 * 256) + (40 + 16 * 1));
  std::vector<float> pcm;
  ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, bank.events[0], pcm));
  ASSERT_EQ(pcm.size(), 5121u * 2);
  double err = 0;
  // The decoded first channel must stay within 0.01 of the source sine over every frame.
  for (int i = 0; i < 5121; ++i) err = std::max(err, double(std::fabs(pcm[i * 2] - 0.5f * std::sin(0.06f * i))));
  EXPECT_LT(err, 0.01);
}

// Skipped when the npm QOA package cannot be prepared. Failing to prepare it for another reason is
// a test failure.
TEST_F(BankBuilder, QoaStreamsInBanksDecodeIdenticallyWithTheNpmPackage) {
  bool absent = false;
  std::string why;
  const std::string script = sqtest::PrepareQoaNpm(SQ_NPM_DIR, absent, why);
  if (absent) GTEST_SKIP() << why;
  ASSERT_FALSE(script.empty()) << why;
  // Seventeen frames past three full QOA frames, so the last frame is partial.
  WriteTone(dir / "q1.wav", 3 * 5120 + 17, 44100, 6);  // resampled to 48 kHz, then encoded
  std::string log;
  ASSERT_TRUE(Build({{"events", {{{"name", "q1"}, {"file", "q1.wav"}, {"compress", true}}}}}, log)) << log;
  sqed::GameBank bank;
  ASSERT_TRUE(sqed::ReadGameBank(out, bank));
  const auto bytes = ReadFile(out);
  const sqed::GameBankEvent& e = bank.events[0];
  // Only the QOA stream is cut out of the bank, using the size the format computes from the frame
  // count.
  const std::vector<std::uint8_t> stream(bytes.begin() + e.dataOffset,
                                         bytes.begin() + e.dataOffset + fmt::SqbQoaStreamSize(e.frames));
  sqtest::WriteFile(dir / "q1.qoa", stream);
  ASSERT_TRUE(sqtest::NpmDecodeQoa(script, dir / "q1.qoa", dir / "q1.raw"));
  const auto raw = ReadFile(dir / "q1.raw");
  std::vector<float> ours;
  ASSERT_TRUE(sqed::ExtractBankEventPcm(bank, e, ours));
  // The npm output is 16-bit little-endian, so it holds two bytes per decoded sample.
  ASSERT_EQ(raw.size(), ours.size() * 2);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto theirs = static_cast<std::int16_t>(raw[i * 2] | (raw[i * 2 + 1] << 8));
    // Our float samples, scaled by 32768 and rounded, must equal the package's int16 output
    // exactly.
    ASSERT_EQ(static_cast<int>(std::lround(ours[i] * 32768.0f)), theirs) << "sample " << i;
  }
  std::filesystem::remove(script);
}

// Neither an unwritable path nor a failed decode may create, truncate or change an output file, or
// leave a ".partial" file behind.
TEST_F(BankBuilder, FailuresNeverLeaveOrDamageAFile) {
  // An unwritable output: the message, and nothing created.
  std::string log;
  const std::string missingDir = dir / "no/such/dir/out.sqb";
  EXPECT_FALSE(sqbank::BuildBank({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, dir.path(), missingDir, log));
  // A missing directory gives a single "cannot write" line naming the full output path.
  EXPECT_EQ(log, "cannot write " + missingDir + "\n");
  // A previous bank stays as it was when a later build fails.
  log.clear();
  ASSERT_TRUE(Build({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, log));
  const auto before = ReadFile(out);
  log.clear();
  EXPECT_FALSE(Build({{"events", {{{"name", "e"}, {"file", "missing.wav"}}}}}, log));
  EXPECT_TRUE(before == ReadFile(out));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

// A running game may have the bank open (streamed sounds) or watch its
// file: a rebuild puts a whole new file in place instead of writing into the
// old one. Whatever held the old file (an open descriptor, a second hard
// link) keeps the old bank intact; a symbolic link at the output path is
// replaced, not followed.
TEST_F(BankBuilder, ARebuildReplacesTheFileInsteadOfWritingIntoIt) {
  std::string log;
  const json first = {{"events", {{{"name", "e"}, {"file", "a.wav"}}}}};
  const json second = {{"events", {{{"name", "e"}, {"file", "long.wav"}}}}};
  ASSERT_TRUE(Build(first, log));
  const auto old = ReadFile(out);
  // The inode, a second hard link and an open descriptor together tell replacing the file apart
  // from rewriting it in place.
  struct stat before {};
  ASSERT_EQ(::stat(out.c_str(), &before), 0);
  const std::string alias = dir / "alias.sqb";
  ASSERT_EQ(::link(out.c_str(), alias.c_str()), 0);
  const int held = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  ASSERT_TRUE(Build(second, log));
  struct stat after {};
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  // The path now names a new inode, while the old inode stays reachable through the alias and the
  // descriptor.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_GT(ReadFile(out).size(), old.size());
  EXPECT_TRUE(ReadFile(alias) == old);
  // One byte more than the old size is requested, so the read count also proves the old file did
  // not grow.
  std::vector<std::uint8_t> seen(old.size() + 1);
  EXPECT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(old.size()));
  seen.resize(old.size());
  EXPECT_TRUE(seen == old);
  ::close(held);

  // The output path is a link to another bank: that bank stays as it was.
  ASSERT_EQ(::unlink(out.c_str()), 0);
  // The output path is now a symbolic link to the alias holding the old bank.
  ASSERT_EQ(::symlink(alias.c_str(), out.c_str()), 0);
  ASSERT_TRUE(Build(second, log));
  struct stat link {};
  ASSERT_EQ(::lstat(out.c_str(), &link), 0);
  // After the build, the output path is a regular file rather than a link, and the alias is
  // untouched.
  EXPECT_TRUE(S_ISREG(link.st_mode));
  EXPECT_TRUE(ReadFile(alias) == old);
}

// A pid that belonged to a process which has ended.
pid_t DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Reaping the child before returning means the pid belongs to no live child of this test.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A build killed midway leaves a temporary file that no reader takes for a
// bank (hidden, not named ".sqb", magic not yet written); the next build of
// the same output removes it, and only leftovers of ended processes.
TEST_F(BankBuilder, LeftoversOfAKilledBuildAreNoBankAndGoNextTime) {
  WriteTone(dir / "big.wav", 480000);  // 10 s: the build takes a moment
  json events = json::array();
  for (int i = 0; i < 24; ++i) events.push_back({{"name", "e" + std::to_string(i)}, {"file", "big.wav"}});
  const json doc = {{"events", events}};
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().find(".partial-") != std::string::npos) found.push_back(entry.path());
    return found;
  };
  std::vector<std::string> left;
  // Up to five tries: a child builds with one thread, and the parent polls every 200 µs. It kills
  // the child once a ".partial-" file shows up, or stops polling when the child has already ended.
  for (int attempt = 0; attempt < 5 && left.empty(); ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string log;
      ::_exit(sqbank::BuildBank(doc, dir.path(), out, log, sqbank::BuildOptions{1}) ? 0 : 1);
    }
    // Kill it the moment its temporary file appears.
    while (leftovers().empty() && ::waitpid(child, nullptr, WNOHANG) == 0) ::usleep(200);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    left = leftovers();
    // Removes any finished bank so that the next attempt starts without an output file.
    std::filesystem::remove(out);
  }
  if (left.empty()) GTEST_SKIP() << "the build always finished before it could be killed";
  // Exactly one leftover exists: the temporary file of the killed build.
  ASSERT_EQ(left.size(), 1u);
  const std::filesystem::path leftover = left[0];
  // The name is a dot, the output's file name, ".partial-" and a suffix, so it is hidden, and its
  // extension is not ".sqb".
  EXPECT_EQ(leftover.filename().string().rfind(".out.sqb.partial-", 0), 0u) << leftover;
  EXPECT_NE(leftover.extension(), ".sqb");
  sqed::GameBank bank;
  EXPECT_FALSE(sqed::ReadGameBank(leftover.string(), bank));

  // Next build: the killed build's file goes; a running build's file, another
  // output's leftover and a name that only looks similar stay.
  const std::string running = (dir / ".out.sqb.partial-") + std::to_string(::getppid());
  const std::string other = (dir / ".other.sqb.partial-") + std::to_string(DeadPid());
  // The suffix "12x" is not all digits, so this name only looks like a leftover and must be kept.
  const std::string similar = dir / ".out.sqb.partial-12x";
  for (const std::string& p : {running, other, similar}) sqtest::WriteFile(p, {1, 2, 3});
  std::string log;
  ASSERT_TRUE(Build({{"events", {{{"name", "e"}, {"file", "a.wav"}}}}}, log)) << log;
  // Only the leftover of the killed build is removed by the next build of the same output.
  EXPECT_FALSE(std::filesystem::exists(leftover));
  for (const std::string& p : {running, other, similar}) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

}  // namespace
