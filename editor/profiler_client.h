// The editor's receiver of the engine's profiler datagrams: listens on a UDP
// port on a thread of its own, keeps the latest figures and short histories,
// and hands the profiler panel a consistent copy on request. No GUI here.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sqed {

class ProfilerClient {
 public:
  struct Snapshot {
    bool connected = false;  // a datagram arrived within the last 1.5 s
    std::uint32_t activeVoices = 0;
    std::uint32_t droppedCommands = 0;
    float masterPeak = 0.0f;
    // The highest peak of the last second (engine time), for the meter: a
    // short sound stays readable. NaN, an output fault, is held too.
    float heldPeak = 0.0f;
    std::uint64_t packets = 0;
    unsigned short port = 0;
    // Why the port could not be opened (another editor listens on it);
    // empty while listening.
    std::string portError;
    std::vector<float> voiceHistory;  // oldest first, at most 240
    std::vector<std::string> eventLog;  // oldest first, at most 50
    std::vector<std::string> params;
  };

  static constexpr std::size_t kVoiceHistoryLength = 240;
  static constexpr std::size_t kEventLogLength = 50;
  static constexpr double kConnectedSeconds = 1.5;
  static constexpr double kPeakHoldSeconds = 1.0;

  ProfilerClient() = default;
  ProfilerClient(const ProfilerClient&) = delete;
  ProfilerClient& operator=(const ProfilerClient&) = delete;
  ~ProfilerClient();

  // False when already running. A port that cannot be bound leaves the
  // client without data (Start still returns true; the snapshot's portError
  // says why, and Stop then Start may try another port).
  bool Start(unsigned short port);
  // Joins the receiver; returns within about 0.5 s.
  void Stop();
  // Any thread.
  Snapshot GetSnapshot();

  // Decodes one datagram into the client's state; false when ignored (short,
  // wrong magic or version). The receiver thread calls it; tests may too.
  bool Accept(const std::uint8_t* data, std::size_t size);

 private:
  void Receive(int fd);

  std::thread thread;
  std::atomic<bool> running{false};
  unsigned short port = 0;
  std::mutex mutex;
  std::uint32_t activeVoices = 0;
  std::uint32_t droppedCommands = 0;
  float masterPeak = 0.0f;
  float heldPeak = 0.0f;
  double heldPeakAtSec = 0.0;  // engine uptime when heldPeak was taken
  std::string portError;
  std::uint64_t packetCount = 0;
  double lastPacketSec = 0.0;
  std::deque<float> voiceHistory;
  std::deque<std::string> eventLog;
  std::vector<std::string> paramLines;
};

}  // namespace sqed
