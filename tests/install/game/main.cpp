// What a game does with the engine: start it, load a bank, play an event by
// name, watch it sound, fade it out, clean up.
#include <sonorquill/sonorquill.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {
// Polls the condition every 5 ms for up to 5 seconds of steady-clock time. It returns true as soon
// as the condition holds and false on timeout, so a stalled engine fails the run instead of
// hanging it.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Prints the reason to stderr, shuts the engine down and gives exit status 1, so each step can
// simply return Fail(...).
int Fail(const char* what) {
  std::fprintf(stderr, "game: %s\n", what);
  Sonorquill::Engine::Shutdown();
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  using Sonorquill::Engine;
  // Exit status 2 means wrong usage; the one argument is the bank path. A 0 from LoadBank or
  // PostEventHandle means failure.
  if (argc != 2) return 2;
  if (!Engine::Initialize()) return Fail("Initialize failed");
  const std::uint32_t bank = Engine::LoadBank(argv[1]);
  if (bank == 0) return Fail("LoadBank failed");
  const std::uint64_t voice = Engine::PostEventHandle("hum");
  if (voice == 0) return Fail("PostEventHandle refused");
  if (!WaitFor([&] { return Engine::IsVoiceActive(voice); })) return Fail("the voice never became active");
  if (!WaitFor([] { return Engine::DebugMasterPeak() > 0.05f; })) return Fail("the master peak never rose");
  std::printf("voice active, peak %.3f\n", static_cast<double>(Engine::DebugMasterPeak()));
  // After the fade is asked for, the voice must end by itself within a second 5-second wait.
  if (!Engine::StopEvent("hum", 100.0f)) return Fail("StopEvent refused");
  if (!WaitFor([&] { return !Engine::IsVoiceActive(voice); })) return Fail("the fade never ended the voice");
  Engine::UnloadBank(bank);
  Engine::Shutdown();
  std::printf("clean shutdown\n");
  return 0;
}
