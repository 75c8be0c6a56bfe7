// The profiler datagram, the engine's sender thread and sqed::ProfilerClient.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sonorquill/sonorquill.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstring>
#include <thread>

#include "sonorquill/format/little_endian.h"
#include "editor/profiler_client.h"
#include "engine/src/engine_testing.h"
#include "sonorquill/format/profiler_datagram.h"
#include "tests/engine/test_bank_writer.h"

namespace {

using Sonorquill::Engine;
using Sonorquill::ReadLe16;
using Sonorquill::ReadLe32;
using Sonorquill::ReadLeF32;
using namespace std::chrono_literals;
namespace pf = Sonorquill::profiler;

// A UDP port that is free right now on loopback.
unsigned short FreePort() {
  // sin_port stays 0 from the value-initialization above, so bind lets the system choose an unused
  // port; getsockname reads that choice back. The socket is closed before returning, so the port
  // is only unused at that moment and is not held for the caller.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Manual mode is switched on before Initialize and off only after Shutdown, so the engine spends
// its whole life in it; the tests then drive it with testing::RenderBlock and
// testing::BuildDatagram instead of waiting for the sender thread.
class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sonorquill::testing::SetManualMode(true);
    ASSERT_TRUE(Engine::Initialize());
    sqtest::TestBank bank;
    // The 31-character name is longer than the 23 bytes a datagram name keeps; "door" fits whole.
    // Each sound is a 100-frame ramp.
    bank.events.push_back({"explosion_with_a_very_long_name", sqtest::Ramp(100)});
    bank.events.push_back({"door", sqtest::Ramp(100)});
    path_ = sqtest::TempPath("profiler.sqb");
    ASSERT_TRUE(bank.Write(path_));
    ASSERT_NE(Engine::LoadBank(path_.c_str()), 0u);
  }
  void TearDown() override {
    Engine::Shutdown();
    Sonorquill::testing::SetManualMode(false);
    std::remove(path_.c_str());
  }
  std::string path_;
};

// The offsets below spell out the layout: magic, version, event count, active voices,
// unknown-event count, peak, sequence, uptime at 24, parameter count at 32, then 8 parameter
// entries of 32 bytes (id, value, 24-byte name) from 36, and 16 event entries of 28 bytes (id,
// 24-byte name) from 292.
TEST_F(ProfilerTest, DatagramLayout) {
  Engine::SetParameter("speed", 2.5f);
  Engine::SetParameter(sqtest::Id("anonymous"), -1.0f);
  for (int i = 0; i < 19; ++i) Engine::PostEvent("door");
  Engine::PostEvent(12345u);  // no loaded sound has it
  std::vector<float> block(128);
  // A 64-frame block into 128 floats lets the posted doors start their voices, which the
  // active-voice count then reports.
  Sonorquill::testing::RenderBlock(block.data(), 64);

  std::uint8_t d[pf::kDatagramSize];
  // The sequence number passed here comes back unchanged at offset 20.
  Sonorquill::testing::BuildDatagram(7, d);
  EXPECT_EQ(std::memcmp(d, "SQPF", 4), 0);
  EXPECT_EQ(ReadLe16(d + 4), 2u);
  EXPECT_EQ(ReadLe16(d + 6), 16u);  // 20 posted: 16 now, 4 in the next
  EXPECT_EQ(ReadLe32(d + 8), 19u);  // active voices: the 19 doors
  EXPECT_EQ(ReadLe32(d + 12), 1u);  // the unknown event
  EXPECT_GT(ReadLeF32(d + 16), 0.0f);
  EXPECT_EQ(ReadLe32(d + 20), 7u);
  EXPECT_EQ(ReadLe32(d + 32), 2u);
  EXPECT_EQ(ReadLe32(d + 36), sqtest::Id("speed"));
  EXPECT_EQ(ReadLeF32(d + 40), 2.5f);
  EXPECT_STREQ(reinterpret_cast<const char*>(d + 44), "speed");
  // The second parameter entry starts at 36 + 32 = 68, and its name at 68 + 8 = 76.
  EXPECT_EQ(ReadLe32(d + 68), sqtest::Id("anonymous"));
  EXPECT_EQ(d[76], 0);  // added without a name
  EXPECT_EQ(ReadLe32(d + 292), sqtest::Id("door"));
  EXPECT_STREQ(reinterpret_cast<const char*>(d + 296), "door");
  for (std::size_t i = 36 + 2 * 32; i < 292; ++i) ASSERT_EQ(d[i], 0) << i;  // unused parameter entries
  // 740 = 292 + 16 * 28, the first byte after the sixteenth event entry.
  EXPECT_EQ(ReadLe32(d + 740), 0u);

  // Events keep their posting order: this datagram holds the last three doors and then 12345 as
  // the fourth entry (index 3).
  Sonorquill::testing::BuildDatagram(8, d);
  EXPECT_EQ(ReadLe16(d + 6), 4u);
  EXPECT_EQ(ReadLe32(d + 292 + 3 * 28), 12345u);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(d[292 + 3 * 28 + 4 + i], 0);  // unknown: empty name
  for (std::size_t i = 292 + 4 * 28; i < 744; ++i) ASSERT_EQ(d[i], 0) << i;
}

// A datagram carries the highest block peak since the previous datagram, so
// a sound shorter than the datagram period still shows its level.
TEST_F(ProfilerTest, DatagramCarriesTheHighestPeakSinceThePreviousOne) {
  std::uint8_t d[pf::kDatagramSize];
  // Building a datagram here takes whatever peak came before, so the one built below holds only
  // the door's blocks.
  Sonorquill::testing::BuildDatagram(0, d);
  Engine::PostEvent("door");
  std::vector<float> block(128);
  float highest = 0.0f;
  // Six blocks of 64 frames are 384 frames, well past the 100-frame door, so the last block is
  // quieter than the loudest one.
  for (int i = 0; i < 6; ++i) {
    Sonorquill::testing::RenderBlock(block.data(), 64);
    highest = std::max(highest, Engine::DebugMasterPeak());
  }
  ASSERT_GT(highest, 0.0f);
  ASSERT_LT(Engine::DebugMasterPeak(), highest);  // the 100-frame door is over
  Sonorquill::testing::BuildDatagram(1, d);
  // Exact equality holds because the peak travels as the same 32-bit float.
  EXPECT_EQ(ReadLeF32(d + 16), highest);
  // Taken: the next datagram starts again from what was mixed since.
  Sonorquill::testing::RenderBlock(block.data(), 64);
  Sonorquill::testing::BuildDatagram(2, d);
  EXPECT_EQ(ReadLeF32(d + 16), Engine::DebugMasterPeak());
}

TEST_F(ProfilerTest, LongNamesAreCutTo23Bytes) {
  Engine::PostEvent("explosion_with_a_very_long_name");
  std::uint8_t d[pf::kDatagramSize];
  Sonorquill::testing::BuildDatagram(0, d);
  // The first event entry's name starts at 292 + 4; 23 bytes are kept, leaving room for the
  // terminating zero in its 24-byte field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 296)), "explosion_with_a_very_l");
}

TEST_F(ProfilerTest, ClientReceivesRealDatagramsAndNoticesSilence) {
  const unsigned short port = FreePort();
  sqed::ProfilerClient client;
  ASSERT_TRUE(client.Start(port));
  // Start on a client that is already listening returns false, as does a second StartProfiler
  // while one is running, and a null host.
  EXPECT_FALSE(client.Start(port));
  EXPECT_FALSE(Engine::StartProfiler(nullptr, port));
  ASSERT_TRUE(Engine::StartProfiler("127.0.0.1", port));
  EXPECT_FALSE(Engine::StartProfiler("127.0.0.1", port));
  // UDP drops what arrives before the receiver has bound its port: post the
  // event once datagrams are seen to arrive.
  sqed::ProfilerClient::Snapshot snapshot;
  // One deadline covers both waiting loops, so the whole exchange is bounded by 10 seconds.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && client.GetSnapshot().packets == 0) {
    std::this_thread::sleep_for(20ms);
  }
  Engine::PostEvent("door");
  Engine::SetParameter("speed", 0.5f);
  while (std::chrono::steady_clock::now() < until) {
    snapshot = client.GetSnapshot();
    if (snapshot.packets >= 3 && !snapshot.eventLog.empty() && !snapshot.params.empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(snapshot.connected);
  ASSERT_GE(snapshot.packets, 3u);
  ASSERT_EQ(snapshot.eventLog.size(), 1u);
  // Event lines hold the engine time in seconds, two spaces, then the name.
  EXPECT_NE(snapshot.eventLog[0].find("s  door"), std::string::npos);
  ASSERT_EQ(snapshot.params.size(), 1u);
  EXPECT_EQ(snapshot.params[0], "speed = 0.500");
  // Every received datagram adds one voice-count sample, so with few packets the history length
  // equals the packet count.
  EXPECT_EQ(snapshot.voiceHistory.size(), snapshot.packets);

  Engine::StopProfiler();
  // The 1.7 s pause must outlast the silence after which the client drops connected; the history
  // it already holds is kept.
  std::this_thread::sleep_for(1700ms);
  snapshot = client.GetSnapshot();
  EXPECT_FALSE(snapshot.connected);
  EXPECT_FALSE(snapshot.voiceHistory.empty());  // the last values stay
  // It can be started again.
  ASSERT_TRUE(Engine::StartProfiler("127.0.0.1", port));
  Engine::StopProfiler();
  client.Stop();
}

TEST_F(ProfilerTest, HostNamesAreNotResolved) {
  const unsigned short port = FreePort();
  sqed::ProfilerClient client;
  ASSERT_TRUE(client.Start(port));
  // StartProfiler accepts a host name, yet no datagram reaches the loopback client within 400 ms.
  EXPECT_TRUE(Engine::StartProfiler("localhost", port));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(client.GetSnapshot().packets, 0u);
  Engine::StopProfiler();
}

// A second receiver on a port that is taken says so at once, and can move
// to another port.
TEST(ProfilerClientPort, ABusyPortIsReportedAndAnotherCanBeTaken) {
  const unsigned short port = FreePort();
  sqed::ProfilerClient first, second;
  ASSERT_TRUE(first.Start(port));
  // Start on a busy port still returns true; the failure shows up as a non-empty portError in the
  // snapshot, with the requested port recorded.
  ASSERT_TRUE(second.Start(port));
  EXPECT_TRUE(first.GetSnapshot().portError.empty());
  const sqed::ProfilerClient::Snapshot busy = second.GetSnapshot();
  EXPECT_EQ(busy.port, port);
  EXPECT_FALSE(busy.portError.empty());

  second.Stop();
  const unsigned short other = FreePort();
  ASSERT_TRUE(second.Start(other));
  EXPECT_TRUE(second.GetSnapshot().portError.empty());
  EXPECT_EQ(second.GetSnapshot().port, other);
  EXPECT_FALSE(second.Start(other));  // already listening
  first.Stop();
  second.Stop();
}

// Datagrams written by hand, for the client's own rules.
std::vector<std::uint8_t> Datagram(std::uint32_t voices, std::int64_t uptimeMs, std::vector<std::string> events,
                                   std::vector<std::pair<std::string, float>> params = {}) {
  // Everything not written stays zero: parameter and event ids, the peak and the sequence. Names
  // are copied up to 24 bytes, so one of 24 bytes or more fills its field without a terminating
  // zero.
  std::vector<std::uint8_t> d(pf::kDatagramSize, 0);
  std::memcpy(d.data(), "SQPF", 4);
  Sonorquill::WriteLe16(d.data() + 4, 2);
  Sonorquill::WriteLe16(d.data() + 6, static_cast<std::uint16_t>(events.size()));
  Sonorquill::WriteLe32(d.data() + 8, voices);
  Sonorquill::WriteLe64(d.data() + 24, static_cast<std::uint64_t>(uptimeMs));
  Sonorquill::WriteLe32(d.data() + 32, static_cast<std::uint32_t>(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    Sonorquill::WriteLeF32(d.data() + 36 + i * 32 + 4, params[i].second);
    std::memcpy(d.data() + 36 + i * 32 + 8, params[i].first.data(), std::min<std::size_t>(params[i].first.size(), 24));
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::memcpy(d.data() + 292 + i * 28 + 4, events[i].data(), std::min<std::size_t>(events[i].size(), 24));
  }
  return d;
}

// The meter holds a peak for a second of engine time; a higher one, or an
// output fault, takes over at once.
TEST(ProfilerClientTest, PeakIsHeldForASecond) {
  // Traced: 0.26 at 100 ms is held over the lower 0.01 and 0.0, and expires at 1100 ms, exactly
  // 1000 ms later, when 0.02 takes over. NaN at 1200 ms replaces the held value at once, outranks
  // 0.5, and gives way to 0.3 at 2200 ms. An uptime that goes back (50 ms) restarts the hold even
  // for a lower peak. masterPeak always shows the datagram's own value.
  sqed::ProfilerClient client;
  struct Step {
    std::int64_t uptimeMs;
    float peak;
    float held;  // NaN: expect NaN
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Step steps[] = {{0, 0.1f, 0.1f},     {100, 0.26f, 0.26f}, {200, 0.01f, 0.26f}, {1000, 0.0f, 0.26f},
                        {1100, 0.02f, 0.02f}, {1200, nan, nan},    {1300, 0.5f, nan},   {2200, 0.3f, 0.3f},
                        {2300, 0.1f, 0.3f},   {50, 0.05f, 0.05f}};  // the engine started again
  for (const Step& step : steps) {
    auto d = Datagram(0, step.uptimeMs, {});
    Sonorquill::WriteLeF32(d.data() + 16, step.peak);
    ASSERT_TRUE(client.Accept(d.data(), d.size()));
    const sqed::ProfilerClient::Snapshot s = client.GetSnapshot();
    if (std::isnan(step.held)) EXPECT_TRUE(std::isnan(s.heldPeak)) << step.uptimeMs;
    else EXPECT_EQ(s.heldPeak, step.held) << step.uptimeMs;
    EXPECT_TRUE(std::isnan(step.peak) ? std::isnan(s.masterPeak) : s.masterPeak == step.peak);
  }
}

TEST(ProfilerClientTest, DecodingRules) {
  sqed::ProfilerClient client;
  auto shortOne = Datagram(1, 0, {});
  // Each of the three rejections (743 bytes, one short of a full datagram; version 1; a wrong
  // magic byte) leaves the packet count at zero and the client unconnected.
  EXPECT_FALSE(client.Accept(shortOne.data(), 743));
  auto oldVersion = Datagram(1, 0, {});
  oldVersion[4] = 1;
  EXPECT_FALSE(client.Accept(oldVersion.data(), oldVersion.size()));
  auto badMagic = Datagram(1, 0, {});
  badMagic[0] = 'X';
  EXPECT_FALSE(client.Accept(badMagic.data(), badMagic.size()));
  EXPECT_EQ(client.GetSnapshot().packets, 0u);
  EXPECT_FALSE(client.GetSnapshot().connected);

  auto five = Datagram(3, 12345, {"a", "b", "", "d", "e"}, {{"", 1.0f}, {"rpm", 1234.5678f}});
  ASSERT_TRUE(client.Accept(five.data(), five.size()));
  auto s = client.GetSnapshot();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.activeVoices, 3u);
  ASSERT_EQ(s.eventLog.size(), 5u);
  // 12345 ms prints as "  12.35s", right-aligned to eight characters, with two decimals.
  EXPECT_EQ(s.eventLog[0], "  12.35s  a");
  // An empty event name shows as "(unknown)", an empty parameter name as "(unnamed)"; values print
  // with three decimals, so 1234.5678 becomes 1234.568.
  EXPECT_EQ(s.eventLog[2], "  12.35s  (unknown)");
  ASSERT_EQ(s.params.size(), 2u);
  EXPECT_EQ(s.params[0], "(unnamed) = 1.000");
  EXPECT_EQ(s.params[1], "rpm = 1234.568");

  for (int i = 0; i < 300; ++i) {
    auto d = Datagram(static_cast<std::uint32_t>(i), 1000 * i, {"x"});
    ASSERT_TRUE(client.Accept(d.data(), d.size()));
  }
  s = client.GetSnapshot();
  EXPECT_EQ(s.packets, 301u);
  // The history keeps the last 240 of 301 samples: the 3 from the first datagram and the values 0
  // to 59 fall out, so 60 is the oldest.
  ASSERT_EQ(s.voiceHistory.size(), 240u);
  EXPECT_EQ(s.voiceHistory.front(), 60.0f);  // oldest first
  EXPECT_EQ(s.voiceHistory.back(), 299.0f);
  ASSERT_EQ(s.eventLog.size(), 50u);
  EXPECT_EQ(s.eventLog.back(), " 299.00s  x");
  // The event log keeps the last 50 lines, while parameters come from the newest datagram alone,
  // which carries none.
  EXPECT_TRUE(s.params.empty());
}

}  // namespace
