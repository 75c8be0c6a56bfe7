/*
 * Implements the chain's processors, each editing an interleaved AudioBuffer in place: trim, gain,
 * fade in, fade out and reverse, plus their JSON form. ToJson writes a "type" string with the
 * parameters, and ProcessorFromJson reverses it by building an empty processor through
 * CreateProcessor and then filling its fields. A missing parameter takes its default (0 for trim
 * and gain, 100 ms for fades); a present parameter that is not a number rejects the whole object.
 */
#include "dsp/processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sqdsp {

namespace {

// Fade length in frames: the product is formed in double, then truncated.
uint64_t FadeFrames(double ms, uint64_t frames, uint32_t sampleRate) {
  if (!(ms > 0.0)) return 0;  // negative (and NaN) lengths count as 0
  // Example: 10 ms at 44100 Hz gives 441.0, so 441 frames; any length reaching the buffer's end is
  // clamped to the whole buffer.
  const double n = ms * sampleRate / 1000.0;
  return n < static_cast<double>(frames) ? static_cast<uint64_t>(n) : frames;
}

// Reads an optional number member; false when present but not a number.
bool NumberOr(const json& o, const char* key, double fallback, double& out) {
  auto it = o.find(key);
  if (it == o.end()) {
    out = fallback;
    return true;
  }
  // The fallback applies only when the key is absent, so a null or string value fails rather than
  // defaulting.
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

}  // namespace

// inMs is clamped to zero and to the buffer end; outMs is a position from the start, not a length,
// and 0 or less means the end. Example: 48000 Hz, inMs 500, outMs 1500 over 100000 frames gives
// start 24000 and end 72000.
bool TrimProcessor::Span(uint64_t frames, uint32_t sampleRate, uint64_t& start, uint64_t& end) const {
  const double perMs = sampleRate / 1000.0;
  const double startD = perMs * std::max(inMs, 0.0);
  start = startD < static_cast<double>(frames) ? static_cast<uint64_t>(startD) : frames;
  end = frames;
  if (outMs > 0) {
    const double endD = outMs * perMs;
    if (endD < static_cast<double>(frames)) end = static_cast<uint64_t>(endD);
  }
  return start < end;
}

void TrimProcessor::Process(AudioBuffer& buffer) {
  const uint64_t frames = buffer.FrameCount();
  if (buffer.channels == 0 || frames == 0) return;
  uint64_t start = 0, end = 0;
  // An empty span, with start at or past end, leaves the buffer untouched instead of emptying it.
  if (!Span(frames, buffer.sampleRate, start, end)) return;
  // In place: the kept span moves to the front and the vector keeps its
  // memory, so a long buffer is not faulted in afresh on every render.
  const size_t ch = buffer.channels;
  // memmove, not memcpy, because the source and destination ranges overlap when the kept span is
  // longer than start.
  if (start > 0)
    std::memmove(buffer.samples.data(), buffer.samples.data() + start * ch, (end - start) * ch * sizeof(float));
  buffer.samples.resize((end - start) * ch);
}

json TrimProcessor::ToJson() const { return json{{"type", "trim"}, {"inMs", inMs}, {"outMs", outMs}}; }

float GainProcessor::Factor() const { return powf(10.0f, db / 20.0f); }  // single precision on purpose

void GainProcessor::Process(AudioBuffer& buffer) {
  const float factor = Factor();
  for (float& s : buffer.samples) s *= factor;
}

json GainProcessor::ToJson() const { return json{{"type", "gain"}, {"db", static_cast<double>(db)}}; }

uint64_t FadeInProcessor::Frames(uint64_t frames, uint32_t sampleRate) const {
  return FadeFrames(ms, frames, sampleRate);
}

void FadeInProcessor::Process(AudioBuffer& buffer) {
  const uint64_t n = Frames(buffer.FrameCount(), buffer.sampleRate);
  if (n == 0 || buffer.channels == 0) return;
  const size_t ch = buffer.channels;
  const float nf = static_cast<float>(n);
  float* s = buffer.samples.data();
  for (uint64_t i = 0; i < n; ++i) {
    // The ramp runs from 0 at the first frame up to (n-1)/n and never reaches 1. For n = 4 the
    // gains are 0, 0.25, 0.5 and 0.75, and frame n onward is unchanged.
    const float g = static_cast<float>(i) / nf;
    for (size_t c = 0; c < ch; ++c) s[i * ch + c] *= g;
  }
}

json FadeInProcessor::ToJson() const { return json{{"type", "fadein"}, {"ms", ms}}; }

uint64_t FadeOutProcessor::Frames(uint64_t frames, uint32_t sampleRate) const {
  return FadeFrames(ms, frames, sampleRate);
}

void FadeOutProcessor::Process(AudioBuffer& buffer) {
  const uint64_t n = Frames(buffer.FrameCount(), buffer.sampleRate);
  if (n == 0 || buffer.channels == 0) return;
  const size_t ch = buffer.channels;
  const uint64_t first = buffer.FrameCount() - n;
  const float nf = static_cast<float>(n);
  float* s = buffer.samples.data();
  for (uint64_t j = 0; j < n; ++j) {
    // The mirror of the fade in: for n = 4 the last four frames get 0.75, 0.5, 0.25 and 0, so the
    // final frame is always silent.
    const float g = static_cast<float>(n - 1 - j) / nf;
    for (size_t c = 0; c < ch; ++c) s[(first + j) * ch + c] *= g;
  }
}

json FadeOutProcessor::ToJson() const { return json{{"type", "fadeout"}, {"ms", ms}}; }

void ReverseProcessor::Process(AudioBuffer& buffer) {
  const uint64_t frames = buffer.FrameCount();
  if (buffer.channels == 0 || frames < 2) return;
  const size_t ch = buffer.channels;
  float* s = buffer.samples.data();
  // Whole frames swap places, bit for bit. Mono and stereo frames move as
  // one 4- or 8-byte word.
  if (ch == 1) {
    std::reverse(s, s + frames);
    return;
  }
  if (ch == 2) {
    // The indices meet in the middle; with an odd frame count the centre frame stays where it is.
    for (uint64_t j = 0, k = frames - 1; j < k; ++j, --k) {
      uint64_t a, b;
      std::memcpy(&a, s + 2 * j, 8);
      std::memcpy(&b, s + 2 * k, 8);
      std::memcpy(s + 2 * j, &b, 8);
      std::memcpy(s + 2 * k, &a, 8);
    }
    return;
  }
  // Other channel counts swap frame by frame, one sample at a time, keeping each frame's channel
  // order.
  for (uint64_t j = 0; j < frames / 2; ++j) {
    float* a = s + j * ch;
    float* b = s + (frames - 1 - j) * ch;
    for (size_t c = 0; c < ch; ++c) std::swap(a[c], b[c]);
  }
}

json ReverseProcessor::ToJson() const { return json{{"type", "reverse"}}; }

// An unknown type yields nullptr, which ProcessorFromJson passes on as a parse failure.
std::unique_ptr<AudioProcessor> CreateProcessor(const std::string& type) {
  if (type == "trim") return std::make_unique<TrimProcessor>();
  if (type == "gain") return std::make_unique<GainProcessor>();
  if (type == "fadein") return std::make_unique<FadeInProcessor>();
  if (type == "fadeout") return std::make_unique<FadeOutProcessor>();
  if (type == "reverse") return std::make_unique<ReverseProcessor>();
  return nullptr;
}

std::unique_ptr<AudioProcessor> ProcessorFromJson(const json& object) {
  if (!object.is_object()) return nullptr;
  auto typeIt = object.find("type");
  if (typeIt == object.end() || !typeIt->is_string()) return nullptr;
  std::unique_ptr<AudioProcessor> p = CreateProcessor(typeIt->get_ref<const std::string&>());
  if (!p) return nullptr;
  // A reverse processor has no parameters and falls through every branch unchanged.
  if (auto* trim = dynamic_cast<TrimProcessor*>(p.get())) {
    if (!NumberOr(object, "inMs", 0.0, trim->inMs) || !NumberOr(object, "outMs", 0.0, trim->outMs))
      return nullptr;
  } else if (auto* gain = dynamic_cast<GainProcessor*>(p.get())) {
    double db = 0.0;
    if (!NumberOr(object, "db", 0.0, db)) return nullptr;
    // The value is read as double and narrowed to float, the precision GainProcessor keeps.
    gain->db = static_cast<float>(db);
  } else if (auto* fin = dynamic_cast<FadeInProcessor*>(p.get())) {
    if (!NumberOr(object, "ms", 100.0, fin->ms)) return nullptr;
  } else if (auto* fout = dynamic_cast<FadeOutProcessor*>(p.get())) {
    if (!NumberOr(object, "ms", 100.0, fout->ms)) return nullptr;
  }
  return p;
}

}  // namespace sqdsp
