/*
 * Checks the peak pyramid used to draw waveforms. BuildPeaksFromSamples turns interleaved samples
 * into levels of min/max bins, with the finest level last and each coarser bin covering eight
 * finer ones. Encode and Decode carry that pyramid through a versioned byte blob.
 * BuildWaveformCache decodes an audio file, fills AudioFileInfo, and either keeps the samples or
 * streams them to a SampleTarget. Expected values come from a per-frame reference and from sizes
 * traced by hand, and comparisons are bitwise. Each test builds its own cache and temporary files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <limits>

#include "../dsp/test_audio_files.h"
#include "library/peak_scan.h"
#include "library/waveform_cache.h"

using namespace sqed;
using namespace sqtest;

namespace {

// The finest level exactly as described: one division per frame.
WaveformCache::Level NaiveFinest(const float* s, uint64_t frames, uint32_t ch) {
  // Never more than 65536 bins; with fewer frames than that, each frame gets its own bin.
  const uint64_t bins = std::min<uint64_t>(frames, 65536);
  WaveformCache::Level l;
  // Starting at zero means every bin's range includes zero, so all-positive input still has a min
  // of 0.
  l.min.assign(bins, 0.0f);
  l.max.assign(bins, 0.0f);
  for (uint64_t i = 0; i < frames; ++i) {
    // Frame i lands in bin floor(i*bins/frames): with 70001 frames and 65536 bins, frame 70000
    // goes to bin 65535. The product stays far inside 64 bits for these counts (200000*65536 is
    // about 1.3e10).
    const uint64_t b = std::min(bins - 1, i * bins / frames);
    for (uint32_t c = 0; c < ch; ++c) {
      const float v = s[i * ch + c];
      // A NaN fails both comparisons, so it never moves a bin, while an infinity does.
      if (v < l.min[b]) l.min[b] = v;
      if (v > l.max[b]) l.max[b] = v;
    }
  }
  return l;
}

// Deterministic noise in [-1, 1) from a linear congruential step, so each seed gives the same
// samples on every run.
std::vector<float> Noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the state, scaled by 2^-24, give a value in [0, 1), which is then mapped
    // to [-1, 1).
    x = static_cast<float>((seed >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0);
  }
  return v;
}

// Compares bytes rather than using ==, so -0.0 and 0.0 differ and equal NaN patterns match; the
// build must reproduce the reference bit for bit. Assumes 4-byte floats.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

}  // namespace

// Expected pyramid for a frame count, given as bin counts per level.
struct LevelCase {
  uint64_t frames;
  std::vector<size_t> bins;  // coarsest first
};

class PeakLevels : public ::testing::TestWithParam<LevelCase> {};

// A constant signal keeps this test on level shape, not content.
TEST_P(PeakLevels, PyramidSizes) {
  const LevelCase& c = GetParam();
  std::vector<float> s(c.frames, 0.25f);
  WaveformCache cache;
  BuildPeaksFromSamples(s.data(), c.frames, 1, cache);
  ASSERT_EQ(cache.levels.size(), c.bins.size()) << c.frames;
  for (size_t i = 0; i < c.bins.size(); ++i) {
    EXPECT_EQ(cache.levels[i].min.size(), c.bins[i]) << c.frames << " level " << i;
    EXPECT_EQ(cache.levels[i].max.size(), c.bins[i]);
  }
}

// Expected sizes: the finest level is min(frames, 65536), and coarser levels follow at
// ceil(previous/8) while the coarsest still exceeds 1024. So 10000 gives 1250, then 157; 1025
// gives 129 and stops; 1024 stays a single level; 8,640,000 frames is capped like 65536.
INSTANTIATE_TEST_SUITE_P(Sizes, PeakLevels,
                         ::testing::Values(LevelCase{1, {1}}, LevelCase{500, {500}}, LevelCase{1024, {1024}},
                                           LevelCase{1025, {129, 1025}}, LevelCase{10000, {157, 1250, 10000}},
                                           LevelCase{65536, {1024, 8192, 65536}},
                                           LevelCase{180ull * 48000, {1024, 8192, 65536}}));

TEST(Peaks, FinestLevelMatchesPerFrameRule) {
  struct Case {
    uint64_t frames;
    uint32_t channels;
  };
  // Frame counts straddle the 65536-bin cap, and uneven ratios such as 70001 frames leave some
  // bins with two frames and others with one.
  const Case cases[] = {{100, 2}, {65535, 1}, {65537, 2}, {70001, 3}, {200000, 2}, {131072, 1}};
  for (const Case& c : cases) {
    std::vector<float> s = Noise(c.frames * c.channels, static_cast<uint32_t>(c.frames));
    s[7] = std::numeric_limits<float>::quiet_NaN();  // never enters a bin
    // An infinity, unlike a NaN, is kept and must land in the same bin as in the reference.
    s[s.size() / 2] = -std::numeric_limits<float>::infinity();
    WaveformCache cache;
    BuildPeaksFromSamples(s.data(), c.frames, c.channels, cache);
    const WaveformCache::Level want = NaiveFinest(s.data(), c.frames, c.channels);
    ASSERT_FALSE(cache.levels.empty());
    // levels.back() is the finest level.
    EXPECT_TRUE(SameBits(cache.levels.back().min, want.min)) << c.frames;
    EXPECT_TRUE(SameBits(cache.levels.back().max, want.max)) << c.frames;
    // Each coarser bin spans eight finer ones.
    for (size_t L = 0; L + 1 < cache.levels.size(); ++L) {
      const auto& coarse = cache.levels[L];
      const auto& fine = cache.levels[L + 1];
      for (size_t j = 0; j < coarse.min.size(); ++j) {
        // Seeding lo and hi from the first fine bin keeps this check independent of the zero
        // start. The last coarse bin may cover fewer than eight fine bins, hence the bound on
        // fine.min.size().
        float lo = fine.min[8 * j], hi = fine.max[8 * j];
        for (size_t i = 8 * j; i < std::min(fine.min.size(), 8 * j + 8); ++i) {
          lo = std::min(lo, fine.min[i]);
          hi = std::max(hi, fine.max[i]);
        }
        // Exact equality holds because min and max only select existing values.
        ASSERT_EQ(coarse.min[j], lo);
        ASSERT_EQ(coarse.max[j], hi);
      }
    }
  }
}

TEST(Peaks, BinsStartAtZero) {
  std::vector<float> positive(3000, 0.5f), silent(3000, 0.0f);
  WaveformCache p, s;
  // 1500 frames of two channels use all 3000 samples.
  BuildPeaksFromSamples(positive.data(), 1500, 2, p);
  BuildPeaksFromSamples(silent.data(), 3000, 1, s);
  for (const auto& l : p.levels)
    for (size_t i = 0; i < l.min.size(); ++i) {
      ASSERT_EQ(l.min[i], 0.0f);
      ASSERT_EQ(l.max[i], 0.5f);
    }
  for (const auto& l : s.levels)
    for (size_t i = 0; i < l.min.size(); ++i) ASSERT_TRUE(l.min[i] == 0.0f && l.max[i] == 0.0f);
  WaveformCache e;
  // Stale levels must be cleared even when nothing is built.
  e.levels.resize(2);
  // Zero frames, and below, zero channels, both leave the cache with no levels.
  BuildPeaksFromSamples(positive.data(), 0, 2, e);
  EXPECT_TRUE(e.levels.empty());
  BuildPeaksFromSamples(positive.data(), 10, 0, e);
  EXPECT_TRUE(e.levels.empty());
}

TEST(Peaks, VectorScanAgreesWithScalar) {
  std::vector<float> s = Noise(1000, 3);
  for (size_t i = 0; i < s.size(); i += 37) s[i] = std::numeric_limits<float>::quiet_NaN();
  // The extremes sit mid-buffer and at the very last sample: start 17 with n 983 ends exactly at
  // index 999.
  s[500] = 7.0f;
  s[999] = -9.0f;
  // Offsets 1, 3 and 17 unalign the pointer; lengths around 16 and 32 cover an empty scan, partial
  // tails and whole blocks.
  for (size_t start : {0, 1, 3, 17}) {
    for (size_t n : {0, 5, 15, 16, 17, 31, 32, 64, 241, 983}) {
      float lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
      ScanMinMax(s.data() + start, n, lo1, hi1);
      ScanMinMaxScalar(s.data() + start, n, lo2, hi2);
      ASSERT_EQ(lo1, lo2) << start << "+" << n;
      ASSERT_EQ(hi1, hi2) << start << "+" << n;
      // NaNs every 37 samples must be skipped by the vector path just as by the scalar one.
      ASSERT_FALSE(std::isnan(lo1) || std::isnan(hi1));
    }
  }
}

TEST(PeakBlob, RoundTripIsBitExactAndLayoutAsDocumented) {
  std::vector<float> s = Noise(20000, 9);
  WaveformCache cache;
  // 10000 stereo frames give levels of 157, 1250 and 10000 bins.
  BuildPeaksFromSamples(s.data(), 10000, 2, cache);
  ASSERT_EQ(cache.levels.size(), 3u);
  const std::vector<uint8_t> blob = cache.Encode();
  // An 8-byte header, then for each level a 4-byte bin count followed by all mins and then all
  // maxes as 4-byte floats: 8 + 1260 + 10004 + 80004 bytes.
  ASSERT_EQ(blob.size(), 8u + (4 + 8 * 157) + (4 + 8 * 1250) + (4 + 8 * 10000));
  EXPECT_EQ(0, std::memcmp(blob.data(), "SQPK", 4));
  // Bytes 4-5 hold the version and bytes 6-7 the level count, low byte first.
  EXPECT_EQ(blob[4], 3);
  EXPECT_EQ(blob[5], 0);
  EXPECT_EQ(blob[6], 3);
  EXPECT_EQ(blob[7], 0);
  EXPECT_EQ(blob[8] | blob[9] << 8, 157);
  float firstMin;
  // Offset 12 is the 8-byte header plus the first 4-byte count; the max array starts 157 floats
  // later.
  std::memcpy(&firstMin, blob.data() + 12, 4);
  EXPECT_EQ(firstMin, cache.levels[0].min[0]);
  float firstMax;
  std::memcpy(&firstMax, blob.data() + 12 + 157 * 4, 4);
  EXPECT_EQ(firstMax, cache.levels[0].max[0]);

  WaveformCache back;
  ASSERT_TRUE(WaveformCache::Decode(blob.data(), blob.size(), back));
  ASSERT_EQ(back.levels.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(SameBits(back.levels[i].min, cache.levels[i].min));
    EXPECT_TRUE(SameBits(back.levels[i].max, cache.levels[i].max));
  }
  // Bytes after the last level are ignored.
  std::vector<uint8_t> longer = blob;
  longer.push_back(0xAB);
  EXPECT_TRUE(WaveformCache::Decode(longer.data(), longer.size(), back));
  // An empty cache still encodes a header with a level count of zero, though Decode rejects that
  // blob (see noLevels).
  EXPECT_EQ(WaveformCache().Encode(), (std::vector<uint8_t>{'S', 'Q', 'P', 'K', 3, 0, 0, 0}));
}

struct BadBlobCase {
  const char* name;
  std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
  // Levels Decode must leave in its output after failing: the ones it read whole before the fault.
  size_t levelsKept;
};

class PeakBlobRejects : public ::testing::TestWithParam<BadBlobCase> {};

TEST_P(PeakBlobRejects, FalseAndNoOverread) {
  std::vector<float> s = Noise(2000, 1);
  WaveformCache cache;
  BuildPeaksFromSamples(s.data(), 2000, 1, cache);  // levels of 250 and 2000 bins
  const std::vector<uint8_t> bad = GetParam().make(cache.Encode());
  // Copy into an exact-size heap block so that an over-read is caught by
  // the sanitizer builds.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bad.size() ? bad.size() : 1]);
  if (!bad.empty()) std::memcpy(exact.get(), bad.data(), bad.size());
  WaveformCache out;
  // Five stale levels show whether Decode resets its output.
  out.levels.resize(5);
  EXPECT_FALSE(WaveformCache::Decode(exact.get(), bad.size(), out)) << GetParam().name;
  EXPECT_EQ(out.levels.size(), GetParam().levelsKept) << GetParam().name;
}

// The good blob is 8 + 2004 + 16004 bytes. Dropping its last byte leaves the 250-bin level whole,
// so one level is kept. A level count of 3 keeps both real levels before the missing third fails.
// binCountTooLarge sets the first count to 1048577, more bins than the blob holds.
INSTANTIATE_TEST_SUITE_P(
    Malformed, PeakBlobRejects,
    ::testing::Values(
        BadBlobCase{"empty", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>(); }, 0},
        BadBlobCase{"sevenBytes", [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 7); }, 0},
        BadBlobCase{"magic", [](const std::vector<uint8_t>& g) { auto b = g; b[3] = 'X'; return b; }, 0},
        BadBlobCase{"version2", [](const std::vector<uint8_t>& g) { auto b = g; b[4] = 2; return b; }, 0},
        BadBlobCase{"noLevels", [](const std::vector<uint8_t>& g) { auto b = std::vector<uint8_t>(g.begin(), g.begin() + 8); b[6] = 0; return b; }, 0},
        BadBlobCase{"lastLevelOneByteShort", [](const std::vector<uint8_t>& g) { auto b = g; b.pop_back(); return b; }, 1},
        BadBlobCase{"countCutOff", [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 10); }, 0},
        BadBlobCase{"moreLevelsThanData", [](const std::vector<uint8_t>& g) { auto b = g; b[6] = 3; return b; }, 2},
        BadBlobCase{"binCountTooLarge", [](const std::vector<uint8_t>& g) { auto b = g; b[8] = 1; b[9] = 0; b[10] = 0x10; b[11] = 0; return b; }, 0},
        BadBlobCase{"binCountHuge", [](const std::vector<uint8_t>& g) { auto b = g; b[8] = b[9] = b[10] = b[11] = 0xFF; return b; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeakFile, BuildsFromFileAndFillsInfo) {
  TempFolder dir("peaks");
  const std::string small = dir.File("small.wav");
  const std::vector<float> tone = Tone(500, 2, 8000);
  // 500 stereo frames at 8000 Hz fit in one level of one bin per frame.
  ASSERT_TRUE(WriteSnd(small, SF_FORMAT_WAV | SF_FORMAT_FLOAT, tone, 2, 8000));
  WaveformCache cache;
  AudioFileInfo info;
  ASSERT_TRUE(BuildWaveformCache(small.c_str(), cache, info));
  EXPECT_EQ(info.sampleRate, 8000u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.frameCount, 500u);
  EXPECT_DOUBLE_EQ(info.durationSec, 500.0 / 8000.0);
  ASSERT_EQ(cache.levels.size(), 1u);
  ASSERT_EQ(cache.levels[0].min.size(), 500u);
  for (size_t i = 0; i < 500; ++i) {
    // The float WAV returns the written samples exactly, so each bin is the min or max of zero and
    // its frame's two channels.
    EXPECT_EQ(cache.levels[0].min[i], std::min({0.0f, tone[2 * i], tone[2 * i + 1]}));
    EXPECT_EQ(cache.levels[0].max[i], std::max({0.0f, tone[2 * i], tone[2 * i + 1]}));
  }

  const std::string longer = dir.File("long.flac");
  // 70000 mono frames exceed the cap, giving 1024, 8192 and 65536 bins. The reused cache must be
  // replaced, not appended to.
  ASSERT_TRUE(WriteSnd(longer, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Tone(70000, 1, 44100), 1, 44100));
  ASSERT_TRUE(BuildWaveformCache(longer.c_str(), cache, info));
  EXPECT_EQ(info.frameCount, 70000u);
  ASSERT_EQ(cache.levels.size(), 3u);
  EXPECT_EQ(cache.levels[2].min.size(), 65536u);
}

TEST(PeakFile, FailureLeavesOutputsUntouched) {
  TempFolder dir("peakfail");
  const std::string text = dir.File("x.wav");
  WriteText(text, "hello");
  WaveformCache cache;
  cache.levels.resize(2);
  AudioFileInfo info;
  info.sampleRate = 7;
  EXPECT_FALSE(BuildWaveformCache(text.c_str(), cache, info));
  EXPECT_FALSE(BuildWaveformCache(dir.File("missing.wav").c_str(), cache, info));
  // Neither failure touched the two stale levels or the sample rate.
  EXPECT_EQ(cache.levels.size(), 2u);
  EXPECT_EQ(info.sampleRate, 7u);
  // A header that holds no frames decodes nothing: false.
  const std::string empty = dir.File("empty.wav");
  WriteLyingWav(empty, 0, 0);
  WaveformCache c2;
  AudioFileInfo i2;
  EXPECT_FALSE(BuildWaveformCache(empty.c_str(), c2, i2));
  EXPECT_TRUE(c2.levels.empty());
}

// The full import's decode keeps its samples for the loudness measurement;
// it reserves for its last block too, so they are never reallocated (and
// copied whole) at the end of the file.
TEST(Peaks, DecodeForImportDoesNotOutgrowItsReservation) {
  sqtest::TempFolder dir("peakreserve");
  const std::string p = dir.File("tone.wav");
  const uint64_t frames = 480000 + 123;  // the last block is partial
  ASSERT_TRUE(sqtest::WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sqtest::Tone(frames, 2, 48000), 2, 48000));
  sqed::WaveformCache cache;
  sqed::AudioFileInfo info;
  std::vector<float> samples;
  ASSERT_TRUE(sqed::BuildWaveformCache(p.c_str(), cache, info, &samples));
  ASSERT_EQ(info.frameCount, frames);
  // The bound allows at most 4096 frames of slack beyond the file's length; a growth reallocation
  // near the end would exceed it.
  EXPECT_LE(samples.capacity(), (frames + 4096) * 2);
}

// The streaming build (blocks scanned as they decode) gives the peaks of the
// whole decode, and hands on exactly the decoded samples, also when the
// header's length is wrong and the file has to be read again.
TEST(PeakFile, StreamingBuildMatchesTheWholeDecode) {
  sqtest::TempFolder dir("peakstream");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"exact.wav",
       [](const std::string& p) {
         sqtest::WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, sqtest::Tone(200003, 2, 48000), 2, 48000);
       }},
      {"fewerFramesThanBins.flac",
       [](const std::string& p) {
         // 9001 frames, fewer than 65536, so the finest level is per frame.
         sqtest::WriteSnd(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, sqtest::Tone(9001, 3, 44100), 3, 44100);
       }},
      {"cut.flac",
       [](const std::string& p) {
         sqtest::WriteSnd(p, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sqtest::Tone(150000, 2, 48000), 2, 48000);
         // Cutting to two thirds leaves fewer decodable frames than the header states.
         std::filesystem::resize_file(p, std::filesystem::file_size(p) * 2 / 3);
       }},
      {"liar.wav", [](const std::string& p) { sqtest::WriteLyingWav(p, 0xFFFFFFF0u, 70001); }},
  };
  for (const Case& c : cases) {
    const std::string p = dir.File(c.name);
    c.make(p);
    sqed::WaveformCache whole, streamed;
    sqed::AudioFileInfo wholeInfo, streamedInfo;
    std::vector<float> decoded, handedOn;
    // The reference is the whole decode, with its samples kept.
    ASSERT_TRUE(sqed::BuildWaveformCache(p.c_str(), whole, wholeInfo, &decoded)) << c.name;
    // Small, odd rooms: blocks end anywhere.
    struct Collect final : sqed::SampleTarget {
      std::vector<float>& all;
      uint32_t channels = 0;
      float room[333 * 8];
      explicit Collect(std::vector<float>& a) : all(a) {}
      void Begin(uint32_t ch, uint32_t) override { channels = ch; }
      // Room offers at most 333 frames per block, whatever is asked, so blocks end at arbitrary
      // places.
      float* Room(uint64_t& frames) override {
        frames = std::min<uint64_t>(frames, 333);
        return room;
      }
      // Commit appends only the frames written, times the channel count recorded in Begin.
      void Commit(uint64_t frames) override { all.insert(all.end(), room, room + frames * channels); }
    } collect(handedOn);
    ASSERT_TRUE(sqed::BuildWaveformCache(p.c_str(), streamed, streamedInfo, &collect, nullptr)) << c.name;
    const uint32_t sinkChannels = collect.channels;
    EXPECT_EQ(streamedInfo.frameCount, wholeInfo.frameCount) << c.name;
    EXPECT_EQ(streamedInfo.sampleRate, wholeInfo.sampleRate) << c.name;
    EXPECT_EQ(streamedInfo.channels, wholeInfo.channels) << c.name;
    EXPECT_DOUBLE_EQ(streamedInfo.durationSec, wholeInfo.durationSec) << c.name;
    EXPECT_EQ(sinkChannels, wholeInfo.channels) << c.name;
    // The streamed samples must equal the whole decode exactly.
    EXPECT_EQ(handedOn, decoded) << c.name;
    // Equal blobs mean every level and bin match bit for bit.
    EXPECT_EQ(streamed.Encode(), whole.Encode()) << c.name;
  }
}
