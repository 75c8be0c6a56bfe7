// Game project scan on a generated game: 20,000 Swift and Kotlin sources
// (about 300 MB, event calls sprinkled through) and 20 banks, made in /tmp at
// run time and removed afterwards. On one pinned core with a warm file cache
// it prints, from the same run:
//   - ScanGameProject (best of N),
//   - ripgrep with one thread and the same two patterns over the same
//     sources (best of N), and their ratio (target <= 1.5),
//   - `sonorquill-editor --scan-project` as a whole process.
// Usage: game_project_scan_bench [--keep DIR] [--runs N]
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bank/bank_builder.h"
#include "dsp/wav_writer.h"
#include "project/game_project_scan.h"

// Handed to posix_spawnp so child processes get this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Together with kTargetBytes, this gives each file 300,000,000 / 20,000 = 15,000 bytes.
constexpr int kSources = 20000;
constexpr int kBanks = 20;
// 20 banks of 12 events bank 240 of the 400 event names.
constexpr int kEventsPerBank = 12;
constexpr size_t kTargetBytes = 300u * 1000u * 1000u;

// One of the game's 400 event names.
std::string NameAt(int k) {
  static const char* kParts[] = {"ui", "door", "step", "boss", "music", "amb", "hit", "coin", "jump", "voice"};
  static const char* kWhat[] = {"open", "close", "loop", "start", "end", "soft", "hard", "snow", "wood", "metal"};
  return std::string(kParts[k % 10]) + "_" + kWhat[(k / 10) % 10] + "_" + std::to_string((k / 100) % 4);
}

// Draws uniformly from all 400 names, so code also calls names that no bank holds.
std::string EventName(std::mt19937& rng) { return NameAt(std::uniform_int_distribution<int>(0, 399)(rng)); }

// About `bytes` of plausible Swift or Kotlin, with an event call or constant
// every few dozen lines and many near-misses ("Event" in ordinary words).
std::string SourceText(std::mt19937& rng, bool kotlin, size_t bytes, int index) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::string s;
  s.reserve(bytes + 1024);
  s += kotlin ? "package com.example.game.feature" + std::to_string(index % 97) + "\n\nimport android.os.Bundle\n"
              : "import Foundation\nimport UIKit\nimport Sonorquill\n";
  int fn = 0;
  while (s.size() < bytes) {
    const std::string name = "handleEvent" + std::to_string(fn++);
    if (kotlin) {
      s += "\n    // Handles the player's input and forwards the UI event to the EventBus.\n";
      s += "    fun " + name + "(event: InputEvent, state: GameState): Boolean {\n";
      s += "        val delta = state.elapsed * 0.016f + event.pressure\n";
      s += "        if (delta > threshold && !state.isPaused) {\n";
      s += "            eventBus.post(UiEvent.Tap(event.x, event.y))\n";
      s += "            log.debug(\"tap at ${event.x}, ${event.y}\")\n";
      s += "        }\n";
    } else {
      s += "\n    /// Handles the player's input and forwards the UI event to the EventBus.\n";
      s += "    func " + name + "(_ event: InputEvent, state: inout GameState) -> Bool {\n";
      s += "        let delta = state.elapsed * 0.016 + event.pressure\n";
      s += "        guard delta > threshold, !state.isPaused else { return false }\n";
      s += "        eventBus.post(.tap(x: event.x, y: event.y))\n";
      s += "        print(\"tap at \\(event.x), \\(event.y)\")\n";
    }
    // Out of 100 rolls: 12 give postEvent, 4 postEvent3D, 2 stopEvent with spaces inside the
    // parentheses, and 8 an SQEvent_ constant. The other 74 blocks have no event.
    const int roll = pick(rng);
    if (roll < 12) s += "        Sonorquill.postEvent(\"" + EventName(rng) + "\")\n";
    else if (roll < 16) s += "        engine.postEvent3D(\"" + EventName(rng) + "\", position)\n";
    else if (roll < 18) s += "        engine.stopEvent( \"" + EventName(rng) + "\" )\n";
    else if (roll < 26) s += "        SQAudio.play(SQEvent_" + EventName(rng) + ")\n";
    s += kotlin ? "        return true\n    }\n" : "        return true\n    }\n";
  }
  s += "}\n";
  return s;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool Generate(const fs::path& root) {
  // A fixed seed, so every generated tree has the same files and the same event calls.
  std::mt19937 rng(11);
  const size_t perFile = kTargetBytes / kSources;
  size_t total = 0;
  for (int i = 0; i < kSources; ++i) {
    // Odd indices are Kotlin under the android tree; even ones are Swift under the ios tree.
    const bool kotlin = i % 2 == 1;
    // Twenty consecutive files share a directory. For i = 4321 that is module21/part6.
    const fs::path dir = root / (kotlin ? "android/app/src/main/java/com/example" : "ios/Game/Sources") /
                         ("module" + std::to_string(i / 200)) / ("part" + std::to_string((i / 20) % 10));
    fs::create_directories(dir);
    const std::string text = SourceText(rng, kotlin, perFile, i);
    total += text.size();
    WriteFile(dir / ("File" + std::to_string(i) + (kotlin ? ".kt" : ".swift")), text);
  }
  // Banks of short tones, and a request sheet naming half of their events.
  const fs::path audio = root / "tools/audio_src";
  fs::create_directories(audio);
  // 4,800 stereo frames, 0.1 s at 48 kHz. Every event of every bank uses this one tone.
  std::vector<float> tone(4800 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
  if (!sqdsp::WriteWavFloat((audio / "t.wav").string(), tone.data(), 4800, 2, 48000)) return false;
  std::string sheet = "{\"requests\": [\n";
  for (int b = 0; b < kBanks; ++b) {
    nlohmann::json events = nlohmann::json::array();
    for (int e = 0; e < kEventsPerBank; ++e) {
      // Bank b holds names b×12 through b×12+11. The sheet lists only the even-numbered e of each
      // bank: 6 per bank, 120 requests.
      const std::string name = NameAt(b * kEventsPerBank + e);
      events.push_back({{"name", name}, {"file", "t.wav"}});
      // A comma goes before every entry except the very first, where b + e == 0.
      if (e % 2 == 0) sheet += std::string(b + e == 0 ? "" : ",\n") + "  {\"name\": \"" + name + "\", \"desc\": \"x\"}";
    }
    std::string log;
    const fs::path out = root / "ios/Game/Resources/Audio" / ("bank" + std::to_string(b) + ".sqb");
    fs::create_directories(out.parent_path());
    // The bank is described as JSON with an "events" array whose files are looked up in the audio
    // folder. On failure the builder's log is printed and generation stops.
    if (!sqbank::BuildBank({{"events", events}}, audio, out.string(), log)) {
      std::fprintf(stderr, "bank build failed: %s", log.c_str());
      return false;
    }
  }
  sheet += "\n]}\n";
  // The request sheet is written last. main uses its presence to decide that a tree is complete
  // and can be reused.
  WriteFile(root / "ios/Game/sq_sound_requests.json", sheet);
  std::printf("generated %d sources (%.0f MB) and %d banks in %s\n", kSources, total / 1e6, kBanks,
              root.string().c_str());
  return true;
}

// Wall and CPU (user + system) milliseconds of one run. The machine is
// shared, so the CPU time is the steadier figure; both are printed.
struct Timing {
  // Starts at a huge value so that BestOf's first real run replaces it.
  double wall = 1e300;
  double cpu = 1e300;
};

double Ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// Runs argv to completion with stdout to /dev/null.
Timing RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to /dev/null, so its printing does not appear in this program's
  // output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  // posix_spawnp searches PATH, which is how the bare name "rg" is found.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Timing{-1.0, -1.0};
  int status = 0;
  rusage usage{};
  // wait4 returns the resource usage of this child alone, so its CPU time excludes this process.
  wait4(pid, &status, 0, &usage);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Exit codes 0 and 1 are accepted; ripgrep returns 1 when nothing matches. Higher codes and
  // signals give -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return Timing{-1.0, -1.0};
  return Timing{ms, Ms(usage.ru_utime) + Ms(usage.ru_stime)};
}

// This process's total CPU so far. The difference of two calls around a scan gives that scan's
// CPU.
double CpuNowMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Ms(usage.ru_utime) + Ms(usage.ru_stime);
}

// The minimum wall time and the minimum CPU time are taken separately, so they can come from
// different runs.
template <class F>
Timing BestOf(int runs, F&& f) {
  Timing best;
  for (int i = 0; i < runs; ++i) {
    const Timing t = f();
    best.wall = std::min(best.wall, t.wall);
    best.cpu = std::min(best.cpu, t.cpu);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    // At least one run, even for a zero, negative or unparsable value.
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
  }
  // One core for this process and every child it starts.
  cpu_set_t set;
  // Pins to the core this process is on now, or to core 0 if that cannot be read. Spawned children
  // inherit the affinity.
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &set);
  sched_setaffinity(0, sizeof set, &set);

  // With --keep the given directory is used and kept. Otherwise a directory named by this process
  // id is made in the temp dir and removed at the end.
  const fs::path root = keep.empty() ? fs::temp_directory_path() / ("sq_scan_bench_" + std::to_string(getpid())) : keep;
  // Generation runs only when the sheet written last by Generate is missing. A kept tree is
  // therefore reused across runs.
  if (!fs::exists(root / "ios/Game/sq_sound_requests.json")) {
    fs::remove_all(root);
    if (!Generate(root)) return 1;
  }
  const std::string dir = root.string();
  // The editor binary is looked for next to this benchmark's own executable.
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string editor = (self / "sonorquill-editor").string();
  // One thread, no config file, line numbers, only the matched text, the same file globs, and the
  // two event patterns.
  const std::vector<std::string> rg = {"rg", "-j1", "--no-config", "-n", "-o", "-g", "*.swift", "-g", "*.kt",
                                       "-g", "*.m", "-g", "*.mm", "-e", "SQEvent_[A-Za-z0-9_]+", "-e",
                                       "(?:postEvent|postEvent3D|stopEvent)\\s*\\(\\s*\"[A-Za-z0-9_]+\"", dir};

  // Warm the file cache and check the scan.
  sqed::GameProjectScan scan;
  // This first, untimed scan warms the file cache and checks that the scan succeeds before
  // anything is timed.
  if (!sqed::ScanGameProject(dir, scan)) {
    std::fprintf(stderr, "scan failed: %s\n", scan.error.c_str());
    return 1;
  }
  // One untimed ripgrep run, so it also starts from a warm cache.
  RunProcess(rg);
  std::printf("scan: %zu banks, %zu requests (%d in bank), %d code names, %zu only in code\n", scan.banks.size(),
              scan.requests.size(), scan.bankedCount, scan.codeEventCount, scan.codeOnly.size());

  const Timing scanMs = BestOf(runs, [&] {
    const auto start = Clock::now();
    const double cpu = CpuNowMs();
    sqed::GameProjectScan s;
    sqed::ScanGameProject(dir, s);
    return Timing{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), CpuNowMs() - cpu};
  });
  const Timing rgMs = BestOf(runs, [&] { return RunProcess(rg); });
  // Without the editor binary, this row prints -1.
  const Timing processMs =
      fs::exists(editor) ? BestOf(runs, [&] { return RunProcess({editor, "--scan-project", dir}); }) : Timing{-1, -1};

  std::printf("best of %d on one core        wall ms     cpu ms\n", runs);
  std::printf("ScanGameProject             %8.1f   %8.1f\n", scanMs.wall, scanMs.cpu);
  std::printf("rg -j1, same patterns       %8.1f   %8.1f\n", rgMs.wall, rgMs.cpu);
  // The ratio is computed separately for wall time and CPU time.
  std::printf("ratio scan / rg             %8.2f   %8.2f   (target <= 1.50)\n", scanMs.wall / rgMs.wall,
              scanMs.cpu / rgMs.cpu);
  std::printf("--scan-project process      %8.1f   %8.1f\n", processMs.wall, processMs.cpu);
  // Only the generated temp tree is removed; a --keep directory stays.
  if (keep.empty()) fs::remove_all(root);
  return 0;
}
