// Helpers of the bank tests: generated WAV fixtures and raw file access.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dsp/wav_writer.h"
#include "tests/temp_folder.h"

namespace sqtest {

namespace fs = std::filesystem;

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
