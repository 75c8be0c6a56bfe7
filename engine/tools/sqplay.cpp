// sqplay: plays one event of a bank through the engine, as a game would.
//
//   sqplay BANK.sqb EVENT [--seconds S] [--3d X Y Z] [--param NAME=VALUE]
//          [--state GROUP=VALUE] [--profile HOST:PORT] [--watch]
//
// --watch: the engine watches the bank file and swaps a rebuilt one in; the
// event is posted again after every reload (and whenever it has ended), so
// each build is heard at once. One line per reload; runs until stopped or S.
//
// Prints the active voice count, dropped commands and the master peak every
// 100 ms; exits after S seconds, once no voice is active, or on SIGINT or
// SIGTERM (after stopping the engine, with that signal's status). Under
// SDL_AUDIODRIVER=disk (SDL_DISKAUDIOFILE=path) it renders to a file.
#include <sonorquill/sonorquill.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The signal that asked us to stop, 0 while none did.
volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) { g_stopSignal = signal; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void PrintUsage() {
  std::fprintf(stderr,
               "usage: sqplay BANK.sqb EVENT [--seconds S] [--3d X Y Z] [--param NAME=VALUE]\n"
               "              [--state GROUP=VALUE] [--profile HOST:PORT] [--watch]\n");
}

bool ParseFloat(const char* text, float& out) {
  char* end = nullptr;
  out = std::strtof(text, &end);
  return end != text && *end == '\0';
}

bool SplitAt(const std::string& text, char separator, std::string& left, std::string& right) {
  const auto at = text.find(separator);
  if (at == std::string::npos || at == 0) return false;
  left = text.substr(0, at);
  right = text.substr(at + 1);
  return true;
}

struct Options {
  std::string bank;
  std::string event;
  float seconds = -1.0f;
  bool positioned = false;
  Sonorquill::Vec3 position;
  std::vector<std::pair<std::string, float>> params;
  std::vector<std::pair<std::string, std::string>> states;
  std::string profileHost;
  unsigned short profilePort = 0;
  bool watch = false;
};

// Reloads the engine has reported (its watcher thread writes, main reads).
std::atomic<unsigned> g_reloads{0};

void PrintEngineMessage(const char* message, void* /*user*/) {
  std::printf("sqplay: %s\n", message);
  std::fflush(stdout);
  if (std::strncmp(message, "bank reloaded", 13) == 0) g_reloads.fetch_add(1);
}

bool Parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto need = [&](int n) { return i + n < argc; };
    if (arg == "--seconds" && need(1)) {
      if (!ParseFloat(argv[++i], o.seconds) || o.seconds < 0.0f) return false;
    } else if (arg == "--3d" && need(3)) {
      o.positioned = true;
      if (!ParseFloat(argv[i + 1], o.position.x) || !ParseFloat(argv[i + 2], o.position.y) ||
          !ParseFloat(argv[i + 3], o.position.z)) {
        return false;
      }
      i += 3;
    } else if (arg == "--param" && need(1)) {
      std::string name, value;
      float v = 0.0f;
      if (!SplitAt(argv[++i], '=', name, value) || !ParseFloat(value.c_str(), v)) return false;
      o.params.emplace_back(name, v);
    } else if (arg == "--state" && need(1)) {
      std::string group, value;
      if (!SplitAt(argv[++i], '=', group, value)) return false;
      o.states.emplace_back(group, value);
    } else if (arg == "--profile" && need(1)) {
      std::string host, port;
      if (!SplitAt(argv[++i], ':', host, port)) return false;
      const long p = std::strtol(port.c_str(), nullptr, 10);
      if (p <= 0 || p > 65535) return false;
      o.profileHost = host;
      o.profilePort = static_cast<unsigned short>(p);
    } else if (arg == "--watch") {
      o.watch = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return false;
  o.bank = positional[0];
  o.event = positional[1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using Sonorquill::Engine;
  Options options;
  if (!Parse(argc, argv, options)) {
    PrintUsage();
    return 2;
  }
  CatchStopSignals();
  Sonorquill::EngineConfig config;
  config.watchBanks = options.watch;
  config.logCallback = PrintEngineMessage;
  if (!Engine::Initialize(config)) {
    std::fprintf(stderr, "sqplay: cannot start the engine (audio device?)\n");
    return 1;
  }
  const std::uint32_t bank = Engine::LoadBank(options.bank.c_str());
  if (bank == 0) {
    std::fprintf(stderr, "sqplay: cannot load %s (missing, malformed, or not at 48000 Hz)\n", options.bank.c_str());
    Engine::Shutdown();
    return 1;
  }
  if (!options.profileHost.empty()) Engine::StartProfiler(options.profileHost.c_str(), options.profilePort);
  for (const auto& p : options.params) Engine::SetParameter(p.first.c_str(), p.second);
  for (const auto& s : options.states) {
    if (!Engine::SetState(s.first.c_str(), s.second.c_str())) {
      std::fprintf(stderr, "sqplay: no state group %s in the bank\n", s.first.c_str());
    }
  }
  const std::uint32_t eventId = Sonorquill::HashEvent(options.event.c_str());
  const auto post = [&] {
    return options.positioned ? Engine::PostEvent3DHandle(eventId, options.position) : Engine::PostEventHandle(eventId);
  };
  std::uint64_t voice = post();
  if (voice == 0) {
    std::fprintf(stderr, "sqplay: the command queue refused the event\n");
  }
  const auto start = std::chrono::steady_clock::now();
  bool sawVoice = false;
  int exitCode = 0;
  unsigned reloadsHeard = 0;
  int quietPolls = 0;
  while (g_stopSignal == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_stopSignal != 0) break;
    if (options.watch) {
      // A new build: cut the old sound short and play the new one. A sound
      // that has ended comes again after half a second.
      const unsigned reloads = g_reloads.load();
      const bool ended = !Engine::IsVoiceActive(voice) && ++quietPolls >= 5;
      if (reloads != reloadsHeard || ended) {
        reloadsHeard = reloads;
        quietPolls = 0;
        Engine::StopVoice(voice, 10.0f);
        voice = post();
      }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint32_t active = Engine::ActiveVoiceCount();
    sawVoice = sawVoice || active > 0;
    std::printf("%6.1fs  voices %3u  dropped %u  peak %.3f\n", elapsed, active, Engine::DroppedCommandCount(),
                static_cast<double>(Engine::DebugMasterPeak()));
    std::fflush(stdout);
    if (options.seconds >= 0.0f) {
      if (elapsed >= options.seconds) break;
    } else if (active == 0 && !options.watch) {
      // Nothing plays any more. The mixer counts an event it could not start
      // (unknown name, no voice) as dropped; a short sound may have come and
      // gone within one poll, which is a normal end.
      if (!sawVoice && Engine::DroppedCommandCount() > 0) {
        std::fprintf(stderr, "sqplay: event %s did not play (unknown name?)\n", options.event.c_str());
        exitCode = 1;
      }
      break;
    }
  }
  Engine::StopAll(20.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Engine::UnloadBank(bank);
  Engine::Shutdown();
  if (g_stopSignal != 0) {
    // Stopped cleanly; now end as the signal would have, so callers see why.
    const int signal = g_stopSignal;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return exitCode;
}
