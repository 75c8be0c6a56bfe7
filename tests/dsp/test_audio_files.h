// Writes small audio fixtures with libsndfile for the decoding tests.
#pragma once

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace sqtest {

// Interleaved test tone: channel c is a sine of 220·(c+1) Hz at 0.5.
inline std::vector<float> Tone(uint64_t frames, uint32_t channels, uint32_t rate) {
  std::vector<float> s(frames * channels);
  for (uint64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      s[i * channels + c] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * (c + 1) * i / rate));
  return s;
}

// Writes samples with the given libsndfile format; false when this
// libsndfile cannot write that format.
inline bool WriteSnd(const std::string& path, int format, const std::vector<float>& samples, uint32_t channels,
                     uint32_t rate) {
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  info.samplerate = static_cast<int>(rate);
  info.format = format;
  if (!sf_format_check(&info)) return false;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
  sf_close(f);
  return ok;
}

inline void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return b;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// A 16-bit PCM WAV whose header claims `claimedBytes` of data but holds
// only `frames` mono frames.
inline void WriteLyingWav(const std::string& path, uint32_t claimedBytes, uint32_t frames) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF"); u32(0xFFFFFFF0u); tag("WAVE");
  tag("fmt "); u32(16); u16(1); u16(1); u32(48000); u32(96000); u16(2); u16(16);
  tag("data"); u32(claimedBytes);
  for (uint32_t i = 0; i < frames; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(1000 * std::sin(i * 0.1))));
  WriteBytes(path, b);
}

// A 16-bit mono WAV of `frames` frames whose header states `rate` (any
// value, also ones no writer would accept).
inline void WriteWavAtRate(const std::string& path, uint32_t rate, uint32_t frames) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF"); u32(36 + frames * 2); tag("WAVE");
  tag("fmt "); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
  tag("data"); u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.1))));
  WriteBytes(path, b);
}

// Runs `check` without root's right to open everything: as is for an
// ordinary user, in a child process switched to user "nobody" for root.
// Returns the check's result (false also when the switch fails).
inline bool RunWithoutRoot(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sqtest
