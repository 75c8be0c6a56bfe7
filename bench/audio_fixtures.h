// Fixtures for the audio benchmarks, generated once in /tmp with sox and
// ffmpeg: a 3-minute 44.1 kHz stereo piece (a chord on the left, pink noise
// on the right) as WAV, FLAC, MP3 and Ogg Vorbis.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sqbench {

inline const std::string kFixtureDir = "/tmp/sq_audio_bench";

inline bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

inline bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Path of the piece in `ext` ("wav", "flac", "mp3", "ogg"), made when missing.
inline std::string Piece(const std::string& ext) {
  Run("mkdir -p " + kFixtureDir);
  const std::string wav = kFixtureDir + "/piece.wav";
  if (!Exists(wav))
    Run("sox -n -r 44100 -c 2 -b 16 " + wav +
        " synth 180 sine 220 pinknoise remix 1 2 vol 0.5");  // chord-ish left, noise right
  const std::string out = kFixtureDir + "/piece." + ext;
  if (ext == "wav" || Exists(out)) return out;
  if (ext == "flac") Run("sox " + wav + " " + out);
  if (ext == "mp3") Run("ffmpeg -y -i " + wav + " -c:a libmp3lame -b:a 192k " + out);
  if (ext == "ogg") Run("ffmpeg -y -i " + wav + " -c:a libvorbis -q:a 5 " + out);
  return out;
}

// Wall time of a shell command in seconds (negative when it fails).
inline double TimeCommand(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!Run(cmd)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace sqbench
