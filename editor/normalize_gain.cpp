#include "editor/normalize_gain.h"

#include "dsp/loudness.h"
#include "dsp/processor.h"

#include <cmath>
#include <memory>

namespace sqed {

bool AppendLoudnessGain(const sqdsp::AudioBuffer& source, float targetLufs, sqdsp::ProcessorChain& chain,
                        double& measured) {
    // A target typed as "inf" or "nan" would store a gain that no longer
    // reads back as a number, and the whole chain would be dropped.
    if (!std::isfinite(targetLufs)) return false;
    measured = sqdsp::MeasureLufs(source);
    if (measured <= -99.0) return false;  // silence: nothing to aim at
    auto gain = std::make_unique<sqdsp::GainProcessor>();
    gain->db = static_cast<float>(targetLufs - measured);
    chain.Add(std::move(gain));
    return true;
}

} // namespace sqed
