// QOA codec: round trip quality, exact sizes, the vector encoder against the
// scalar reference method, frame-by-frame decoding with carried state, hostile
// streams, and allocation through the engine's counting hooks.
#include "codec/qoa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <sonorquill/sonorquill.h>

namespace qoa = Sonorquill::qoa;

namespace {

// Signals chosen to stress different encoder paths: tones, full-range noise, silence, clipping
// square waves, a sweep and sparse spikes.
enum class Signal { Sine, Noise, Silence, FullScaleSquare, Chirp, Impulses };

// Output is interleaved and depends only on its arguments. The cases that write samples directly
// use `continue` to skip the final scaling by 32767.
std::vector<std::int16_t> MakeSignal(Signal kind, std::uint32_t channels, std::uint32_t frames, unsigned seed = 1) {
  std::vector<std::int16_t> out(std::size_t{frames} * channels);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < channels; ++c) {
      double v = 0;
      const double t = i / 48000.0;
      switch (kind) {
        case Signal::Sine: v = 0.6 * std::sin(2 * M_PI * (220.0 + 110 * c) * t); break;
        // Noise covers the whole int16 range, so every bit pattern can occur.
        case Signal::Noise: out[i * channels + c] = static_cast<std::int16_t>(any(rng)); continue;
        case Signal::Silence: v = 0; break;
        // The square toggles between the two int16 extremes every 37 frames.
        case Signal::FullScaleSquare: out[i * channels + c] = ((i / 37) % 2) ? 32767 : -32768; continue;
        case Signal::Chirp: v = 0.9 * std::sin(2 * M_PI * (50 + 8000 * t) * t); break;
        case Signal::Impulses: out[i * channels + c] = (i % 997 == 0) ? 30000 : 0; continue;
      }
      out[i * channels + c] = static_cast<std::int16_t>(std::lround(v * 32767));
    }
  return out;
}

// Encodes at 48000 Hz into a buffer of exactly StreamSize bytes and trims the buffer to the count
// returned, so a failed encode gives an empty vector.
std::vector<std::uint8_t> EncodeVec(const std::vector<std::int16_t>& pcm, std::uint32_t channels,
                                    std::uint32_t frames, qoa::EncoderKernel kernel) {
  std::vector<std::uint8_t> out(qoa::StreamSize(channels, frames));
  const std::size_t n = qoa::EncodeInto(pcm.data(), channels, 48000, frames, out.data(), out.size(), kernel);
  out.resize(n);
  return out;
}

// The signal-to-noise ratio in dB over the samples of `a`. The 1e-9 floor keeps an exact match
// finite instead of dividing by zero.
double SnrDb(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    signal += double(a[i]) * a[i];
    noise += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

}  // namespace

TEST(QoaSizes, StreamSizeMatchesFormula) {
  // 2 channels: full frame 4136 bytes; 5121 samples = 8 + (40 + 16*256) + (40 + 16).
  EXPECT_EQ(qoa::FrameSize(2, 5120), 4136u);
  EXPECT_EQ(qoa::StreamSize(2, 5121), 8u + (40 + 16 * 256) + (40 + 16 * 1));
  // One mono sample: an 8-byte file header, an 8-byte frame header, 16 bytes of one channel's
  // state and one 8-byte slice.
  EXPECT_EQ(qoa::StreamSize(1, 1), 8u + 8 + 16 + 8);
  // 100 stereo samples: 8 header bytes plus 8 + 2 * 16 = 40 bytes of frame header and state, and 5
  // slices of 20 samples per channel, which is 16 * 5 = 80 bytes.
  EXPECT_EQ(qoa::StreamSize(2, 100), 8u + 40 + 16 * 5);
}

TEST(QoaRoundTrip, DecodesWhatItEncodesWithGoodQuality) {
  struct Case {
    Signal signal;
    std::uint32_t channels;
    std::uint32_t frames;
    double minSnrDb;
  };
  // The 1-sample and 21-sample cases have a negative threshold, so only their sizes and header
  // values are checked, not their quality.
  const Case cases[] = {
      {Signal::Sine, 2, 48000, 40}, {Signal::Sine, 1, 5121, 40}, {Signal::Chirp, 2, 20000, 25},
      {Signal::Sine, 3, 10241, 40}, {Signal::Sine, 2, 1, -100},   {Signal::Sine, 2, 21, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << c.channels << " frames " << c.frames);
    const auto pcm = MakeSignal(c.signal, c.channels, c.frames);
    std::size_t size = 0;
    // The rate of 44100 only travels through the header; the signal was generated on a 48000 Hz
    // time base.
    std::uint8_t* stream = qoa::Encode(pcm.data(), c.channels, 44100, c.frames, size);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(size, qoa::StreamSize(c.channels, c.frames));
    std::uint32_t channels = 0, rate = 0, samples = 0;
    std::int16_t* decoded = qoa::Decode(stream, size, channels, rate, samples);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(samples, c.frames);
    // The samples are copied out before the decoded buffer is freed.
    std::vector<std::int16_t> back(decoded, decoded + pcm.size());
    if (c.minSnrDb > 0) {
      EXPECT_GT(SnrDb(pcm, back), c.minSnrDb);
    }
    SqQoaFree(decoded);
    SqQoaFree(stream);
  }
}

TEST(QoaRoundTrip, SilenceStaysSilent) {
  const auto pcm = MakeSignal(Signal::Silence, 2, 6000);
  const auto stream = EncodeVec(pcm, 2, 6000, qoa::EncoderKernel::Auto);
  // The buffer is prefilled with 99, so any sample the decoder fails to write breaks the check.
  std::vector<std::int16_t> back(pcm.size(), 99);
  std::uint32_t ch = 0, rate = 0;
  ASSERT_EQ(qoa::DecodeInto(stream.data(), stream.size(), back.data(), 6000, ch, rate), 6000u);
  // Silence may come back off by at most one step.
  for (std::int16_t s : back) ASSERT_LE(std::abs(s), 1);
}

// Every vector encoder must write exactly the bytes of the scalar reference method.
TEST(QoaEncoder, VectorKernelsAreByteIdenticalToScalar) {
  // When Auto already resolves to scalar, there is no vector kernel to compare.
  if (std::strcmp(qoa::AutoEncoderKernelName(), "scalar") == 0) GTEST_SKIP() << "no vector kernel on this CPU";
  struct Case {
    Signal signal;
    std::uint32_t channels;
    std::uint32_t frames;
  };
  const Case cases[] = {{Signal::Sine, 2, 12000},  {Signal::Noise, 2, 11000},         {Signal::Silence, 1, 300},
                        {Signal::Chirp, 2, 30000}, {Signal::FullScaleSquare, 2, 9000}, {Signal::Impulses, 3, 7001},
                        {Signal::Noise, 1, 19},    {Signal::Sine, 8, 5121}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << int(c.signal) << " frames " << c.frames);
    // Seeding with the frame count gives each case different noise.
    const auto pcm = MakeSignal(c.signal, c.channels, c.frames, c.frames);
    const auto scalar = EncodeVec(pcm, c.channels, c.frames, qoa::EncoderKernel::Scalar);
    ASSERT_EQ(scalar.size(), qoa::StreamSize(c.channels, c.frames));
    // Every requested kernel, and Auto, must produce the scalar bytes exactly.
    for (qoa::EncoderKernel kernel : {qoa::EncoderKernel::Avx2, qoa::EncoderKernel::Avx512, qoa::EncoderKernel::Auto}) {
      ASSERT_TRUE(scalar == EncodeVec(pcm, c.channels, c.frames, kernel)) << "kernel " << int(kernel);
    }
  }
}

TEST(QoaDecoder, FrameByFrameWithCarriedStateEqualsWholeDecode) {
  // Three full frames plus a 77-sample tail.
  const std::uint32_t frames = 3 * qoa::kFrameLen + 77;
  const auto pcm = MakeSignal(Signal::Chirp, 2, frames);
  const auto stream = EncodeVec(pcm, 2, frames, qoa::EncoderKernel::Auto);
  std::vector<std::int16_t> whole(pcm.size());
  std::uint32_t ch = 0, rate = 0;
  ASSERT_EQ(qoa::DecodeInto(stream.data(), stream.size(), whole.data(), frames, ch, rate), frames);

  std::uint32_t samples = 0;
  ASSERT_TRUE(qoa::ReadFileHeader(stream.data(), stream.size(), samples));
  EXPECT_EQ(samples, frames);
  // These two states are carried across the DecodeFrame calls in the loop.
  qoa::Lms lms[2];
  std::int16_t buffer[qoa::kFrameLen * 2];
  std::size_t offset = qoa::kFileHeaderSize;
  std::uint32_t done = 0;
  while (done < frames) {
    qoa::FrameHeader header{};
    const std::size_t used = qoa::DecodeFrame(stream.data() + offset, stream.size() - offset, lms, buffer,
                                              qoa::kFrameLen, &header);
    ASSERT_GT(used, 0u);
    ASSERT_EQ(header.channels, 2u);
    // header.samples * 4 is two channels times two bytes per sample.
    ASSERT_EQ(0, std::memcmp(buffer, whole.data() + std::size_t{done} * 2, header.samples * 4));
    done += header.samples;
    offset += used;
  }
  // The frame-by-frame walk must consume the stream exactly to its end.
  EXPECT_EQ(offset, stream.size());
  // The state carried out of frame 2 is the state the encoder wrote into frame 3's header.
  qoa::Lms carried[2];
  std::size_t o = qoa::kFileHeaderSize;
  // Decodes the first three frames into `carried` and leaves `o` at the start of frame 4's header.
  for (int f = 0; f < 3; ++f) o += qoa::DecodeFrame(stream.data() + o, stream.size() - o, carried, buffer, qoa::kFrameLen);
  ASSERT_EQ(o, qoa::kFileHeaderSize + 3 * qoa::FrameSize(2, qoa::kFrameLen));
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 4; ++i) {
      // Past the 8-byte frame header, each channel has 16 bytes of state: four big-endian 16-bit
      // history values, then four weights.
      const std::uint8_t* h = stream.data() + o + 8 + c * 16 + i * 2;
      const std::uint8_t* w = h + 8;
      EXPECT_EQ(static_cast<std::int16_t>((h[0] << 8) | h[1]), carried[c].history[i]);
      EXPECT_EQ(static_cast<std::int16_t>((w[0] << 8) | w[1]), carried[c].weights[i]);
    }
}

// Whole-stream decoding takes vector and multi-frame paths for full frames;
// every sample must equal the plain frame-by-frame decoder's, also for
// hostile slices (random bits) that drive the weights far out of range.
TEST(QoaDecoder, WholeStreamPathsEqualFrameByFrameDecoding) {
  const std::uint32_t frames = 11 * qoa::kFrameLen + 333;  // 8 + 2 + 1 full frames, then a short one
  struct Case {
    Signal signal;
    bool randomSlices;
  };
  const Case cases[] = {{Signal::Chirp, false}, {Signal::Noise, false}, {Signal::FullScaleSquare, false},
                        {Signal::Sine, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << int(c.signal) << (c.randomSlices ? " random slices" : ""));
    const auto pcm = MakeSignal(c.signal, 2, frames);
    auto stream = EncodeVec(pcm, 2, frames, qoa::EncoderKernel::Auto);
    if (c.randomSlices) {
      std::mt19937 rng(5);
      std::size_t offset = qoa::kFileHeaderSize;
      for (std::uint32_t done = 0; done < frames; done += qoa::kFrameLen) {
        const std::uint32_t n = std::min(frames - done, qoa::kFrameLen);
        // Every byte after each 8-byte frame header is randomized, so the headers still parse
        // while the state and slices are random.
        for (std::size_t b = offset + 8; b < offset + qoa::FrameSize(2, n); ++b) stream[b] = static_cast<std::uint8_t>(rng());
        offset += qoa::FrameSize(2, n);
      }
    }
    std::vector<std::int16_t> whole(pcm.size());
    std::uint32_t ch = 0, rate = 0;
    ASSERT_EQ(qoa::DecodeInto(stream.data(), stream.size(), whole.data(), frames, ch, rate), frames);
    std::vector<std::int16_t> single(pcm.size());
    qoa::Lms lms[2];
    std::size_t offset = qoa::kFileHeaderSize;
    // Each call is given the frames still free in `single` as its capacity, so the short last
    // frame fits.
    for (std::uint32_t done = 0; done < frames; done += qoa::kFrameLen) {
      const std::size_t used = qoa::DecodeFrame(stream.data() + offset, stream.size() - offset, lms,
                                                single.data() + std::size_t{done} * 2, frames - done);
      ASSERT_GT(used, 0u);
      offset += used;
    }
    ASSERT_TRUE(whole == single);
  }
}

// The batch decoder (up to four stereo frames at once, in any order, whole
// or short, the lanes of missing frames unused) against the plain frame
// decoder, for every kernel this CPU runs, on music-like and on hostile
// (random) slices.
TEST(QoaDecoder, StereoBatchKernelsEqualFrameDecoding) {
  // Six stereo frames, the last holding only 1237 samples.
  constexpr std::uint32_t kFrames = 6;
  const std::uint32_t samples = (kFrames - 1) * qoa::kFrameLen + 1237;  // the last frame is short
  struct Kernel {
    qoa::DecoderKernel kernel;
    const char* name;
  };
  const Kernel kernels[] = {{qoa::DecoderKernel::Scalar, "scalar"},
                            {qoa::DecoderKernel::Avx2, "avx2"},
                            {qoa::DecoderKernel::Neon, "neon"},
                            {qoa::DecoderKernel::Auto, qoa::DecoderKernelName()}};
  for (const bool hostile : {false, true}) {
    const auto pcm = MakeSignal(hostile ? Signal::Sine : Signal::Chirp, 2, samples);
    auto stream = EncodeVec(pcm, 2, samples, qoa::EncoderKernel::Auto);
    std::vector<const std::uint8_t*> at(kFrames);
    std::vector<std::size_t> sizes(kFrames);
    std::vector<std::vector<std::int16_t>> expected(kFrames);
    std::size_t offset = qoa::kFileHeaderSize;
    std::mt19937 rng(11);
    // Each frame is decoded alone with fresh state, which is possible because each frame's header
    // carries its own LMS state.
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      const std::uint32_t n = std::min(qoa::kFrameLen, samples - f * qoa::kFrameLen);
      sizes[f] = qoa::FrameSize(2, n);
      if (hostile) {
        for (std::size_t b = offset + 8; b < offset + sizes[f]; ++b) stream[b] = static_cast<std::uint8_t>(rng());
      }
      at[f] = stream.data() + offset;
      // Filling with 7 shows whether anything is written past a short frame's samples.
      expected[f].assign(2 * qoa::kFrameLen, 7);
      qoa::Lms lms[2];
      ASSERT_EQ(qoa::DecodeFrame(at[f], sizes[f], lms, expected[f].data(), qoa::kFrameLen), sizes[f]);
      offset += sizes[f];
    }
    // With `first` at 0 or 1, the batch can start with or without the short frame, and frames
    // arrive out of stream order.
    const std::uint32_t order[] = {5, 1, 4, 0, 2, 3};  // the short frame first
    for (const Kernel& k : kernels) {
      if (std::strcmp(qoa::DecoderKernelName(k.kernel), k.name) != 0) continue;  // not on this CPU
      for (std::uint32_t first = 0; first < 2; ++first) {
        for (std::uint32_t count = 1; count <= qoa::kStereoBatch; ++count) {
          SCOPED_TRACE(testing::Message() << k.name << " from " << first << " count " << count
                                          << (hostile ? " hostile" : ""));
          std::vector<std::vector<std::int16_t>> got(count, std::vector<std::int16_t>(2 * qoa::kFrameLen, 7));
          const std::uint8_t* frames[qoa::kStereoBatch];
          std::size_t frameSizes[qoa::kStereoBatch];
          std::int16_t* outs[qoa::kStereoBatch];
          std::uint32_t decoded[qoa::kStereoBatch] = {};
          for (std::uint32_t j = 0; j < count; ++j) {
            frames[j] = at[order[first + j]];
            frameSizes[j] = sizes[order[first + j]];
            outs[j] = got[j].data();
          }
          ASSERT_TRUE(qoa::DecodeStereoFrames(frames, frameSizes, count, outs, decoded, k.kernel));
          for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t f = order[first + j];
            // The batch must report the true sample count of each frame, including 1237 for the
            // short one.
            EXPECT_EQ(decoded[j], f == kFrames - 1 ? 1237u : qoa::kFrameLen);
            ASSERT_TRUE(got[j] == expected[f]) << "frame " << f;  // untouched past a short frame's end too
          }
        }
      }
    }
  }
}

// Only stereo frames that fit their sizes go through the batch decoder:
// anything else is refused before a sample is written.
TEST(QoaDecoder, StereoBatchRefusesOtherFrames) {
  const auto stereo =
      EncodeVec(MakeSignal(Signal::Sine, 2, qoa::kFrameLen), 2, qoa::kFrameLen, qoa::EncoderKernel::Auto);
  const auto mono =
      EncodeVec(MakeSignal(Signal::Sine, 1, qoa::kFrameLen), 1, qoa::kFrameLen, qoa::EncoderKernel::Auto);
  const std::uint8_t* whole = stereo.data() + qoa::kFileHeaderSize;
  const std::size_t full = qoa::FrameSize(2, qoa::kFrameLen);
  std::vector<std::int16_t> out(2 * qoa::kFrameLen, 7);
  const struct {
    const char* what;
    const std::uint8_t* second;
    std::size_t secondSize;
    std::uint32_t count;
  } cases[] = {{"mono frame", mono.data() + qoa::kFileHeaderSize, mono.size() - qoa::kFileHeaderSize, 2},
               {"truncated frame", whole, full - 1, 2},
               {"no frames", whole, full, 0},
               {"more than a batch", whole, full, qoa::kStereoBatch + 1}};
  for (const auto& c : cases) {
    // Five initializers fill the kStereoBatch + 1 slots. The extra slot is used by the over-count
    // case, and the second slot carries the frame under test.
    const std::uint8_t* frames[qoa::kStereoBatch + 1] = {whole, c.second, whole, whole, whole};
    const std::size_t sizes[qoa::kStereoBatch + 1] = {full, c.secondSize, full, full, full};
    // Every output aliases one buffer; since nothing may be written, a single check of it covers
    // all of them.
    std::int16_t* outs[qoa::kStereoBatch + 1] = {out.data(), out.data(), out.data(), out.data(), out.data()};
    std::uint32_t samples[qoa::kStereoBatch + 1] = {};
    EXPECT_FALSE(qoa::DecodeStereoFrames(frames, sizes, c.count, outs, samples)) << c.what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 7; })) << c.what;
  }
}

TEST(QoaDecoder, RejectsMalformedStreams) {
  const std::uint32_t frames = 6000;
  const auto pcm = MakeSignal(Signal::Sine, 2, frames);
  const auto good = EncodeVec(pcm, 2, frames, qoa::EncoderKernel::Auto);
  struct Case {
    const char* what;
    std::size_t truncateTo;  // 0 = keep
    std::size_t patchAt;
    std::uint8_t value;
  };
  // The patches target the magic byte, byte 8 (the first frame's channel count), byte 15 (the low
  // byte of the first frame's size), the second frame's channel byte, and byte 4 (the top byte of
  // the big-endian sample count); 0x7f there claims a huge count.
  const Case cases[] = {
      {"bad magic", 0, 0, 'x'},
      {"truncated in first frame", 100, 0, 0},
      {"truncated in last frame", good.size() - 1, 0, 0},
      {"only the file header", 8, 0, 0},
      {"zero channels", 0, 8, 0},
      {"nine channels", 0, 8, 9},
      {"frame size wrong", 0, 15, 0x11},
      {"second frame channel count", 0, 8 + qoa::FrameSize(2, 5120), 1},
      {"huge claimed sample count", 0, 4, 0x7f},
      {"streaming file (0 samples)", 0, 99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    if (c.truncateTo) bad.resize(c.truncateTo);
    // The patch offset 99 is a sentinel: it zeroes the whole sample count instead of patching a
    // single byte.
    if (c.patchAt == 99) {
      bad[4] = bad[5] = bad[6] = bad[7] = 0;
    } else if (!c.truncateTo) {
      bad[c.patchAt] = c.value;
    }
    std::uint32_t ch = 0, rate = 0, samples = 0;
    EXPECT_EQ(qoa::Decode(bad.data(), bad.size(), ch, rate, samples), nullptr);
    std::vector<std::int16_t> out(std::size_t{frames} * 2);
    // DecodeInto must refuse every case as well, returning 0 frames.
    EXPECT_EQ(qoa::DecodeInto(bad.data(), bad.size(), out.data(), frames, ch, rate), 0u);
  }
  // Too small an output buffer.
  std::vector<std::int16_t> small(100);
  std::uint32_t ch = 0, rate = 0;
  // A capacity of 50 frames is smaller than the 6000 frames in the stream.
  EXPECT_EQ(qoa::DecodeInto(good.data(), good.size(), small.data(), 50, ch, rate), 0u);
}

TEST(QoaEncoder, RejectsBadArguments) {
  std::int16_t pcm[40] = {};
  std::uint8_t out[256];
  // Each call breaks one rule: zero or nine channels, a rate of 0 or 2^24, zero frames, or a
  // 10-byte output that is too small for 20 frames.
  EXPECT_EQ(qoa::EncodeInto(pcm, 0, 48000, 10, out, sizeof out), 0u);
  EXPECT_EQ(qoa::EncodeInto(pcm, 9, 48000, 1, out, sizeof out), 0u);
  EXPECT_EQ(qoa::EncodeInto(pcm, 2, 0, 10, out, sizeof out), 0u);
  EXPECT_EQ(qoa::EncodeInto(pcm, 2, 16777216, 10, out, sizeof out), 0u);
  EXPECT_EQ(qoa::EncodeInto(pcm, 2, 48000, 0, out, sizeof out), 0u);
  EXPECT_EQ(qoa::EncodeInto(pcm, 2, 48000, 20, out, 10), 0u);
  std::size_t size = 1;
  // Encode must return null for zero frames and still set the size to 0.
  EXPECT_EQ(qoa::Encode(pcm, 2, 48000, 0, size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(QoaAllocation, WholeStreamCallsCountInTheEngineCounter) {
  const auto pcm = MakeSignal(Signal::Sine, 2, 1000);
  const std::uint64_t before = Sonorquill::Engine::DebugAllocationCount();
  std::size_t size = 0;
  std::uint8_t* stream = qoa::Encode(pcm.data(), 2, 48000, 1000, size);
  ASSERT_NE(stream, nullptr);
  std::uint32_t ch, rate, samples;
  std::int16_t* decoded = qoa::Decode(stream, size, ch, rate, samples);
  ASSERT_NE(decoded, nullptr);
  // Encode and Decode each allocate once through the engine's counting hooks.
  EXPECT_EQ(Sonorquill::Engine::DebugAllocationCount() - before, 2u);
  SqQoaFree(decoded);
  SqQoaFree(stream);
  // Per-frame decoding allocates nothing.
  qoa::Lms lms[2];
  std::int16_t buffer[qoa::kFrameLen * 2];
  const auto encoded = EncodeVec(pcm, 2, 1000, qoa::EncoderKernel::Auto);
  const std::uint64_t start = Sonorquill::Engine::DebugAllocationCount();
  // Skipping the 8-byte file header leaves DecodeFrame at the first frame.
  EXPECT_GT(qoa::DecodeFrame(encoded.data() + 8, encoded.size() - 8, lms, buffer, qoa::kFrameLen), 0u);
  EXPECT_EQ(Sonorquill::Engine::DebugAllocationCount(), start);
}
