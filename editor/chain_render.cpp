#include "editor/chain_render.h"

namespace sqed {

void RenderChainWithPeaks(const sqdsp::AudioBuffer& original, const sqdsp::ProcessorChain& chain,
                          sqdsp::AudioBuffer& rendered, WaveformCache& peaks) {
    rendered.channels = original.channels;
    rendered.sampleRate = original.sampleRate;
    rendered.samples.assign(original.samples.begin(), original.samples.end());
    chain.Render(rendered);
    BuildPeaksFromSamples(rendered.samples.data(), rendered.FrameCount(), rendered.channels, peaks);
}

} // namespace sqed
