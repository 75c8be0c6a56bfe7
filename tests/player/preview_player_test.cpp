// Preview player on SDL's "dummy" audio driver, which consumes audio in real
// time without hardware. Timing bounds are loose: machines are shared.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../dsp/test_audio_files.h"
#include "library/preview_player.h"
#include "tests/wait_for.h"

using namespace sqed;
using namespace std::chrono_literals;
using sqtest::WaitFor;

namespace {

std::vector<float> Sine(uint64_t frames, uint32_t channels, uint32_t rate) {
  return sqtest::Tone(frames, channels, rate);
}

class Player : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void SetUp() override {
    if (!player.Init()) GTEST_SKIP() << "no SDL dummy audio driver";
  }
  PreviewPlayer player;
};

}  // namespace

TEST_F(Player, InitTwiceAndEmptyState) {
  EXPECT_TRUE(player.Init());
  EXPECT_TRUE(player.Ready());
  EXPECT_GT(player.DeviceSampleRate(), 0u);
  EXPECT_GT(player.DeviceChannels(), 0u);
  EXPECT_EQ(player.CursorSeconds(), -1.0);
  EXPECT_FALSE(player.SeekSeconds(0.0));
  EXPECT_FALSE(player.IsPlaying());
  player.Shutdown();
  EXPECT_FALSE(player.Ready());
  EXPECT_FALSE(player.PlayBuffer(Sine(10, 1, 48000).data(), 10, 1, 48000, false));
  EXPECT_TRUE(player.Init());  // up again after a shutdown
}

struct RateCase {
  uint32_t rate, channels;
};

class PlayerRates : public Player, public ::testing::WithParamInterface<RateCase> {};

// The cursor follows wall time in the buffer's own seconds, and a sound of
// a quarter second lasts a quarter second, whatever its rate.
TEST_P(PlayerRates, CursorAdvancesAtTheBuffersOwnRate) {
  const RateCase c = GetParam();
  const uint64_t frames = c.rate * 3;
  const std::vector<float> s = Sine(frames, c.channels, c.rate);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.PlayBuffer(s.data(), frames, c.channels, c.rate, false));
  EXPECT_TRUE(player.IsPlaying());
  std::this_thread::sleep_for(400ms);
  const double cursor = player.CursorSeconds();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(cursor, 0.1);
  EXPECT_LT(cursor, wall + 0.25);
  EXPECT_TRUE(player.IsPlaying());

  const uint64_t quarter = c.rate / 4;
  ASSERT_TRUE(player.PlayBuffer(s.data(), quarter, c.channels, c.rate, false));
  ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }, 3000ms, 5ms));
  // Finished but still loaded: the cursor rests at the end.
  EXPECT_NEAR(player.CursorSeconds(), 0.25, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Rates, PlayerRates,
                         ::testing::Values(RateCase{48000, 2}, RateCase{44100, 2}, RateCase{22050, 1},
                                           RateCase{96000, 6}));

TEST_F(Player, LoopedShortBufferKeepsPlaying) {
  const uint64_t frames = 4800;  // 100 ms
  const std::vector<float> s = Sine(frames, 2, 48000);
  ASSERT_TRUE(player.PlayBuffer(s.data(), frames, 2, 48000, true));
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(player.IsPlaying());
  const double c = player.CursorSeconds();
  EXPECT_GE(c, 0.0);
  EXPECT_LE(c, 0.1);
}

TEST_F(Player, RejectedBufferLeavesCurrentSoundPlaying) {
  const std::vector<float> s = Sine(96000, 2, 48000);
  ASSERT_TRUE(player.PlayBuffer(s.data(), 96000, 2, 48000, false));
  EXPECT_FALSE(player.PlayBuffer(s.data(), 0, 2, 48000, false));
  EXPECT_FALSE(player.PlayBuffer(nullptr, 100, 2, 48000, false));
  EXPECT_FALSE(player.PlayBuffer(s.data(), 100, 0, 48000, false));
  EXPECT_FALSE(player.PlayBuffer(s.data(), 100, 2, 0, false));
  EXPECT_TRUE(player.IsPlaying());
  std::this_thread::sleep_for(150ms);
  EXPECT_GT(player.CursorSeconds(), 0.0);
}

TEST_F(Player, SeekMovesTheCursor) {
  const std::vector<float> s = Sine(48000 * 4, 2, 48000);
  ASSERT_TRUE(player.PlayBuffer(s.data(), 48000 * 4, 2, 48000, false));
  EXPECT_FALSE(player.SeekSeconds(-1.0));
  EXPECT_FALSE(player.SeekSeconds(10.0));  // beyond the end
  ASSERT_TRUE(player.SeekSeconds(2.0));
  EXPECT_GE(player.CursorSeconds(), 2.0);
  std::this_thread::sleep_for(200ms);
  const double c = player.CursorSeconds();
  EXPECT_GE(c, 2.0);
  EXPECT_LT(c, 3.0);
  ASSERT_TRUE(player.SeekSeconds(0.5));
  EXPECT_LT(player.CursorSeconds(), 1.0);
}

TEST_F(Player, FilePlaybackReplacesBufferAndStopUnloads) {
  sqtest::TempFolder dir("player");
  const std::string path = dir.File("tone.wav");
  ASSERT_TRUE(sqtest::WriteSnd(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Sine(44100, 1, 44100), 1, 44100));
  const std::vector<float> looped = Sine(4800, 2, 48000);
  ASSERT_TRUE(player.PlayBuffer(looped.data(), 4800, 2, 48000, true));
  ASSERT_TRUE(player.Play(path.c_str()));
  EXPECT_TRUE(player.IsPlaying());
  ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }, 4000ms, 5ms));  // the loop is gone
  EXPECT_NEAR(player.CursorSeconds(), 1.0, 0.002);
  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.CursorSeconds(), -1.0);
  EXPECT_FALSE(player.Play(dir.File("missing.wav").c_str()));
  EXPECT_FALSE(player.IsPlaying());
}

// Rapid replacement from the main thread while the device thread mixes:
// every hand-over must stay consistent (the ThreadSanitizer build runs this).
TEST_F(Player, RapidHandOver) {
  const std::vector<float> s = Sine(2400, 2, 48000);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(player.PlayBuffer(s.data(), 2400 - i, 2, i % 2 ? 48000 : 44100, i % 3 == 0));
    if (i % 7 == 0) player.Stop();
    if (i % 5 == 0) player.SeekSeconds(0.01);
    (void)player.CursorSeconds();
    (void)player.IsPlaying();
    if (i % 50 == 0) std::this_thread::sleep_for(20ms);
  }
  player.Shutdown();
}

// Starting the player leaves the editor's signal behaviour alone: SDL would
// otherwise catch SIGTERM and SIGINT for a quit event the editor never reads.
// Forked, so the signal ends only the child.
TEST(PlayerSignals, SigtermStillEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not support threads started in a forked child";
#endif
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    PreviewPlayer player;
    if (!player.Init()) ::_exit(3);
    ::raise(SIGTERM);
    ::usleep(500000);
    ::_exit(0);  // only reached when the signal was swallowed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no SDL dummy audio driver";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}
