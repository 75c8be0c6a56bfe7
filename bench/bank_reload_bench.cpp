// Live bank updates, timed as a game would see them. The mixer is driven by
// this thread at a device's pace (512-frame blocks at 48 kHz, one every
// 10.67 ms); the engine's own watcher thread looks at the bank file every
// 250 ms, as it does in a game.
//
// BM_RenameToNewSound: 100 rebuilds of a small bank, each renamed over the
//   loaded file; per rebuild, the time from the rename to the end of the first
//   mixed block that holds the new sound (every block posts the event afresh,
//   as sqplay --watch does after a reload). Prints the distribution (ms).
// BM_BlockTimeDuring50MBReload: a 50 MB bank (in-memory PCM) rebuilt 5
//   times while 32 of its voices play; the longest block (mixer call) seen
//   while a reload is under way, against the device period, and the longest
//   seen while nothing reloads.
#include <benchmark/benchmark.h>
#include <sonorquill/sonorquill.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/engine_testing.h"
#include "tests/engine/test_bank_writer.h"

namespace {

using Sonorquill::Engine;
using Clock = std::chrono::steady_clock;
namespace testing = Sonorquill::testing;

constexpr std::uint32_t kBlock = 512;
constexpr double kPeriodMs = 1000.0 * kBlock / 48000.0;

bool Put(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return f != nullptr && std::fclose(f) == 0 && ok;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One block at the device's pace: renders, then sleeps to the next deadline.
// The block's time is taken as wall time and as this thread's CPU time: on a
// busy machine the first also holds the time the thread waited for a core.
struct Pacer {
  std::vector<float> out = std::vector<float>(2 * kBlock);
  Clock::time_point next = Clock::now();
  double lastBlockMs = 0.0;
  double lastBlockCpuMs = 0.0;
  void Block() {
    const auto start = Clock::now();
    const double cpu = ThreadCpuMs();
    testing::RenderBlock(out.data(), kBlock);
    lastBlockCpuMs = ThreadCpuMs() - cpu;
    lastBlockMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    testing::RunStreamPass();
    next += std::chrono::microseconds(static_cast<long>(kPeriodMs * 1000.0));
    std::this_thread::sleep_until(next);
  }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

void BM_RenameToNewSound(benchmark::State& state) {
  constexpr int kReloads = 100;
  std::vector<double> latencies;
  for (auto _ : state) {
    testing::SetManualMode(true);
    Sonorquill::EngineConfig config;
    config.watchBanks = true;
    config.smoothingMs = 0.0f;
    Engine::Initialize(config);
    const auto image = [](float value) {
      sqtest::TestBank bank;
      sqtest::TestEvent coin{"coin", sqtest::Constant(4800, value, value)};
      coin.looping = true;
      bank.events.push_back(coin);
      return bank.Build();
    };
    const std::string path = sqtest::TempPath("reload_bench.sqb");
    const std::string next = path + ".new";
    Put(image(0.25f), path);
    Engine::LoadBank(path.c_str());
    Pacer pacer;
    for (int r = 1; r <= kReloads; ++r) {
      const float value = r % 2 ? 0.5f : 0.25f;
      Put(image(value), next);
      // 1 to 24 blocks apart, so renames fall at every phase of the
      // watcher's 250 ms.
      for (int b = 0; b < 1 + (r * 7919) % 24; ++b) pacer.Block();
      const auto renamed = Clock::now();
      std::rename(next.c_str(), path.c_str());
      for (;;) {
        Engine::StopAll(0.0f);
        Engine::PostEvent("coin");
        pacer.Block();
        if (pacer.out[0] == value) break;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - renamed).count());
    }
    Engine::Shutdown();
    testing::SetManualMode(false);
    std::remove(path.c_str());
  }
  std::printf("rename -> first block with the new sound, %zu reloads, check every 250 ms (ms):\n",
              latencies.size());
  std::printf("  min %.1f  p10 %.1f  p25 %.1f  median %.1f  p75 %.1f  p90 %.1f  max %.1f\n",
              Percentile(latencies, 0.0), Percentile(latencies, 0.1), Percentile(latencies, 0.25),
              Percentile(latencies, 0.5), Percentile(latencies, 0.75), Percentile(latencies, 0.9),
              Percentile(latencies, 1.0));
  std::printf("  histogram (50 ms bins):");
  for (int bin = 0; bin < 8; ++bin) {
    const auto n = std::count_if(latencies.begin(), latencies.end(),
                                 [&](double ms) { return ms >= bin * 50.0 && ms < (bin + 1) * 50.0; });
    std::printf(" %d-%d:%ld", bin * 50, (bin + 1) * 50, static_cast<long>(n));
  }
  std::printf("\n");
  state.counters["median_ms"] = Percentile(latencies, 0.5);
  state.counters["p90_ms"] = Percentile(latencies, 0.9);
  state.counters["max_ms"] = Percentile(latencies, 1.0);
}
BENCHMARK(BM_RenameToNewSound)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BlockTimeDuring50MBReload(benchmark::State& state) {
  constexpr int kReloads = 5;
  double longestReloading = 0.0;
  double longestQuiet = 0.0;
  double longestReloadingCpu = 0.0;
  double longestQuietCpu = 0.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    testing::SetManualMode(true);
    Sonorquill::EngineConfig config;
    config.watchBanks = true;
    Engine::Initialize(config);
    // 16 events of 410,000 frames (3.28 MB of float PCM each): 52 MB.
    const auto image = [](float scale) {
      sqtest::TestBank bank;
      for (int i = 0; i < 16; ++i) {
        sqtest::TestEvent e{"e" + std::to_string(i), sqtest::Ramp(410000, scale)};
        e.looping = true;
        bank.events.push_back(e);
      }
      return bank.Build();
    };
    const std::vector<std::uint8_t> images[2] = {image(0.01f), image(0.02f)};
    bytes = images[0].size();
    const std::string path = sqtest::TempPath("reload_bench_big.sqb");
    const std::string next = path + ".new";
    Put(images[0], path);
    Engine::LoadBank(path.c_str());
    for (int i = 0; i < 32; ++i) Engine::PostEvent(("e" + std::to_string(i % 16)).c_str());
    Pacer pacer;
    for (int b = 0; b < 50; ++b) {
      pacer.Block();
      longestQuiet = std::max(longestQuiet, pacer.lastBlockMs);
      longestQuietCpu = std::max(longestQuietCpu, pacer.lastBlockCpuMs);
    }
    for (int r = 1; r <= kReloads; ++r) {
      Put(images[r % 2], next);
      const auto renamed = Clock::now();
      std::rename(next.c_str(), path.c_str());
      double worst = 0.0;
      double worstAt = 0.0;
      while (testing::BankReloadCount() < static_cast<std::uint32_t>(r)) {
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - renamed).count();
        pacer.Block();
        if (pacer.lastBlockMs > worst) {
          worst = pacer.lastBlockMs;
          worstAt = at;
        }
        longestReloading = std::max(longestReloading, pacer.lastBlockMs);
        longestReloadingCpu = std::max(longestReloadingCpu, pacer.lastBlockCpuMs);
      }
      std::printf("  reload %d: done %.0f ms after the rename; its longest block %.3f ms, begun %.0f ms after\n", r,
                  std::chrono::duration<double, std::milli>(Clock::now() - renamed).count(), worst, worstAt);
      // The old voices go on; new posts take the new load.
      for (int i = 0; i < 8; ++i) Engine::PostEvent(("e" + std::to_string(i)).c_str());
      for (int b = 0; b < 20; ++b) {
        pacer.Block();
        longestQuiet = std::max(longestQuiet, pacer.lastBlockMs);
        longestQuietCpu = std::max(longestQuietCpu, pacer.lastBlockCpuMs);
      }
    }
    Engine::Shutdown();
    testing::SetManualMode(false);
    std::remove(path.c_str());
  }
  std::printf("%.1f MB bank, %d reloads, 32 voices, device period %.2f ms:\n", static_cast<double>(bytes) / 1e6,
              kReloads, kPeriodMs);
  std::printf("  longest block while reloading %.3f ms wall (%.3f ms CPU), while not %.3f ms wall (%.3f ms CPU)\n",
              longestReloading, longestReloadingCpu, longestQuiet, longestQuietCpu);
  state.counters["longest_block_reloading_ms"] = longestReloading;
  state.counters["longest_block_quiet_ms"] = longestQuiet;
  state.counters["longest_block_reloading_cpu_ms"] = longestReloadingCpu;
  state.counters["device_period_ms"] = kPeriodMs;
}
BENCHMARK(BM_BlockTimeDuring50MBReload)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
