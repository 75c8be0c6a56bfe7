// Loudness of sounds too short for one 400 ms gating block (clicks, steps,
// hits): the momentary loudness of the sound as one block, padded with
// silence, as a BS.1770 momentary meter reads it when the sound plays once.
// Same K-weighting and absolute gate (-70 LUFS) as MeasureLufs.
#pragma once

#include <cstdint>

#include "dsp/audio_buffer.h"

namespace sqdsp {

// Momentary loudness in LUFS of `frames` frames (fewer than one block)
// followed by silence up to one block; -100 when it is gated away (silence)
// or nothing is given, and for signals of a block or more (MeasureLufs
// measures those). Pure; any thread.
double MeasureShortLufs(const float* interleaved, uint64_t frames, uint32_t channels, uint32_t sampleRate);

// A sound's loudness as the editor uses it: integrated (MeasureLufs) from
// one block up, momentary (MeasureShortLufs) below.
struct LoudnessReading {
  double lufs = -100.0;  // -100: nothing measurable
  bool momentary = false;
};
LoudnessReading MeasureLoudness(const AudioBuffer& buffer);

}  // namespace sqdsp
