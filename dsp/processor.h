// Offline audio processors: trim, gain, fade in, fade out, reverse.
//
// Processors are plain value holders with public parameters; Process works
// in place on the calling thread (only the trim allocates).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dsp/audio_buffer.h"

namespace sqdsp {

using json = nlohmann::json;

class AudioProcessor {
 public:
  virtual ~AudioProcessor() = default;
  virtual const char* Type() const = 0;
  virtual void Process(AudioBuffer& buffer) = 0;
  virtual json ToJson() const = 0;
};

// Keeps frames from inMs to outMs (outMs <= 0: to the end).
class TrimProcessor : public AudioProcessor {
 public:
  double inMs = 0.0;
  double outMs = 0.0;
  const char* Type() const override { return "trim"; }
  // The kept frames [start, end) of a buffer of `frames` frames at
  // `sampleRate`; false when that span is empty (Process then leaves the
  // buffer as it is).
  bool Span(uint64_t frames, uint32_t sampleRate, uint64_t& start, uint64_t& end) const;
  void Process(AudioBuffer& buffer) override;
  json ToJson() const override;
};

// Multiplies by 10^(db/20), computed in single precision.
class GainProcessor : public AudioProcessor {
 public:
  float db = 0.0f;
  const char* Type() const override { return "gain"; }
  // What each sample is multiplied by.
  float Factor() const;
  void Process(AudioBuffer& buffer) override;
  json ToJson() const override;
};

// Linear fade from silence over the first `ms` milliseconds.
class FadeInProcessor : public AudioProcessor {
 public:
  double ms = 100.0;
  const char* Type() const override { return "fadein"; }
  // Length of the fade in frames for a buffer of `frames` frames.
  uint64_t Frames(uint64_t frames, uint32_t sampleRate) const;
  void Process(AudioBuffer& buffer) override;
  json ToJson() const override;
};

// Linear fade to silence over the last `ms` milliseconds.
class FadeOutProcessor : public AudioProcessor {
 public:
  double ms = 100.0;
  const char* Type() const override { return "fadeout"; }
  // Length of the fade in frames for a buffer of `frames` frames.
  uint64_t Frames(uint64_t frames, uint32_t sampleRate) const;
  void Process(AudioBuffer& buffer) override;
  json ToJson() const override;
};

// Reverses the frame order, keeping the channel order inside each frame.
class ReverseProcessor : public AudioProcessor {
 public:
  const char* Type() const override { return "reverse"; }
  void Process(AudioBuffer& buffer) override;
  json ToJson() const override;
};

// A processor with default parameters, or null for an unknown type name.
std::unique_ptr<AudioProcessor> CreateProcessor(const std::string& type);

// One chain element. Null when `object` is not an object, has no string
// "type", names no processor, or has a parameter that is not a number.
// Never throws.
std::unique_ptr<AudioProcessor> ProcessorFromJson(const json& object);

}  // namespace sqdsp
