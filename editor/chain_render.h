// Rendering a sound through its processor chain for the editor: the result
// and the peaks it is drawn from, in one call shared by ApplyChain and its
// benchmark.
#pragma once

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"
#include "library/waveform_cache.h"

namespace sqed {

// rendered = original run through chain; peaks = the peaks of rendered.
// `rendered` keeps its memory between calls, so re-rendering a long sound
// after each edit does not fault in fresh pages every time.
void RenderChainWithPeaks(const sqdsp::AudioBuffer& original, const sqdsp::ProcessorChain& chain,
                          sqdsp::AudioBuffer& rendered, WaveformCache& peaks);

} // namespace sqed
