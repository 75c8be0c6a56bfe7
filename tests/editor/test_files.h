// Small file fixtures for editor tests: sine WAVs (and the temporary folder).
#pragma once

#include "dsp/wav_writer.h"
#include "tests/temp_folder.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace sqtest {

// A 440 Hz sine at half scale; false when it could not be written.
inline bool WriteSine(const std::filesystem::path& file, uint32_t rate, uint32_t channels, double seconds) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const uint64_t frames = static_cast<uint64_t>(seconds * rate);
    std::vector<float> samples(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c)
            samples[i * channels + c] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / rate));
    }
    return sqdsp::WriteWavFloat(file.string(), samples.data(), frames, channels, rate);
}

} // namespace sqtest
