// Helpers of the bank tests: a scratch folder, generated WAV fixtures and raw
// file access.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dsp/wav_writer.h"

namespace sqtest {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("sq_bank_" + std::string(info ? info->name() : "x") + "_" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Stereo float WAV of a tone whose level depends on `seed`, so events differ.
inline std::vector<float> WriteTone(const std::string& path, std::uint64_t frames, std::uint32_t rate = 48000,
                                    int seed = 1) {
  std::vector<float> samples(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    samples[i * 2] = 0.5f * std::sin(0.01f * (seed + 1) * static_cast<float>(i));
    samples[i * 2 + 1] = 0.25f * std::cos(0.013f * (seed + 1) * static_cast<float>(i));
  }
  EXPECT_TRUE(sqdsp::WriteWavFloat(path, samples.data(), frames, 2, rate));
  return samples;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace sqtest
