// Helpers of the project tests: text files and banks built by the project's
// own builder from generated tones.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bank/bank_builder.h"
#include "dsp/wav_writer.h"
#include "tests/temp_folder.h"

namespace sqtest {

namespace fs = std::filesystem;

inline void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Stereo float WAV, 48 kHz, `frames` long; `seed` changes the tone.
inline void WriteTone(const std::string& path, std::uint64_t frames, int seed = 1) {
  fs::create_directories(fs::path(path).parent_path());
  std::vector<float> samples(frames * 2);
  for (std::uint64_t i = 0; i < frames; ++i) {
    samples[i * 2] = 0.5f * std::sin(0.01f * static_cast<float>(seed + 1) * static_cast<float>(i));
    samples[i * 2 + 1] = 0.25f * std::cos(0.013f * static_cast<float>(seed + 1) * static_cast<float>(i));
  }
  ASSERT_TRUE(sqdsp::WriteWavFloat(path, samples.data(), frames, 2, 48000));
}

// Builds `out` from a bank description whose files are relative to `base`.
inline void BuildTestBank(const nlohmann::json& doc, const fs::path& base, const std::string& out) {
  fs::create_directories(fs::path(out).parent_path());
  std::string log;
  ASSERT_TRUE(sqbank::BuildBank(doc, base, out, log)) << log;
}

}  // namespace sqtest
