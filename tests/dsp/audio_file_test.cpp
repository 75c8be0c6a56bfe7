#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/audio_buffer.h"
#include "dsp/audio_file_reader.h"
#include "dsp/channel_mix.h"
#include "dsp/wav_writer.h"
#include "test_audio_files.h"

using namespace sqdsp;
using namespace sqtest;

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Largest single allocation made while tracking is on: proves that a size a
// file merely claims never turns into an allocation.
static std::atomic<bool> gTrack{false};
static std::atomic<size_t> gLargest{0};

void* operator new(size_t n) {
  if (gTrack.load(std::memory_order_relaxed)) {
    size_t prev = gLargest.load(std::memory_order_relaxed);
    while (n > prev && !gLargest.compare_exchange_weak(prev, n)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct FormatCase {
  const char* name;
  const char* ext;
  int format;
  bool exactSamples;  // lossless: decoded equals the 16-bit quantised tone
  bool exactLength;
};

const FormatCase kFormats[] = {
    {"wav16", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true},
    {"wavFloat", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, true},
    {"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, true},
    {"ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, true},
    {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, false},
};

float Quantise16(float v) { return static_cast<float>(std::lrint(v * 32767.0)) / 32768.0f; }

}  // namespace

class DecodeFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormats, NativeAndConverted) {
  const FormatCase& c = GetParam();
  TempFolder dir("decode");
  const uint32_t rate = 44100, frames = 44100;
  const std::vector<float> tone = Tone(frames, 2, rate);
  const std::string path = dir.File(std::string("tone") + c.ext);
  if (!WriteSnd(path, c.format, tone, 2, rate)) GTEST_SKIP() << "libsndfile cannot write " << c.name;

  AudioBuffer native;
  ASSERT_TRUE(LoadAudioFile(path.c_str(), native, 0, 0)) << c.name;
  EXPECT_EQ(native.channels, 2u);
  EXPECT_EQ(native.sampleRate, rate);
  if (c.exactLength) {
    EXPECT_EQ(native.FrameCount(), frames) << c.name;
  } else {
    EXPECT_NEAR(static_cast<double>(native.FrameCount()), frames, 2000.0) << c.name;  // encoder padding
  }
  if (c.exactSamples) {
    const bool isFloat = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    for (size_t i = 0; i < tone.size(); i += 97)
      ASSERT_EQ(native.samples[i], isFloat ? tone[i] : Quantise16(tone[i])) << c.name << " sample " << i;
  }

  // 48 kHz stereo as the bank builder asks: same duration, same pitch.
  AudioBuffer conv;
  ASSERT_TRUE(LoadAudioFile(path.c_str(), conv, 2, 48000));
  EXPECT_EQ(conv.channels, 2u);
  EXPECT_EQ(conv.sampleRate, 48000u);
  EXPECT_NEAR(static_cast<double>(conv.FrameCount()), native.FrameCount() * 48000.0 / rate, 2.0);
  if (c.exactSamples) {
    // Away from the edges the resampled tone matches the analytic one.
    double maxErr = 0;
    for (uint64_t i = 4800; i < 43200; i += 7) {
      const double want = 0.5 * std::sin(2.0 * M_PI * 220.0 * i / 48000.0);
      maxErr = std::max(maxErr, std::abs(conv.samples[i * 2] - want));
    }
    EXPECT_LT(maxErr, 1e-3) << c.name;
  }

  // Down to mono: the mean of both sides.
  AudioBuffer mono;
  ASSERT_TRUE(LoadAudioFile(path.c_str(), mono, 1, 0));
  ASSERT_EQ(mono.channels, 1u);
  ASSERT_EQ(mono.FrameCount(), native.FrameCount());
  EXPECT_FLOAT_EQ(mono.samples[1000], 0.5f * (native.samples[2000] + native.samples[2001]));
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, MonoIsCopiedToBothSides) {
  TempFolder dir("mono");
  const std::string path = dir.File("m.wav");
  ASSERT_TRUE(WriteSnd(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, Tone(1000, 1, 48000), 1, 48000));
  AudioBuffer b;
  ASSERT_TRUE(LoadAudioFile(path.c_str(), b, 2, 0));
  ASSERT_EQ(b.channels, 2u);
  ASSERT_EQ(b.FrameCount(), 1000u);
  for (uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(b.samples[2 * i], b.samples[2 * i + 1]);
}

// 5.1 in WAV order (L R C LFE Ls Rs) with a constant per channel.
TEST(Decode, SurroundDownmixCoefficients) {
  TempFolder dir("surround");
  const std::string path = dir.File("s.wav");
  const float v[6] = {0.1f, 0.2f, 0.3f, 0.9f, 0.05f, 0.07f};
  std::vector<float> s;
  for (int i = 0; i < 256; ++i) s.insert(s.end(), v, v + 6);
  ASSERT_TRUE(WriteSnd(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, s, 6, 48000));
  AudioBuffer b;
  ASSERT_TRUE(LoadAudioFile(path.c_str(), b, 2, 0));
  ASSERT_EQ(b.channels, 2u);
  const float k = 0.70710678f;
  EXPECT_NEAR(b.samples[10], 0.1f + k * 0.3f + k * 0.05f, 1e-6);  // LFE left out
  EXPECT_NEAR(b.samples[11], 0.2f + k * 0.3f + k * 0.07f, 1e-6);
}

TEST(Decode, MixMatricesFollowContainerOrder) {
  struct Case {
    uint32_t in;
    bool vorbis;
    std::vector<float> left;  // expected row of the left output
  };
  const float k = 0.70710678f;
  const Case cases[] = {
      {3, false, {1, 0, k}},
      {3, true, {1, k, 0}},
      {6, true, {1, k, 0, k, 0, 0}},
      {8, false, {1, 0, k, 0, k, 0, k, 0}},
      {10, false, {1, 0, k, 0, k, 0, k, 0, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    MixMatrix m = BuildMixMatrix(c.in, 2, {}, c.vorbis);
    std::vector<float> row(m.gains.begin(), m.gains.begin() + c.in);
    for (uint32_t i = 0; i < c.in; ++i) EXPECT_FLOAT_EQ(row[i], c.left[i]) << c.in << " ch " << i;
  }
  // Quad: back channels at -3 dB on their side.
  MixMatrix quad = BuildMixMatrix(4, 2, {}, false);
  EXPECT_FLOAT_EQ(quad.gains[4 + 3], k);
}

TEST(Decode, BadInputsFailAndLeaveBufferUnchanged) {
  TempFolder dir("bad");
  const std::string empty = dir.File("empty.wav");
  WriteText(empty, "");
  const std::string text = dir.File("notes.wav");
  WriteText(text, "this is not a riff file, just words\n");
  const std::string headerOnly = dir.File("header.wav");
  WriteLyingWav(headerOnly, 0, 0);
  const std::string missing = dir.File("missing.wav");
  const std::string folder = dir.File("folder.wav");
  std::filesystem::create_directory(folder);
  for (const std::string& p : {empty, text, headerOnly, missing, folder}) {
    AudioBuffer b;
    b.channels = 3;
    b.sampleRate = 1234;
    b.samples = {1, 2, 3};
    EXPECT_FALSE(LoadAudioFile(p.c_str(), b, 0, 0)) << p;
    EXPECT_EQ(b.channels, 3u);
    EXPECT_EQ(b.sampleRate, 1234u);
    EXPECT_EQ(b.samples, (std::vector<float>{1, 2, 3}));
  }
}

TEST(Decode, UnreadableFileFails) {
  TempFolder dir("unreadable");
  const std::string p = dir.File("locked.wav");
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(100, 1, 8000), 1, 8000));
  ::chmod(p.c_str(), 0);
  EXPECT_TRUE(RunWithoutRoot([&] {
    AudioBuffer b;
    b.samples = {4};
    return !LoadAudioFile(p.c_str(), b, 0, 0) && b.samples == std::vector<float>{4};
  }));
}

// Headers that claim far more than the file holds decode what is there,
// without an allocation sized by the claim.
TEST(Decode, ClaimedLengthNeverDrivesAllocation) {
  TempFolder dir("claims");
  const std::string wav = dir.File("liar.wav");
  WriteLyingWav(wav, 0xFFFFFFF0u, 5000);
  // A FLAC whose STREAMINFO claims 2^36 - 1 frames.
  const std::string flac = dir.File("liar.flac");
  ASSERT_TRUE(WriteSnd(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Tone(5000, 1, 48000), 1, 48000));
  std::vector<uint8_t> bytes = ReadBytes(flac);
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(0, std::memcmp(bytes.data(), "fLaC", 4));
  bytes[21] |= 0x0F;
  for (int i = 22; i < 26; ++i) bytes[i] = 0xFF;
  WriteBytes(flac, bytes);

  for (const std::string& p : {wav, flac}) {
    AudioBuffer b;
    gLargest = 0;
    gTrack = true;
    const bool ok = LoadAudioFile(p.c_str(), b, 0, 0);
    gTrack = false;
    if (ok) {
      EXPECT_EQ(b.FrameCount(), 5000u) << p;
    }
    EXPECT_LT(gLargest.load(), size_t(64) << 20) << p;  // well below what the claim implies
  }
}

TEST(Decode, ReaderReserveIsBoundedByFileSize) {
  TempFolder dir("reserve");
  const std::string p = dir.File("r.wav");
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(1000, 2, 8000), 2, 8000));
  AudioFileReader r;
  ASSERT_TRUE(r.Open(p.c_str()));
  EXPECT_EQ(r.LengthFrames(), 1000u);
  EXPECT_EQ(r.ReserveFrames(1000), 1000u);
  EXPECT_LT(r.ReserveFrames(uint64_t(1) << 40), uint64_t(1) << 20);
}

TEST(WavWriter, FloatRoundTripIsBitExact) {
  TempFolder dir("writer");
  AudioBuffer b;
  b.channels = 3;
  b.sampleRate = 22050;
  b.samples = Tone(70001, 3, 22050);  // more than one write block
  b.samples[5] = 1.75f;               // out of range values survive in float files
  const std::string p = dir.File("out.wav");
  std::string error;
  ASSERT_TRUE(WriteWavFloat(p, b, &error)) << error;
  AudioBuffer back;
  ASSERT_TRUE(LoadAudioFile(p.c_str(), back, 0, 0));
  EXPECT_EQ(back.channels, 3u);
  EXPECT_EQ(back.sampleRate, 22050u);
  ASSERT_EQ(back.samples.size(), b.samples.size());
  EXPECT_EQ(0, std::memcmp(back.samples.data(), b.samples.data(), b.samples.size() * 4));
}

TEST(WavWriter, FailuresAreReported) {
  TempFolder dir("writerfail");
  std::string error;
  const std::vector<float> s(10, 0.1f);
  EXPECT_FALSE(WriteWavFloat(dir.File("no/such/folder/x.wav"), s.data(), 10, 1, 48000, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(WriteWavFloat(dir.File("x.wav"), s.data(), 10, 0, 48000));
  EXPECT_FALSE(WriteWavFloat(dir.File("y.wav"), s.data(), 10, 1, 0));
  EXPECT_FALSE(WriteWavFloat(dir.File("z.wav"), nullptr, 10, 1, 48000));
}

TEST(ConvertAudio, RateAndChannels) {
  const std::vector<float> in = Tone(44100, 1, 44100);
  std::vector<float> out;
  ASSERT_TRUE(ConvertAudio(in.data(), 44100, 1, 44100, 2, 48000, out));
  EXPECT_NEAR(static_cast<double>(out.size() / 2), 48000.0, 2.0);
  EXPECT_EQ(out[2 * 1000], out[2 * 1000 + 1]);
  EXPECT_FALSE(ConvertAudio(in.data(), 10, 0, 44100, 2, 48000, out));
  EXPECT_FALSE(ConvertAudio(nullptr, 10, 1, 44100, 2, 48000, out));
}

// Vorbis puts the centre second (L C R Ls Rs LFE): a tone on channel 1 of a
// 5.1 Ogg file is the centre and reaches both sides at -3 dB.
TEST(Decode, OggUsesVorbisChannelOrder) {
  TempFolder dir("oggorder");
  const std::string path = dir.File("surround.ogg");
  const uint32_t rate = 48000, frames = 48000;
  std::vector<float> s(frames * 6, 0.0f);
  for (uint32_t i = 0; i < frames; ++i) s[i * 6 + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / rate));
  if (!WriteSnd(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, s, 6, rate)) GTEST_SKIP() << "no 6-channel Vorbis writer";
  AudioBuffer b;
  ASSERT_TRUE(LoadAudioFile(path.c_str(), b, 2, 0));
  ASSERT_EQ(b.channels, 2u);
  double l = 0, r = 0;
  const uint64_t n = b.FrameCount();
  for (uint64_t i = n / 4; i < 3 * n / 4; ++i) {
    l += b.samples[2 * i] * b.samples[2 * i];
    r += b.samples[2 * i + 1] * b.samples[2 * i + 1];
  }
  const double want = 0.5 * 0.5 / 2 * 0.5 * (n / 2);  // (0.5 * 0.7071)^2 / 2 per frame
  EXPECT_NEAR(l / want, 1.0, 0.1);
  EXPECT_NEAR(r / want, 1.0, 0.1);
}

// A FIFO named like an audio file must not hang the decoder waiting for a writer.
TEST(Decode, FifoIsRefusedWithoutBlocking) {
  TempFolder dir("fifo");
  const std::string p = dir.File("pipe.wav");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  AudioBuffer b;
  EXPECT_FALSE(LoadAudioFile(p.c_str(), b, 0, 0));
  AudioFileReader r;
  EXPECT_FALSE(r.Open(p.c_str()));
}

// NaN and infinite samples decode as silence where they were (they would
// poison every mix and meter they reach); at another rate nothing non-finite
// survives the resampler either.
TEST(Decode, NonFiniteSamplesBecomeZero) {
  TempFolder dir("nan");
  const std::string p = dir.File("nan.wav");
  std::vector<float> s = Tone(4800, 2, 48000);
  const size_t poisoned[] = {10, 11, 501, 4000};
  s[10] = std::nanf("");
  s[11] = INFINITY;
  s[501] = -INFINITY;
  s[4000] = -std::nanf("");
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_FLOAT, s, 2, 48000));
  AudioBuffer native;
  ASSERT_TRUE(LoadAudioFile(p.c_str(), native, 0, 0));
  ASSERT_EQ(native.samples.size(), s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const bool bad = std::find(std::begin(poisoned), std::end(poisoned), i) != std::end(poisoned);
    EXPECT_EQ(native.samples[i], bad ? 0.0f : s[i]) << i;
  }
  AudioBuffer converted;
  ASSERT_TRUE(LoadAudioFile(p.c_str(), converted, 1, 44100));
  EXPECT_TRUE(std::all_of(converted.samples.begin(), converted.samples.end(), [](float v) { return std::isfinite(v); }));
}

// Decoding at the file's own format reserves for its last block as well, so
// the output is never reallocated (and copied whole) at the end: capacity
// stays within one block of the length instead of doubling.
TEST(Decode, NativeDecodeDoesNotOutgrowItsReservation) {
  TempFolder dir("reserve");
  const std::string p = dir.File("tone.wav");
  const uint64_t frames = 480000;  // 10 s: several of the decoder's blocks, the last one partial
  ASSERT_TRUE(WriteSnd(p, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Tone(frames, 2, 48000), 2, 48000));
  AudioBuffer b;
  ASSERT_TRUE(LoadAudioFile(p.c_str(), b, 0, 0));
  ASSERT_EQ(b.FrameCount(), frames);
  EXPECT_LE(b.samples.capacity(), (frames + 65536) * 2);
}
