/*
 * Receives the engine's profiler datagrams over UDP. Start binds the socket on the calling thread
 * and records the port and any bind error. A receiver thread then loops on recv and passes each
 * datagram to Accept, which decodes it under the mutex into the latest figures, the held peak and
 * bounded histories. GetSnapshot copies that same state under the same mutex. Stop clears the
 * running flag and joins; the loop sees the flag within one receive timeout, and the destructor
 * calls Stop.
 */
#include "editor/profiler_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sonorquill/format/little_endian.h"
#include "sonorquill/format/profiler_datagram.h"

namespace sqed {
namespace {

namespace pf = Sonorquill::profiler;

// Monotonic seconds, used only for the time since the last datagram; engine time comes from the
// datagram's uptime instead.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A name field of the datagram: at most 23 bytes, stops at the first zero.
std::string NameField(const std::uint8_t* field) {
  // The length stops at kNameSize - 1 even when no zero comes, so a field without a terminator is
  // never read past its bytes.
  std::size_t length = 0;
  while (length < pf::kNameSize - 1 && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

}  // namespace

ProfilerClient::~ProfilerClient() { Stop(); }

bool ProfilerClient::Start(unsigned short listenPort) {
  // Refuses while a receiver runs, and also while a finished thread has not yet been joined by
  // Stop.
  if (running.load() || thread.joinable()) return false;
  // Bound here, not on the thread, so that a busy port is known at once.
  std::string error;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    error = std::strerror(errno);
  } else {
    timeval timeout{};
    // The receive timeout makes recv return at least every 0.5 s, which bounds how long Stop
    // waits.
    timeout.tv_usec = 500000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(listenPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      error = std::strerror(errno);
      ::close(fd);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Port and error are set together under the mutex, so a successful bind also clears an earlier
    // error.
    port = listenPort;
    portError = error;
  }
  // A failed bind starts no thread; the caller learns of it only through the snapshot's portError.
  if (!error.empty()) return true;
  running.store(true);
  // The thread owns fd from here and closes it when its loop ends.
  thread = std::thread(&ProfilerClient::Receive, this, fd);
  return true;
}

void ProfilerClient::Stop() {
  running.store(false);
  if (thread.joinable()) thread.join();
}

bool ProfilerClient::Accept(const std::uint8_t* data, std::size_t size) {
  using Sonorquill::ReadLe16;
  using Sonorquill::ReadLe32;
  // Datagrams shorter than kDatagramSize are rejected first, so the header offsets read below lie
  // inside the buffer.
  if (data == nullptr || size < pf::kDatagramSize || std::memcmp(data, pf::kMagic, 4) != 0 ||
      ReadLe16(data + pf::kOffVersion) != pf::kVersion) {
    return false;
  }
  const std::uint32_t events = ReadLe16(data + pf::kOffEventCount);
  const std::uint32_t parameters = ReadLe32(data + pf::kOffParameterCount);
  // Signed milliseconds to seconds: 12345 becomes 12.345 s.
  const double uptimeSec = static_cast<double>(static_cast<std::int64_t>(Sonorquill::ReadLe64(data + pf::kOffUptime))) / 1000.0;
  std::lock_guard<std::mutex> lock(mutex);
  activeVoices = ReadLe32(data + pf::kOffActiveVoices);
  droppedCommands = ReadLe32(data + pf::kOffDropped);
  masterPeak = Sonorquill::ReadLeF32(data + pf::kOffMasterPeak);
  // A higher peak (or a fault) replaces the held one at once; a lower one
  // only after the hold time, or when the engine restarted.
  if (std::isnan(masterPeak) || masterPeak >= heldPeak || uptimeSec - heldPeakAtSec >= kPeakHoldSeconds ||
      uptimeSec < heldPeakAtSec) {
    heldPeak = masterPeak;
    heldPeakAtSec = uptimeSec;
  }
  ++packetCount;
  lastPacketSec = SteadySeconds();
  voiceHistory.push_back(static_cast<float>(activeVoices));
  while (voiceHistory.size() > kVoiceHistoryLength) voiceHistory.pop_front();
  // Parameter lines describe only the newest datagram; events, by contrast, accumulate across
  // datagrams.
  paramLines.clear();
  char line[64];
  for (std::uint32_t i = 0; i < parameters && i < pf::kMaxParameters; ++i) {
    const std::uint8_t* entry = data + pf::kOffParameters + i * pf::kParameterEntrySize;
    std::string name = NameField(entry + 8);
    if (name.empty()) name = "(unnamed)";
    std::snprintf(line, sizeof line, "%s = %.3f", name.c_str(), static_cast<double>(Sonorquill::ReadLeF32(entry + 4)));
    paramLines.emplace_back(line);
  }
  for (std::uint32_t i = 0; i < events && i < pf::kMaxEvents; ++i) {
    const std::uint8_t* entry = data + pf::kOffEvents + i * pf::kEventEntrySize;
    std::string name = NameField(entry + 4);
    if (name.empty()) name = "(unknown)";
    // Every event of one datagram gets that datagram's uptime as its stamp.
    std::snprintf(line, sizeof line, "%7.2fs  %s", uptimeSec, name.c_str());
    eventLog.emplace_back(line);
  }
  while (eventLog.size() > kEventLogLength) eventLog.pop_front();
  return true;
}

void ProfilerClient::Receive(int fd) {
  std::uint8_t buffer[pf::kDatagramSize];
  while (running.load()) {
    // A timeout or an error gives a non-positive count, and the loop just checks running again.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) Accept(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
}

ProfilerClient::Snapshot ProfilerClient::GetSnapshot() {
  std::lock_guard<std::mutex> lock(mutex);
  Snapshot s;
  // Needs at least one datagram, because lastPacketSec starts at 0.
  s.connected = packetCount != 0 && (SteadySeconds() - lastPacketSec) < kConnectedSeconds;
  s.activeVoices = activeVoices;
  s.droppedCommands = droppedCommands;
  s.masterPeak = masterPeak;
  s.heldPeak = heldPeak;
  s.packets = packetCount;
  s.port = port;
  s.portError = portError;
  s.voiceHistory.assign(voiceHistory.begin(), voiceHistory.end());
  s.eventLog.assign(eventLog.begin(), eventLog.end());
  s.params = paramLines;
  return s;
}

}  // namespace sqed
