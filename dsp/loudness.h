// Integrated loudness (ITU-R BS.1770 gating: K-weighting, 400 ms blocks with
// 75 % overlap, absolute gate -70 LUFS, relative gate -10 LU).
#pragma once

#include <memory>

#include "dsp/audio_buffer.h"

namespace sqdsp {

// Sentinel for "nothing measurable" (silence, shorter than one block, empty).
constexpr double kLufsUnmeasurable = -100.0;

// Number of gating blocks (400 ms, hop 100 ms) in `frames` at `sampleRate`.
uint64_t LoudnessBlockCount(uint64_t frames, uint32_t sampleRate);

// Integrated loudness in LUFS, or -100. Pure; any thread. Every channel has
// weight 1.0 (no surround weighting).
double MeasureLufs(const AudioBuffer& buffer);

// The same over raw interleaved samples (no copy into an AudioBuffer).
double MeasureLufs(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// The same computed one sample at a time from the start, as a plain
// reference (tests and benchmarks). MeasureLufs equals it to the bit for
// signals shorter than about ten seconds and for more than two channels;
// longer mono and stereo signals are filtered as segments side by side,
// which changes the last bits only (well below 1e-9 LU).
double MeasureLufsSerial(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// MeasureLufs without vector instructions, as a machine without them
// computes it: the same value to the bit (for tests).
double MeasureLufsPortable(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// MeasureLufs over a signal that arrives in pieces (an import measures while
// it decodes), with the same result to the bit; it keeps about ten seconds
// of samples and per-frame energies, not the whole signal. One thread at a
// time.
class LoudnessMeter {
 public:
  LoudnessMeter(uint32_t channels, uint32_t sampleRate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Appends `frames` frames of the constructor's channel count, interleaved.
  void Add(const float* interleaved, uint64_t frames);
  // The same without a copy, for a producer that can write in place (a
  // decoder): Room lowers `frames` to what fits (at least 1 while the
  // measurement is open) and returns where to write them; Commit then
  // appends the first `frames` frames written there.
  float* Room(uint64_t& frames);
  void Commit(uint64_t frames);
  // Integrated loudness of everything added, or -100. Ends the measurement:
  // later Adds are ignored and Finish returns the same value again.
  double Finish();

  struct Core;  // shared with MeasureLufs

 private:
  std::unique_ptr<Core> core_;
};

}  // namespace sqdsp
