// Profiler link, engine side: a thread that sends one datagram of live
// statistics every 100 ms to the editor (UDP, IPv4, numeric host only).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "sonorquill/format/little_endian.h"
#include "engine_state.h"
#include "sonorquill/format/profiler_datagram.h"
#include "stable_names.h"

namespace Sonorquill {
namespace {

using namespace profiler;

// Sleeps `total` in short steps so StopProfiler never waits long.
void SleepWhileRunning(const EngineState& state, std::chrono::milliseconds total) {
  const auto until = std::chrono::steady_clock::now() + total;
  while (state.profilerRunning.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Fills one datagram and drains up to 16 posted events into it.
void BuildProfilerDatagram(EngineState& s, std::uint32_t sequence, std::uint8_t* out) {
  std::memset(out, 0, kDatagramSize);
  std::memcpy(out, kMagic, 4);
  WriteLe16(out + kOffVersion, kVersion);
  WriteLe32(out + kOffActiveVoices, s.activeVoices.load(std::memory_order_relaxed));
  WriteLe32(out + kOffDropped, s.droppedCommands.load());
  // The highest peak since the previous datagram, not the last block's.
  WriteLeF32(out + kOffMasterPeak, s.profilerPeak.exchange(0.0f, std::memory_order_relaxed));
  WriteLe32(out + kOffSequence, sequence);
  const auto uptime = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                           s.startTime).count() / 1000000;
  WriteLe64(out + kOffUptime, static_cast<std::uint64_t>(uptime));
  std::uint32_t parameters = s.parameterCount.load(std::memory_order_acquire);
  if (parameters > kMaxParameters) parameters = kMaxParameters;
  WriteLe32(out + kOffParameterCount, parameters);
  // Identifiers of published parameters never change; names may be given
  // later, so they are copied under the sequence lock.
  for (std::uint32_t i = 0; i < parameters; ++i) {
    std::uint8_t* entry = out + kOffParameters + i * kParameterEntrySize;
    WriteLe32(entry, s.parameters[i].id);
    WriteLeF32(entry + 4, s.parameters[i].value.Load());
  }
  ReadStable(s, [&] {
    for (std::uint32_t i = 0; i < parameters; ++i) {
      std::uint8_t* entry = out + kOffParameters + i * kParameterEntrySize;
      LoadName(s.parameters[i].name, entry + 8);
      entry[8 + kNameSize - 1] = 0;
    }
  });
  std::uint16_t events = 0;
  std::uint32_t read = s.postedRead.load(std::memory_order_relaxed);
  while (events < kMaxEvents && read != s.postedWrite.load(std::memory_order_acquire)) {
    const std::uint32_t id = s.postedEvents[read & (kPostedEventRingSize - 1)];
    ++read;
    s.postedRead.store(read, std::memory_order_release);
    WriteLe32(out + kOffEvents + events * kEventEntrySize, id);
    ++events;
  }
  // Sound records are reused after an unload: the first active record with
  // the identifier gives its name, copied under the sequence lock.
  ReadStable(s, [&] {
    for (std::uint16_t e = 0; e < events; ++e) {
      std::uint8_t* entry = out + kOffEvents + e * kEventEntrySize;
      const std::uint32_t id = ReadLe32(entry);
      std::memset(entry + 4, 0, kNameSize);
      for (std::uint32_t k = 0; k < s.config.maxSounds; ++k) {
        const SoundRecord& sound = s.sounds[k];
        if (sound.active.load(std::memory_order_acquire) != 0 && LoadWord(sound.id) == id) {
          LoadName(sound.name, entry + 4);
          entry[4 + kNameSize - 1] = 0;
          break;
        }
      }
    }
  });
  events = AppendWatchNotices(s, out, events);
  WriteLe16(out + kOffEventCount, events);
}

void ProfilerThreadMain(EngineState* state) {
  EngineState& s = *state;
  const int socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(s.profilerPort);
  const bool addressOk = ::inet_pton(AF_INET, s.profilerHost, &destination.sin_addr) == 1;
  if (socketFd < 0 || !addressOk) {
    while (s.profilerRunning.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (socketFd >= 0) ::close(socketFd);
    return;
  }
  std::uint8_t datagram[kDatagramSize];
  std::uint32_t sequence = 0;
  while (s.profilerRunning.load(std::memory_order_acquire)) {
    BuildProfilerDatagram(s, sequence, datagram);
    ::sendto(socketFd, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&destination),
             sizeof destination);
    SleepWhileRunning(s, std::chrono::milliseconds(100));
    ++sequence;
  }
  ::close(socketFd);
}

bool Engine::StartProfiler(const char* host, unsigned short port) {
  EngineState* state = g_engine.load();
  if (host == nullptr || state == nullptr) return false;
  if (state->profilerRunning.load() || state->profilerThread.joinable()) return false;
  std::memset(state->profilerHost, 0, sizeof state->profilerHost);
  std::strncpy(state->profilerHost, host, sizeof state->profilerHost - 1);
  state->profilerPort = port;
  state->profilerRunning.store(true, std::memory_order_release);
  detail::CountAllocation();  // the thread's control block
  state->profilerThread = std::thread(ProfilerThreadMain, state);
  return true;
}

void Engine::StopProfiler() {
  EngineState* state = g_engine.load();
  if (state == nullptr) return;
  state->profilerRunning.store(false, std::memory_order_release);
  if (state->profilerThread.joinable()) state->profilerThread.join();
}

}  // namespace Sonorquill
