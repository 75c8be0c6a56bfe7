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

PeakBins::PeakBins(const float* interleaved, uint64_t frames, uint32_t channels)
    : samples_(interleaved),
      frames_(interleaved && channels ? frames : 0),
      bins_(std::min<uint64_t>(frames_, WaveformCache::kMaxBins)),
      channels_(channels) {
  finest_.min.assign(bins_, 0.0f);
  finest_.max.assign(bins_, 0.0f);
}

void PeakBins::Scan(uint64_t ready) {
  // Frame i falls in bin floor(i * bins / frames); bin b therefore starts at
  // frame ceil(b * frames / bins). Walking bins avoids a division per frame.
  for (; bin_ < bins_; ++bin_) {
    const uint64_t end = ((bin_ + 1) * frames_ + bins_ - 1) / bins_;
    if (end > ready) return;
    ScanMinMax(samples_ + start_ * channels_, (end - start_) * channels_, finest_.min[bin_], finest_.max[bin_]);
    start_ = end;
  }
}

void PeakBins::Finish(WaveformCache& out) {
  out.levels.clear();
  if (bins_ == 0) return;
  FinalizeLevels(std::move(finest_), out);
}

void BuildPeaksFromSamples(const float* interleaved, uint64_t frames, uint32_t channels, WaveformCache& out) {
  PeakBins bins(interleaved, frames, channels);
  bins.Scan(frames);
  bins.Finish(out);
}

namespace {

// The finest level built while the file decodes, for a file of `frames`
// frames (its header's length): the same bins as BuildPeaksFromSamples.
class PeakStream {
 public:
  explicit PeakStream(uint64_t frames) : frames_(frames), bins_(std::min<uint64_t>(frames, WaveformCache::kMaxBins)) {
    finest_.min.assign(bins_, 0.0f);
    finest_.max.assign(bins_, 0.0f);
    end_ = BinEnd(0);
  }

  // Frames beyond the stated length are counted but have no bin.
  void Add(const float* interleaved, uint64_t n, uint64_t channels) {
    while (n > 0 && bin_ < bins_) {
      const uint64_t take = std::min(n, end_ - at_);
      ScanMinMax(interleaved, take * channels, finest_.min[bin_], finest_.max[bin_]);
      interleaved += take * channels;
      n -= take;
      at_ += take;
      if (at_ == end_ && ++bin_ < bins_) end_ = BinEnd(bin_);
    }
    at_ += n;
  }

  // True when exactly the stated length arrived, so the bins are right.
  bool Complete() const { return at_ == frames_; }
  WaveformCache::Level&& Take() { return std::move(finest_); }

 private:
  // Bin b holds frames [ceil(b * frames / bins), ceil((b + 1) * frames / bins)).
  uint64_t BinEnd(uint64_t b) const { return ((b + 1) * frames_ + bins_ - 1) / bins_; }

  uint64_t frames_, bins_;
  uint64_t bin_ = 0, at_ = 0, end_ = 0;
  WaveformCache::Level finest_;
};

void FillInfo(uint32_t rate, uint32_t channels, uint64_t frames, AudioFileInfo& info) {
  info.sampleRate = rate;
  info.channels = channels;
  info.frameCount = frames;
  info.durationSec = info.sampleRate ? static_cast<double>(frames) / info.sampleRate : 0.0;
}

// The whole file into memory, then the peaks from it.
bool BuildWhole(sqdsp::AudioFileReader& reader, WaveformCache& out, AudioFileInfo& info,
                std::vector<float>* keep) {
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
  FillInfo(reader.SampleRate(), reader.Channels(), frames, info);
  reader.Close();
  BuildPeaksFromSamples(samples.data(), frames, static_cast<uint32_t>(ch), out);
  if (keep) keep->swap(samples);
  return frames > 0;
}

}  // namespace

bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info) {
  return BuildWaveformCache(path, out, info, static_cast<SampleTarget*>(nullptr), nullptr);
}

bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info, std::vector<float>* keep,
                        std::string* refusal) {
  sqdsp::AudioFileReader reader;
  const bool opened = reader.Open(path);
  if (refusal) *refusal = reader.Refusal();
  if (!opened) return false;
  return BuildWhole(reader, out, info, keep);
}

bool BuildWaveformCache(const char* path, WaveformCache& out, AudioFileInfo& info, SampleTarget* target,
                        std::string* refusal) {
  sqdsp::AudioFileReader reader;
  const bool opened = reader.Open(path);
  if (refusal) *refusal = reader.Refusal();
  if (!opened) return false;
  const uint64_t length = reader.LengthFrames();
  const uint32_t ch = reader.Channels(), rate = reader.SampleRate();
  if (length == 0) {
    // Length unknown: the bins cannot be placed before the end.
    std::vector<float> samples;
    if (!BuildWhole(reader, out, info, &samples)) return false;
    if (target) {
      target->Begin(ch, rate);
      for (uint64_t at = 0; at < info.frameCount;) {
        uint64_t n = info.frameCount - at;
        float* dst = target->Room(n);
        std::memcpy(dst, samples.data() + at * ch, n * ch * sizeof(float));
        target->Commit(n);
        at += n;
      }
    }
    return true;
  }
  // Each block is scanned for peaks where it was decoded, while in cache.
  PeakStream peaks(length);
  std::vector<float> block(target ? 0 : kDecodeBlockFrames * ch);
  if (target) target->Begin(ch, rate);
  uint64_t frames = 0;
  for (;;) {
    uint64_t n = kDecodeBlockFrames;
    float* dst = target ? target->Room(n) : block.data();
    const uint64_t got = reader.Read(dst, n);
    if (got == 0) break;
    peaks.Add(dst, got, ch);
    if (target) target->Commit(got);
    frames += got;
  }
  reader.Close();
  if (frames == 0) return false;
  if (peaks.Complete()) {
    FillInfo(rate, ch, frames, info);
    FinalizeLevels(peaks.Take(), out);
    return true;
  }
  // The header's length was wrong (a cut or damaged file): the bins depend
  // on the true length, so the peaks are built again from a whole decode.
  if (!reader.Open(path)) return false;
  return BuildWhole(reader, out, info, nullptr);
}

}  // namespace sqed
