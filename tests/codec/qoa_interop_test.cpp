// Interoperability with an independent QOA implementation, the npm package
// "qoa-format": it must decode our streams to exactly our 16-bit samples, and
// our decoder must decode its streams to exactly what it decodes them to.
// The package is installed into the build tree on first use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/qoa.h"
#include "tests/codec/qoa_npm.h"

namespace fs = std::filesystem;
namespace qoa = Sonorquill::qoa;

namespace {

// The ifstream is not checked: a file that cannot be opened yields an empty vector, and the size
// assertions in the test catch that.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Deterministic stereo or mono test audio (seed 7) built from a 196 Hz tone, a second partial
// whose envelope restarts every half second and whose pitch is 3 Hz higher per channel, and
// Gaussian noise with standard deviation 0.02.
std::vector<std::int16_t> MusicLike(std::uint32_t channels, std::uint32_t frames) {
  std::vector<std::int16_t> pcm(std::size_t{frames} * channels);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.02);
  for (std::uint32_t i = 0; i < frames; ++i)
    for (std::uint32_t c = 0; c < channels; ++c) {
      const double t = i / 44100.0;
      const double v = 0.4 * std::sin(2 * M_PI * 196 * t) + 0.25 * std::sin(2 * M_PI * (392 + 3 * c) * t) *
                                                                  std::exp(-4 * std::fmod(t, 0.5)) +
                       noise(rng);
      // Clamping to [-1, 1] keeps lround(v * 32767) inside the int16 range.
      pcm[i * channels + c] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
  return pcm;
}

}  // namespace

TEST(QoaInterop, MatchesTheNpmPackageBothWays) {
  bool absent = false;
  std::string why;
  // SQ_NPM_DIR is supplied by the build. PrepareQoaNpm writes a script into it and sets `absent`
  // when node or the package is missing.
  const std::string scriptPath = sqtest::PrepareQoaNpm(SQ_NPM_DIR, absent, why);
  // Missing tools skip the test, but any other empty script path is a failure.
  if (absent) GTEST_SKIP() << why;
  ASSERT_FALSE(scriptPath.empty()) << why;
  const fs::path script = scriptPath;
  // The process id keeps concurrent runs from sharing a work folder.
  const std::string tag = std::to_string(::getpid());
  const fs::path work = fs::temp_directory_path() / ("sq_qoa_interop_" + tag);
  fs::create_directories(work);

  struct Case {
    std::uint32_t channels;
    std::uint32_t frames;
  };
  // The cases are nine full frames plus 333 samples in stereo, 1000 mono samples (less than one
  // frame), and a 7-sample stereo stream.
  const Case cases[] = {{2, 9 * qoa::kFrameLen + 333}, {1, 1000}, {2, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.frames << " frames");
    const auto pcm = MusicLike(c.channels, c.frames);

    // Ours -> theirs.
    std::size_t size = 0;
    std::uint8_t* stream = qoa::Encode(pcm.data(), c.channels, 44100, c.frames, size);
    ASSERT_NE(stream, nullptr);
    WriteAll(work / "ours.qoa", stream, size);
    std::uint32_t ch = 0, rate = 0, samples = 0;
    // Our own decode is the reference that the package's decoding of our stream must match.
    std::int16_t* ours = qoa::Decode(stream, size, ch, rate, samples);
    ASSERT_NE(ours, nullptr);
    const std::string decode = "node '" + script.string() + "' decode '" + (work / "ours.qoa").string() + "' '" +
                               (work / "theirs.raw").string() + "' >/dev/null";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const auto theirs = ReadAll(work / "theirs.raw");
    // The raw file holds 16-bit samples, so it must be twice as many bytes as there are input
    // samples.
    ASSERT_EQ(theirs.size(), pcm.size() * 2);
    EXPECT_EQ(0, std::memcmp(theirs.data(), ours, theirs.size())) << "npm decodes our stream differently";
    // Both buffers come from the codec and are released with SqQoaFree.
    SqQoaFree(ours);
    SqQoaFree(stream);

    // Theirs -> ours.
    WriteAll(work / "in.raw", pcm.data(), pcm.size() * 2);
    const std::string encode = "node '" + script.string() + "' encode '" + (work / "in.raw").string() + "' '" +
                               (work / "theirs.qoa").string() + "' " + std::to_string(c.channels) + " 44100";
    ASSERT_EQ(std::system(encode.c_str()), 0);
    const auto theirStream = ReadAll(work / "theirs.qoa");
    std::int16_t* decoded = qoa::Decode(theirStream.data(), theirStream.size(), ch, rate, samples);
    ASSERT_NE(decoded, nullptr) << "our decoder rejects the package's stream";
    EXPECT_EQ(ch, c.channels);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(samples, c.frames);
    // The package decodes its own stream here, so our decoder is compared with its decoder on
    // identical input, whatever its encoder did.
    const std::string back = "node '" + script.string() + "' decode '" + (work / "theirs.qoa").string() + "' '" +
                             (work / "theirs_back.raw").string() + "' >/dev/null";
    ASSERT_EQ(std::system(back.c_str()), 0);
    const auto reference = ReadAll(work / "theirs_back.raw");
    // The expected size comes from the header values our decoder reported.
    ASSERT_EQ(reference.size(), std::size_t{samples} * ch * 2);
    EXPECT_EQ(0, std::memcmp(reference.data(), decoded, reference.size())) << "we decode the package's stream differently";
    SqQoaFree(decoded);
  }
  fs::remove_all(work);
  // PrepareQoaNpm writes one script per process beside the package, so it is deleted as well.
  fs::remove(script);
}
