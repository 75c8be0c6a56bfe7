// The mixer: the audio device's callback. Per block it advances smoothing,
// duck envelopes and state crossfades, executes queued commands, renders every
// voice, applies the master gain and measures peaks.
//
// Sections: [gains] [in-memory voices] [streamed voices] [block]
#include <algorithm>
#include <cmath>
#include <cstring>

#include "binaural.h"
#include "engine_state.h"
#include "finite_samples.h"
#include "mix_kernels.h"

namespace Sonorquill {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kVirtualThreshold = 0.0005f;

float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// ---------------------------------------------------------------- [gains]

SQ_AUDIO_THREAD float EvaluateCurve(const RtpcBinding& binding, float v) {
  const std::uint32_t count = std::min<std::uint32_t>(binding.pointCount, 8);
  if (count == 0) return 1.0f;
  const RtpcPoint* p = binding.points;
  if (v <= p[0].x) return p[0].y;
  for (std::uint32_t k = 1; k < count; ++k) {
    if (v <= p[k].x) {
      const float dx = p[k].x - p[k - 1].x;
      if (!(dx > 0.0f)) return p[k].y;
      return p[k - 1].y + (v - p[k - 1].x) / dx * (p[k].y - p[k - 1].y);
    }
  }
  return p[count - 1].y;
}

struct VoiceGains {
  float left;
  float right;
  float pitch;
  bool binaural;
  BinauralParams binauralParams;
};

// Brings the voice's list of its bindings up to the table: entries appended
// since the last look are scanned, a table with entries removed is scanned
// again. Returns false when the voice has too many to list.
SQ_AUDIO_THREAD bool UpdateVoiceBindings(const EngineState& s, Voice& voice, std::uint32_t tableCount) {
  VoiceBindings& list = voice.bindings;
  const std::uint32_t generation = s.rtpcBindingGeneration.load(std::memory_order_acquire);
  if (list.generation != generation || tableCount < list.seen) list = VoiceBindings{0, generation, 0, {}};
  for (std::uint32_t i = list.seen; i < tableCount && list.count <= kVoiceBindings; ++i) {
    if (s.rtpcBindings[i].ownerEvent != voice.postedId) continue;
    if (list.count < kVoiceBindings) list.index[list.count] = i;
    ++list.count;
  }
  list.seen = tableCount;
  return list.count <= kVoiceBindings;
}

SQ_AUDIO_THREAD void ApplyBinding(const EngineState& s, const RtpcBinding& binding, float& volumeFactor,
                                  float& pitchFactor) {
  const float value = s.parameters[binding.parameterIndex].smoothed;
  const float y = EvaluateCurve(binding, value);
  if (binding.target == 1) {
    pitchFactor *= y;
  } else {
    volumeFactor *= y;
  }
}

SQ_AUDIO_THREAD VoiceGains ComputeGains(EngineState& s, Voice& voice, bool binauralOn) {
  VoiceGains out{};
  float volumeFactor = 1.0f;
  float pitchFactor = 1.0f;
  // Curves apply in table order, so the factors multiply alike either way.
  const std::uint32_t bindings = s.rtpcBindingCount.load(std::memory_order_acquire);
  if (UpdateVoiceBindings(s, voice, bindings)) {
    for (std::uint32_t k = 0; k < voice.bindings.count; ++k) {
      ApplyBinding(s, s.rtpcBindings[voice.bindings.index[k]], volumeFactor, pitchFactor);
    }
  } else {
    for (std::uint32_t i = 0; i < bindings; ++i) {
      if (s.rtpcBindings[i].ownerEvent == voice.postedId) ApplyBinding(s, s.rtpcBindings[i], volumeFactor, pitchFactor);
    }
  }
  float busGain = 1.0f;
  float duck = 1.0f;
  const std::uint32_t busId = voice.sound->bus;
  if (busId != 0) {
    const int bus = FindBus(s, busId);
    if (bus >= 0) busGain = s.buses[bus].gain;
    const std::uint32_t rules = s.duckRuleCount.load(std::memory_order_acquire);
    for (std::uint32_t i = 0; i < rules; ++i) {
      if (s.duckRules[i].targetBus == busId) duck *= s.duckRules[i].envelope;
    }
  }
  const float g = voice.volume * volumeFactor * busGain * duck;
  out.pitch = pitchFactor;
  if (!voice.is3D) {
    out.left = g;
    out.right = g;
    return out;
  }
  const Vec3 listener = s.listenerPosition.Load();
  const Vec3 offset{voice.location.x - listener.x, voice.location.y - listener.y, voice.location.z - listener.z};
  const float dist = std::sqrt(Dot(offset, offset));
  const float minDistance = s.config.minDistance;
  const float maxDistance = s.config.maxDistance;
  float a = 1.0f;
  if (dist > minDistance) {
    a = maxDistance <= minDistance ? 0.0f : std::max(1.0f - (dist - minDistance) / (maxDistance - minDistance), 0.0f);
  }
  const Vec3 right = s.listenerRight.Load();
  if (binauralOn && !voice.sound->streamed) {
    out.binaural = true;
    out.binauralParams = ComputeBinauralParams(offset, dist, right, s.listenerUp.Load(), s.listenerForward.Load(), g,
                                               a, static_cast<float>(s.config.sampleRate));
    out.left = out.binauralParams.gainLeft;
    out.right = out.binauralParams.gainRight;
    return out;
  }
  float theta = kPi / 4.0f;
  // An offset too large to measure (its length overflowed) is beyond
  // maxDistance anyway; it pans to the centre instead of to NaN.
  if (dist > 0.0001f && std::isfinite(dist)) {
    float p = std::min(Dot(offset, right) / dist, 1.0f);
    if (p < -1.0f) p = -1.0f;  // angle 0
    theta = (p + 1.0f) * kPi / 4.0f;
  }
  out.left = g * a * std::cos(theta);
  out.right = g * a * std::sin(theta);
  return out;
}

// ------------------------------------------------------ [in-memory voices]

// Per-frame effects shared by every render path: state fade-in and stop
// fade. Returns false when the fade has ended the voice.
SQ_AUDIO_THREAD inline bool AdvanceFades(Voice& voice) {
  if (voice.stateStep > 0.0f) {
    voice.stateGain += voice.stateStep;
    if (voice.stateGain >= 1.0f) {
      voice.stateGain = 1.0f;
      voice.stateStep = 0.0f;
    }
  }
  if (voice.fadeStep > 0.0f) {
    voice.fadeGain -= voice.fadeStep;
    if (voice.fadeGain <= 0.0f) {
      voice.fadeGain = 0.0f;
      return false;
    }
  }
  return true;
}

SQ_AUDIO_THREAD inline double WrapLoop(double position, const SoundRecord& sound) {
  const auto frames = static_cast<double>(sound.frames);
  const auto loopStart = static_cast<double>(sound.loopStart);
  if (sound.frames > sound.loopStart) {
    // Equal to position - frames + loopStart for one overrun; also right when
    // a high pitch jumps past a short loop more than once.
    return loopStart + std::fmod(position - loopStart, frames - loopStart);
  }
  return loopStart;
}

SQ_AUDIO_THREAD void AdvanceVirtual(Voice& voice, double step, std::uint32_t n) {
  const SoundRecord& sound = *voice.sound;
  voice.position += step * n;
  if (voice.position >= static_cast<double>(sound.frames)) {
    if (!sound.looping) {
      StopVoiceNow(voice);
      return;
    }
    voice.position = WrapLoop(voice.position, sound);
  }
}

// Generic per-frame path: wraps, ends, fades. `Sink(t, left, right, gain)`
// consumes one interpolated frame with the fade/state gain applied.
template <typename Sink>
SQ_AUDIO_THREAD bool RenderMemoryFrame(Voice& voice, double step, std::uint32_t t, Sink& sink) {
  const SoundRecord& sound = *voice.sound;
  const std::uint64_t frames = sound.frames;
  if (voice.position >= static_cast<double>(frames)) {
    if (!sound.looping) {
      StopVoiceNow(voice);
      return false;
    }
    voice.position = WrapLoop(voice.position, sound);
  }
  const auto i = static_cast<std::uint64_t>(voice.position);
  std::uint64_t j = i + 1;
  if (j >= frames) j = sound.looping ? sound.loopStart : i;
  const float f = static_cast<float>(voice.position - static_cast<double>(i));
  const float* a = sound.samples + 2 * i;
  const float* b = sound.samples + 2 * j;
  const float left = a[0] + (b[0] - a[0]) * f;
  const float right = a[1] + (b[1] - a[1]) * f;
  sink(t, left, right, voice.fadeGain * voice.stateGain);
  if (!AdvanceFades(voice)) {
    StopVoiceNow(voice);
    return false;
  }
  voice.position += step;
  return true;
}

// Frames, at most `limit`, that a vector kernel may render from the voice's
// position in one go: no fade is moving and every position pos + k*step of
// the run stays below the last frame, so nothing wraps or ends inside it.
// 0 sends the caller to the per-frame path.
SQ_AUDIO_THREAD std::uint32_t SteadyRun(const Voice& voice, double step, double lastInterpolable,
                                        std::uint32_t limit) {
  if (voice.fadeStep != 0.0f || voice.stateStep != 0.0f || voice.position >= lastInterpolable) return 0;
  const double room = std::ceil((lastInterpolable - voice.position) / step);
  std::uint32_t run = limit;
  if (room < static_cast<double>(run)) run = static_cast<std::uint32_t>(room);
  while (run > 0 && voice.position + static_cast<double>(run - 1) * step >= lastInterpolable) --run;
  return run;
}

SQ_AUDIO_THREAD void RenderMemory(EngineState& s, Voice& voice, const VoiceGains& gains, double step, float* out,
                                  std::uint32_t n, const char* upcoming) {
  // The kernels prefetch a line of the next voice's samples for every eight
  // frames they mix; a voice that mixes few frames here leaves the rest to it.
  std::uintptr_t next = reinterpret_cast<std::uintptr_t>(upcoming);
  const SoundRecord& sound = *voice.sound;
  auto sink = [&](std::uint32_t t, float left, float right, float fade) {
    out[2 * t] += gains.left * left * fade;
    out[2 * t + 1] += gains.right * right * fade;
  };
  const double lastInterpolable = static_cast<double>(sound.frames) - 1.0;
  std::uint32_t t = 0;
  while (t < n) {
    // Vector kernel over the run where no wrap, end or fade happens.
    const std::uint32_t run = SteadyRun(voice, step, lastInterpolable, n - t);
    if (run > 0) {
      const float fade = voice.fadeGain * voice.stateGain;
      s.mixLinear(sound.samples, sound.frames, voice.position, step, run, gains.left * fade, gains.right * fade,
                  out + 2 * t, reinterpret_cast<const char*>(next));
      if (next != 0) next += 8 * std::uintptr_t{run};
      voice.position += static_cast<double>(run) * step;
      t += run;
      continue;
    }
    if (!RenderMemoryFrame(voice, step, t, sink)) return;
    ++t;
  }
}

// Interpolates `run` frames of the voice into the stereo scratch at half gain
// and folds them to mono: the binaural filters' input.
SQ_AUDIO_THREAD void InterpolateMono(EngineState& s, const Voice& voice, double step, std::uint32_t run, float* mono) {
  float* stereo = s.mixScratch;
  std::memset(stereo, 0, sizeof(float) * 2 * run);
  s.mixLinear(voice.sound->samples, voice.sound->frames, voice.position, step, run, 0.5f, 0.5f, stereo, nullptr);
  FoldToMono(stereo, run, mono);
}

SQ_AUDIO_THREAD void RenderBinaural(EngineState& s, Voice& voice, const VoiceGains& gains, double step, float* out,
                                    std::uint32_t n) {
  BinauralState& state = voice.binaural;
  const BinauralParams& p = gains.binauralParams;
  const SoundRecord& sound = *voice.sound;
  auto sink = [&](std::uint32_t t, float left, float right, float fade) {
    float earLeft;
    float earRight;
    BinauralFrame(state, p, (left + right) * 0.5f, earLeft, earRight);
    out[2 * t] += p.gainLeft * earLeft * fade;
    out[2 * t + 1] += p.gainRight * earRight * fade;
  };
  const double lastInterpolable = static_cast<double>(sound.frames) - 1.0;
  std::uint32_t t = 0;
  while (t < n) {
    // Fast path: interpolate a run into the scratch with the vector kernel,
    // then filter it in one tight loop.
    const std::uint32_t run = SteadyRun(voice, step, lastInterpolable, std::min(n - t, kMixScratchFrames));
    if (run > 0) {
      float* mono = s.mixScratch + 2 * kMixScratchFrames + kBinauralHistory;
      InterpolateMono(s, voice, step, run, mono);
      const float fade = voice.fadeGain * voice.stateGain;
      s.binauralRun(state, p, mono, run, p.gainLeft * fade, p.gainRight * fade, out + 2 * t);
      voice.position += static_cast<double>(run) * step;
      t += run;
      continue;
    }
    if (!RenderMemoryFrame(voice, step, t, sink)) return;
    ++t;
  }
}

// Binaural voices that play a whole block without a wrap, end or fade are
// filtered four at a time (their recursions overlap in one vector).
struct BinauralBatch {
  int count = 0;
  std::uint32_t frames = 0;
  BinauralState* states[kBinauralWideGroup];
  BinauralParams params[kBinauralWideGroup];
  const BinauralParams* paramPointers[kBinauralWideGroup];
  const float* mono[kBinauralWideGroup];
  float gains[2 * kBinauralWideGroup];
};

SQ_AUDIO_THREAD bool CanBatchBinaural(const EngineState& s, const Voice& voice, double step, std::uint32_t n) {
  return s.binauralGroupSize > 0 && n <= kMixScratchFrames && voice.fadeStep == 0.0f && voice.stateStep == 0.0f &&
         voice.position + static_cast<double>(n - 1) * step < static_cast<double>(voice.sound->frames) - 1.0;
}

SQ_AUDIO_THREAD void FlushBinaural(const EngineState& s, BinauralBatch& batch, float* out) {
  int g = 0;
#if defined(SQ_CPU_X86)
  if (batch.count == kBinauralWideGroup) {
    BinauralRun8Avx512(batch.states, batch.paramPointers, batch.mono, batch.frames, batch.gains, out);
    g = kBinauralWideGroup;
  } else if (batch.count >= kBinauralGroup) {
    BinauralRun4Avx2(batch.states, batch.paramPointers, batch.mono, batch.frames, batch.gains, out);
    g = kBinauralGroup;
  }
#endif
  for (; g < batch.count; ++g) {
    s.binauralRun(*batch.states[g], batch.params[g], batch.mono[g], batch.frames, batch.gains[2 * g],
                   batch.gains[2 * g + 1], out);
  }
  batch.count = 0;
}

SQ_AUDIO_THREAD void BatchBinaural(EngineState& s, BinauralBatch& batch, Voice& voice, const VoiceGains& gains,
                                   double step, float* out, std::uint32_t n) {
  const int g = batch.count;
  float* mono = s.mixScratch + 2 * kMixScratchFrames + (1 + g) * kMonoSlotFloats + kBinauralHistory;
  InterpolateMono(s, voice, step, n, mono);
  voice.position += static_cast<double>(n) * step;
  const float fade = voice.fadeGain * voice.stateGain;
  batch.frames = n;
  batch.states[g] = &voice.binaural;
  batch.params[g] = gains.binauralParams;
  batch.paramPointers[g] = &batch.params[g];
  batch.mono[g] = mono;
  batch.gains[2 * g] = gains.binauralParams.gainLeft * fade;
  batch.gains[2 * g + 1] = gains.binauralParams.gainRight * fade;
  if (++batch.count == s.binauralGroupSize) FlushBinaural(s, batch, out);
}

// ------------------------------------------------------- [streamed voices]

SQ_AUDIO_THREAD void RenderStreamed(EngineState& s, Voice& voice, const VoiceGains& gains, bool isVirtual,
                                    float* out, std::uint32_t n) {
  StreamSlot& slot = *voice.streamSlot;
  const std::uint32_t state = slot.state.load(std::memory_order_acquire);
  if (state == kStreamFillRequested) return;  // first fill pending: silent
  if (state != kStreamPlaying) {
    StopVoiceNow(voice);
    return;
  }
  // finished is read before the write counter: when it is set, every frame
  // the stream will ever have is already counted.
  const bool finished = slot.finished.load(std::memory_order_acquire) != 0;
  const std::uint64_t written = slot.writeCounter.load(std::memory_order_acquire);
  const std::uint64_t read = slot.readCounter.load(std::memory_order_relaxed);
  const std::uint64_t available = written - read;
  const auto c = static_cast<std::uint32_t>(std::min<std::uint64_t>(available, n));
  if (!isVirtual && voice.fadeStep == 0.0f && voice.stateStep == 0.0f) {
    // No fade moving: the ring is read as one or two contiguous runs (the
    // second after the wrap) by the vector kernel.
    const float fade = voice.fadeGain * voice.stateGain;
    const std::uint32_t at = static_cast<std::uint32_t>(read & (slot.ringFrames - 1));
    const std::uint32_t first = std::min(c, slot.ringFrames - at);
    s.addScaledStereo(slot.ring + 2 * std::size_t{at}, first, gains.left * fade, gains.right * fade, out);
    s.addScaledStereo(slot.ring, c - first, gains.left * fade, gains.right * fade, out + 2 * std::size_t{first});
  } else if (!isVirtual) {
    const std::uint64_t mask = slot.ringFrames - 1;
    for (std::uint32_t k = 0; k < c; ++k) {
      const float* frame = slot.ring + 2 * ((read + k) & mask);
      const float fade = voice.fadeGain * voice.stateGain;
      out[2 * k] += gains.left * FiniteOrZero(frame[0]) * fade;
      out[2 * k + 1] += gains.right * FiniteOrZero(frame[1]) * fade;
      if (!AdvanceFades(voice)) {
        slot.readCounter.store(read + k + 1, std::memory_order_seq_cst);
        StopVoiceNow(voice);
        return;
      }
    }
  }
  slot.readCounter.store(read + c, std::memory_order_seq_cst);
  if (c < n) {
    if (finished) {
      StopVoiceNow(voice);
    } else if (!isVirtual) {
      s.streamUnderruns.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// ----------------------------------------------------------------- [block]

SQ_AUDIO_THREAD void SmoothValues(EngineState& s, float k) {
  const std::uint32_t parameters = s.parameterCount.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < parameters; ++i) {
    Parameter& p = s.parameters[i];
    p.smoothed += (p.value.Load() - p.smoothed) * k;
  }
  const std::uint32_t buses = s.busCount.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < buses; ++i) {
    Bus& bus = s.buses[i];
    bus.gain += (bus.volume.Load() - bus.gain) * k;
  }
  s.masterGain += (s.masterVolume.Load() - s.masterGain) * k;
}

SQ_AUDIO_THREAD void AdvanceDucking(EngineState& s, float d) {
  const std::uint32_t rules = s.duckRuleCount.load(std::memory_order_acquire);
  for (std::uint32_t r = 0; r < rules; ++r) {
    DuckRule& rule = s.duckRules[r];
    bool triggered = false;
    for (std::uint32_t i = 0; i < s.config.maxVoices && !triggered; ++i) {
      const Voice& voice = s.voices[i];
      triggered = voice.active.Load() && voice.sound->bus == rule.sourceBus;
    }
    const float target = triggered ? rule.gain : 1.0f;
    const float time = triggered ? rule.attackMs : rule.releaseMs;
    const float step = (d * 1000.0f / std::max(time, 1.0f)) * std::fabs(1.0f - rule.gain);
    if (rule.envelope < target) {
      rule.envelope = std::min(rule.envelope + step, target);
    } else if (rule.envelope > target) {
      rule.envelope = std::max(rule.envelope - step, target);
    }
  }
}

SQ_AUDIO_THREAD void ApplyStateChanges(EngineState& s) {
  const float rate = static_cast<float>(s.config.sampleRate);
  StateGroupTable& table = *s.stateGroups.load(std::memory_order_acquire);
  const std::uint32_t groups = table.count.load(std::memory_order_acquire);
  for (std::uint32_t g = 0; g < groups; ++g) {
    StateGroup& group = table.groups[g];
    const std::uint32_t current = group.Current();
    if (current == group.appliedValue) continue;
    group.appliedValue = current;
    const float fade = group.fadeMs;
    bool any = false;
    for (std::uint32_t i = 0; i < s.config.maxVoices; ++i) {
      Voice& voice = s.voices[i];
      if (!voice.active.Load() || voice.postedId != group.id || voice.fadeStep > 0.0f) continue;
      any = true;
      if (fade <= 0.0f) {
        StopVoiceNow(voice);
      } else {
        voice.fadeStep = 1.0f / (fade * 0.001f * rate);
      }
    }
    if (!any) continue;
    Command play{};
    play.type = kCommandPlay;
    play.eventId = group.id;
    StartVoice(s, play);
    if (fade <= 0.0f) continue;
    for (std::uint32_t i = 0; i < s.config.maxVoices; ++i) {
      Voice& voice = s.voices[i];
      if (voice.active.Load() && voice.postedId == group.id && voice.fadeStep == 0.0f) {
        voice.stateGain = 0.0f;
        voice.stateStep = 1.0f / (fade * 0.001f * rate);
      }
    }
  }
}

// With hundreds of voices each playing its own sound, little of what the
// next voices read is still cached: ask for it while this voice mixes, in
// the order it becomes known (the voice record three ahead, the sound record
// two ahead, the samples one ahead). Returns where the next voice's samples
// start (null when it plays none from memory): an in-memory voice's kernel
// streams them in while it mixes; other voices fetch their first lines here.
constexpr std::uint32_t kPrefetchSampleBytes = 2048;

SQ_AUDIO_THREAD const char* PrefetchNextVoices(const EngineState& s, std::uint32_t i) {
  const std::uint32_t voices = s.config.maxVoices;
  if (i + 3 < voices) {
    const Voice& later = s.voices[i + 3];
    __builtin_prefetch(&later);
    __builtin_prefetch(&later.position);
    __builtin_prefetch(&later.bindings);
  }
  if (i + 2 < voices) {
    const Voice& soon = s.voices[i + 2];
    if (soon.active.Load()) __builtin_prefetch(soon.sound);
  }
  if (i + 1 < voices) {
    const Voice& next = s.voices[i + 1];
    if (next.active.Load() && next.sound->samples != nullptr && next.position >= 0.0 &&
        next.position < static_cast<double>(next.sound->frames)) {
      return reinterpret_cast<const char*>(next.sound->samples + 2 * static_cast<std::uint64_t>(next.position));
    }
  }
  return nullptr;
}

SQ_AUDIO_THREAD void PrefetchFirstLines(const char* from) {
  if (from == nullptr) return;
  for (std::uint32_t b = 0; b < kPrefetchSampleBytes; b += 64) __builtin_prefetch(from + b);
}

}  // namespace

SQ_AUDIO_THREAD void Mix(void* user, float* output, std::uint32_t frames) {
  EngineState& s = *static_cast<EngineState*>(user);
  const std::uint32_t n = frames;
  std::memset(output, 0, sizeof(float) * 2 * n);
  const float rate = static_cast<float>(s.config.sampleRate);
  const float d = static_cast<float>(n) / rate;
  const float k = d / (s.config.smoothingMs / 1000.0f + d);

  // A rebuilt bank goes live before anything of this block starts a voice.
  ExecuteBankSwap(s);
  SmoothValues(s, k);
  AdvanceDucking(s, d);
  ApplyStateChanges(s);
  Command command;
  while (CommandRingPop(s.commands, s.commandMask, s.commandWrite, s.commandRead, command)) {
    ExecuteCommand(s, command);
  }

  const bool binauralOn = s.binaural.load(std::memory_order_relaxed);
  BinauralBatch batch;
  std::uint32_t active = 0;
  std::uint32_t virtualCount = 0;
  for (std::uint32_t i = 0; i < s.config.maxVoices; ++i) {
    Voice& voice = s.voices[i];
    const char* upcoming = PrefetchNextVoices(s, i);
    if (!voice.active.Load()) {
      PrefetchFirstLines(upcoming);
      continue;
    }
    const VoiceGains gains = ComputeGains(s, voice, binauralOn);
    const bool isVirtual = std::max(gains.left, gains.right) * voice.fadeGain < kVirtualThreshold &&
                           voice.fadeStep == 0.0f && voice.stateStep == 0.0f;
    voice.isVirtual = isVirtual ? 1 : 0;
    // Only RenderMemory's kernel streams the next voice's samples in.
    const bool mixesFromMemory = !voice.sound->streamed && !isVirtual && !gains.binaural;
    if (!mixesFromMemory) PrefetchFirstLines(upcoming);
    if (voice.sound->streamed) {
      RenderStreamed(s, voice, gains, isVirtual, output, n);
    } else {
      // At least 0.01 frames per frame; a NaN or infinite curve value would
      // send the read position outside the sound.
      float pitch = gains.pitch;
      if (!(pitch >= 0.01f)) pitch = 0.01f;
      if (pitch > 1.0e6f) pitch = 1.0e6f;
      const double step = pitch;
      if (isVirtual) {
        AdvanceVirtual(voice, step, n);
      } else if (gains.binaural && CanBatchBinaural(s, voice, step, n)) {
        BatchBinaural(s, batch, voice, gains, step, output, n);
      } else if (gains.binaural) {
        RenderBinaural(s, voice, gains, step, output, n);
      } else {
        RenderMemory(s, voice, gains, step, output, n, upcoming);
      }
    }
    if (voice.active.Load()) {
      ++active;
      if (voice.isVirtual) ++virtualCount;
    }
  }
  FlushBinaural(s, batch, output);
  s.activeVoices.store(active, std::memory_order_relaxed);
  s.virtualVoices.store(virtualCount, std::memory_order_relaxed);

  if (s.masterGain != 1.0f) ScaleInterleaved(output, 2 * n, s.masterGain);
  float left = 0.0f;
  float right = 0.0f;
  StereoPeaks(output, n, left, right);
  s.peakLeft.store(left, std::memory_order_relaxed);
  s.peakRight.store(right, std::memory_order_relaxed);
  // std::max would drop a NaN on the right; the meter must show it.
  const float peak = right != right || right > left ? right : left;
  s.masterPeak.store(peak, std::memory_order_relaxed);
  // A short sound must reach the profiler even when its block is not the
  // last before a datagram. Only the profiler thread competes, once per
  // datagram, so the loop ends within a retry or two.
  float held = s.profilerPeak.load(std::memory_order_relaxed);
  while (held == held && !(held >= peak) &&
         !s.profilerPeak.compare_exchange_weak(held, peak, std::memory_order_relaxed)) {
  }
}

}  // namespace Sonorquill
