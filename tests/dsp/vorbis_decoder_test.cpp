#include "dsp/vorbis_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "dsp/audio_file_reader.h"
#include "test_audio_files.h"

using namespace sqdsp;
using namespace sqtest;

namespace {

// A tone of its own on every channel (so a channel in the wrong place shows
// at full scale) under a little noise that exercises every band.
std::vector<float> Signal(uint64_t frames, uint32_t channels, uint32_t rate) {
  std::vector<float> s = Tone(frames, channels, rate);
  uint32_t seed = 12345;
  for (float& v : s) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.8f * v + 0.1f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
  }
  return s;
}

// The whole file through libsndfile's own Vorbis path.
std::vector<float> DecodeWithLibsndfile(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> out;
  if (!f) return out;
  std::vector<float> block(4096 * static_cast<size_t>(info.channels));
  sf_count_t n;
  while ((n = sf_readf_float(f, block.data(), 4096)) > 0)
    out.insert(out.end(), block.begin(), block.begin() + n * info.channels);
  sf_close(f);
  return out;
}

// The whole file through the decoder, in reads of `chunk` frames (not a
// multiple of any Vorbis block, so frames are handed out in pieces).
std::vector<float> DecodeWithDecoder(VorbisDecoder& d, uint32_t channels, uint64_t chunk) {
  std::vector<float> out, block(chunk * channels);
  uint64_t n;
  while ((n = d.Read(block.data(), chunk)) > 0) out.insert(out.end(), block.begin(), block.begin() + n * channels);
  return out;
}

struct FileFd {
  int fd;
  explicit FileFd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The two decoders' samples differ only by float rounding in their
// transforms: measured 3e-7 at most and 4e-8 RMS on full-scale noise. The
// bounds leave room for other builds of either library and still catch any
// real fault (a sample shifted, a channel swapped, a block lost or doubled
// all give differences near the signal's own size, 0.1..1).
TEST(VorbisDecoder, SamplesMatchLibsndfileWithinFloatRounding) {
  struct Case {
    uint32_t channels, rate;
    uint64_t frames, chunk;
  };
  // One second exactly: the demuxer's own cut of the last packet would
  // lose 128 frames of it.
  const Case cases[] = {{1, 44100, 132423, 1000}, {2, 48000, 144123, 777}, {2, 44100, 44100, 65536},
                        {6, 48000, 144123, 1000}, {8, 48000, 50000, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
    TempFolder dir("vorbisdec");
    const std::string path = dir.File("a.ogg");
    const uint64_t frames = c.frames;
    if (!WriteSnd(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, Signal(frames, c.channels, c.rate), c.channels, c.rate)) {
      ADD_FAILURE() << "no Vorbis writer";
      continue;
    }
    const std::vector<float> want = DecodeWithLibsndfile(path);
    ASSERT_EQ(want.size(), frames * c.channels);
    FileFd file(path);
    VorbisDecoder d;
    ASSERT_TRUE(d.Open(file.fd, c.channels, c.rate, frames));
    const std::vector<float> got = DecodeWithDecoder(d, c.channels, c.chunk);
    ASSERT_EQ(got.size(), want.size());
    double largest = 0, sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const double diff = std::fabs(static_cast<double>(got[i]) - want[i]);
      largest = std::max(largest, diff);
      sum += diff * diff;
    }
    EXPECT_LE(largest, 1e-5);
    EXPECT_LE(std::sqrt(sum / got.size()), 1e-6);
  }
}

// Anything but one Vorbis stream of the stated shape is left to the caller.
TEST(VorbisDecoder, RefusesWhatItCannotDecodeAsAsked) {
  TempFolder dir("vorbisrefuse");
  const std::string ogg = dir.File("a.ogg"), wav = dir.File("a.wav");
  ASSERT_TRUE(WriteSnd(ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, Signal(48000, 2, 48000), 2, 48000));
  ASSERT_TRUE(WriteSnd(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Signal(48000, 2, 48000), 2, 48000));
  struct Case {
    const char* what;
    std::string path;
    uint32_t channels, rate;
  };
  const Case cases[] = {{"a WAV file", wav, 2, 48000},
                        {"another channel count", ogg, 1, 48000},
                        {"another rate", ogg, 2, 44100},
                        {"no channels", ogg, 0, 48000}};
  for (const Case& c : cases) {
    FileFd file(c.path);
    VorbisDecoder d;
    EXPECT_FALSE(d.Open(file.fd, c.channels, c.rate, 48000)) << c.what;
    float sample = 0;
    EXPECT_EQ(d.Read(&sample, 1), 0u) << c.what;
  }
  VorbisDecoder closed;
  EXPECT_FALSE(closed.Open(-1, 2, 48000, 0));
}

// The file reader hands Ogg Vorbis to the decoder on its first read (a
// header probe loads nothing), and every reader sees the decoder's samples.
TEST(VorbisDecoder, FileReaderDecodesVorbisThroughIt) {
  TempFolder dir("vorbisreader");
  const std::string ogg = dir.File("a.ogg"), wav = dir.File("a.wav");
  const std::vector<float> signal = Signal(48000, 2, 48000);
  ASSERT_TRUE(WriteSnd(ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, signal, 2, 48000));
  ASSERT_TRUE(WriteSnd(wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, signal, 2, 48000));

  AudioFileReader reader;
  ASSERT_TRUE(reader.Open(ogg.c_str()));
  EXPECT_FALSE(reader.FastVorbis());
  std::vector<float> got(48000 * 2 + 64);
  uint64_t frames = 0, n;
  while ((n = reader.Read(got.data() + frames * 2, 1000)) > 0) frames += n;
  EXPECT_TRUE(reader.FastVorbis());

  FileFd file(ogg);
  VorbisDecoder d;
  ASSERT_TRUE(d.Open(file.fd, 2, 48000, 48000));
  const std::vector<float> want = DecodeWithDecoder(d, 2, 4096);
  ASSERT_EQ(frames * 2, want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));

  AudioFileReader other;
  ASSERT_TRUE(other.Open(wav.c_str()));
  EXPECT_GT(other.Read(got.data(), 1000), 0u);
  EXPECT_FALSE(other.FastVorbis());
}
