// Waveform peak cache: building the levels, and the blob codec.
#include "library/waveform_cache.h"

#include <algorithm>
#include <cstring>

#include "dsp/audio_file_reader.h"
#include "dsp/memory_hint.h"
#include "library/peak_scan.h"

namespace sqed {

namespace {

constexpr uint64_t kDecodeBlockFrames = 4096;
constexpr uint64_t kReserveFrames = 28800000;        // ten minutes at 48 kHz
constexpr uint64_t kReserveUnknownFrames = 2880000;  // when the length is unknown

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

constexpr char WaveformCache::kMagic[4];

std::vector<uint8_t> WaveformCache::Encode() const {
  // The count field is 16 bits: a (never built) cache with more levels keeps
  // its first 65,535 so that the count always matches the records.
  const size_t count = std::min<size_t>(levels.size(), 0xFFFF);
  size_t bytes = 8;
  for (size_t i = 0; i < count; ++i) bytes += 4 + 8 * std::min(levels[i].min.size(), levels[i].max.size());
  std::vector<uint8_t> out;
  out.reserve(bytes);
  for (char c : kMagic) out.push_back(static_cast<uint8_t>(c));
  PutU16(out, kVersion);
  PutU16(out, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const Level& l = levels[i];
    // min and max always have equal length; a mismatch would corrupt the blob.
    const size_t n = std::min(l.min.size(), l.max.size());
    PutU32(out, static_cast<uint32_t>(n));
    const size_t at = out.size();
    out.resize(at + n * 8);
    if (n) {
      std::memcpy(out.data() + at, l.min.data(), n * 4);
      std::memcpy(out.data() + at + n * 4, l.max.data(), n * 4);
    }
  }
  return out;
}

bool WaveformCache::Decode(const void* data, size_t size, WaveformCache& out) {
  out.levels.clear();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size < 8 || std::memcmp(p, kMagic, 4) != 0) return false;
  const uint16_t version = static_cast<uint16_t>(p[4] | p[5] << 8);
  if (version != kVersion) return false;
  const uint16_t count = static_cast<uint16_t>(p[6] | p[7] << 8);
  if (count == 0) return false;
  size_t pos = 8;
  for (uint16_t i = 0; i < count; ++i) {
    if (size - pos < 4) return false;
    const uint32_t n = GetU32(p + pos);
    pos += 4;
    if (n > kMaxDecodeBins) return false;
    if (size - pos < static_cast<size_t>(n) * 8) return false;
    Level level;
    level.min.resize(n);
    level.max.resize(n);
    if (n) {
      std::memcpy(level.min.data(), p + pos, static_cast<size_t>(n) * 4);
      std::memcpy(level.max.data(), p + pos + static_cast<size_t>(n) * 4, static_cast<size_t>(n) * 4);
    }
    pos += static_cast<size_t>(n) * 8;
    out.levels.push_back(std::move(level));
  }
  return true;
}

void FinalizeLevels(WaveformCache::Level&& finest, WaveformCache& out) {
  std::vector<WaveformCache::Level> list;
  list.push_back(std::move(finest));
  while (list.back().min.size() > WaveformCache::kCoarsestBins) {
    const WaveformCache::Level& prev = list.back();
    const size_t n = prev.min.size();
    const size_t m = (n + 7) / 8;
    WaveformCache::Level next;
    next.min.resize(m);
    next.max.resize(m);
    for (size_t j = 0; j < m; ++j) {
      const size_t a = j * 8, b = std::min(n, a + 8);
      float lo = prev.min[a], hi = prev.max[a];
      for (size_t i = a + 1; i < b; ++i) {
        lo = prev.min[i] < lo ? prev.min[i] : lo;
        hi = prev.max[i] > hi ? prev.max[i] : hi;
      }
      next.min[j] = lo;
      next.max[j] = hi;
    }
    list.push_back(std::move(next));
  }
  std::reverse(list.begin(), list.end());
  out.levels = std::move(list);
}

void BuildPeaksFromSamples(const float* interleaved, uint64_t frames, uint32_t channels, WaveformCache& out) {
  out.levels.clear();
  if (!interleaved || frames == 0 || channels == 0) return;
  const uint64_t bins = std::min<uint64_t>(frames, WaveformCache::kMaxBins);
  WaveformCache::Level finest;
  finest.min.assign(bins, 0.0f);
  finest.max.assign(bins, 0.0f);
  // Frame i falls in bin floor(i * bins / frames); bin b therefore starts at
  // frame ceil(b * frames / bins). Walking bins avoids a division per frame.
  uint64_t start = 0;
  for (uint64_t b = 0; b < bins; ++b) {
    const uint64_t end = ((b + 1) * frames + bins - 1) / bins;
    ScanMinMax(interleaved + start * channels, (end - start) * channels, finest.min[b], finest.max[b]);
    start = end;
  }
  FinalizeLevels(std::move(finest), out);
}

bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info) {
  return BuildWaveformCache(path, out, info, nullptr);
}

bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info, std::vector<float>* keep,
                        std::string* refusal) {
  sqdsp::AudioFileReader reader;
  const bool opened = reader.Open(path);
  if (refusal) *refusal = reader.Refusal();
  if (!opened) return false;
  const uint64_t ch = reader.Channels();
  const uint64_t length = reader.LengthFrames();
  const uint64_t want = length ? std::min(length, kReserveFrames) : kReserveUnknownFrames;
  std::vector<float> samples;
  // Room for the last block too: each read asks for a whole block, and
  // growing past the reservation would copy the whole output.
  samples.reserve((reader.ReserveFrames(want) + kDecodeBlockFrames) * ch);
  sqdsp::AdviseHugePages(samples.data(), samples.capacity() * sizeof(float));
  uint64_t frames = 0;
  for (;;) {
    samples.resize((frames + kDecodeBlockFrames) * ch);
    const uint64_t got = reader.Read(samples.data() + frames * ch, kDecodeBlockFrames);
    if (got == 0) break;
    frames += got;
  }
  samples.resize(frames * ch);
  info.sampleRate = reader.SampleRate();
  info.channels = reader.Channels();
  info.frameCount = frames;
  info.durationSec = info.sampleRate ? static_cast<double>(frames) / info.sampleRate : 0.0;
  reader.Close();
  BuildPeaksFromSamples(samples.data(), frames, static_cast<uint32_t>(ch), out);
  if (keep) keep->swap(samples);
  return frames > 0;
}

}  // namespace sqed
