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

namespace fs = std::filesystem;
namespace qoa = Sonorquill::qoa;

namespace {

// Converts between the package's floats and 16-bit samples: it maps negative
// samples with 1/32768 and positive ones with 1/32767.
const char* kScript = R"JS(
import { encode, decode } from 'qoa-format';
import fs from 'fs';
const [mode, input, output, channelsArg, rateArg] = process.argv.slice(2);
const toS16 = (f) => Math.max(-32768, Math.min(32767, Math.round(f < 0 ? f * 32768 : f * 32767)));
if (mode === 'decode') {
  const audio = decode(fs.readFileSync(input));
  const out = new Int16Array(audio.samples * audio.channels);
  for (let c = 0; c < audio.channels; c++)
    for (let i = 0; i < audio.samples; i++) out[i * audio.channels + c] = toS16(audio.channelData[c][i]);
  fs.writeFileSync(output, Buffer.from(out.buffer));
  console.log(`${audio.channels} ${audio.sampleRate} ${audio.samples}`);
} else {
  const raw = fs.readFileSync(input);
  const pcm = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
  const channels = Number(channelsArg), samples = pcm.length / channels;
  const channelData = [];
  for (let c = 0; c < channels; c++) {
    const data = new Float32Array(samples);
    for (let i = 0; i < samples; i++) { const s = pcm[i * channels + c]; data[i] = s < 0 ? s / 32768 : s / 32767; }
    channelData.push(data);
  }
  fs.writeFileSync(output, encode({ channelData, sampleRate: Number(rateArg) }));
}
)JS";

bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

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
      pcm[i * channels + c] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
  return pcm;
}

}  // namespace

TEST(QoaInterop, MatchesTheNpmPackageBothWays) {
  if (!HaveCommand("node") || !HaveCommand("npm")) GTEST_SKIP() << "node/npm not installed: interop with qoa-format not checked";
  const fs::path npmDir = SQ_NPM_DIR;
  if (!fs::exists(npmDir / "node_modules" / "qoa-format" / "package.json")) {
    fs::create_directories(npmDir);
    const std::string install = "npm install --silent --no-audit --no-fund --prefix '" + npmDir.string() +
                                "' qoa-format >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << "npm install qoa-format failed";
  }
  const std::string tag = std::to_string(::getpid());
  const fs::path script = npmDir / ("qoa_check_" + tag + ".mjs");
  const fs::path work = fs::temp_directory_path() / ("sq_qoa_interop_" + tag);
  fs::create_directories(work);
  WriteAll(script, kScript, std::strlen(kScript));

  struct Case {
    std::uint32_t channels;
    std::uint32_t frames;
  };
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
    std::int16_t* ours = qoa::Decode(stream, size, ch, rate, samples);
    ASSERT_NE(ours, nullptr);
    const std::string decode = "node '" + script.string() + "' decode '" + (work / "ours.qoa").string() + "' '" +
                               (work / "theirs.raw").string() + "' >/dev/null";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const auto theirs = ReadAll(work / "theirs.raw");
    ASSERT_EQ(theirs.size(), pcm.size() * 2);
    EXPECT_EQ(0, std::memcmp(theirs.data(), ours, theirs.size())) << "npm decodes our stream differently";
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
    const std::string back = "node '" + script.string() + "' decode '" + (work / "theirs.qoa").string() + "' '" +
                             (work / "theirs_back.raw").string() + "' >/dev/null";
    ASSERT_EQ(std::system(back.c_str()), 0);
    const auto reference = ReadAll(work / "theirs_back.raw");
    ASSERT_EQ(reference.size(), std::size_t{samples} * ch * 2);
    EXPECT_EQ(0, std::memcmp(reference.data(), decoded, reference.size())) << "we decode the package's stream differently";
    SqQoaFree(decoded);
  }
  fs::remove_all(work);
  fs::remove(script);
}
