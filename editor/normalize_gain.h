// Loudness normalisation as a chain edit: measure, then append the gain
// that moves the measured loudness to the target.
#pragma once

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"

namespace sqed {

// Measures `source` (integrated LUFS) into `measured` and appends a gain of
// target - measured to `chain`. False, with nothing appended, when the
// sound has nothing measurable or the target is not a finite number.
bool AppendLoudnessGain(const sqdsp::AudioBuffer& source, float targetLufs, sqdsp::ProcessorChain& chain,
                        double& measured);

} // namespace sqed
