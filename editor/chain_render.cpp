#include "editor/chain_render.h"

#include "dsp/chain_renderer.h"

#include <memory>

namespace sqed {

void RenderChainWithPeaks(const sqdsp::AudioBuffer& original, const sqdsp::ProcessorChain& chain,
                          sqdsp::AudioBuffer& rendered, WaveformCache& peaks) {
    // The output's length is known before the first block, so its peak bins
    // are too: each bin is scanned as soon as its block is rendered.
    std::unique_ptr<PeakBins> bins;
    sqdsp::RenderChain(original, chain, rendered, [&](uint64_t done) {
        if (!bins) bins = std::make_unique<PeakBins>(rendered.samples.data(), rendered.FrameCount(), rendered.channels);
        bins->Scan(done);
    });
    if (bins) {
        bins->Finish(peaks);
    } else {
        BuildPeaksFromSamples(rendered.samples.data(), rendered.FrameCount(), rendered.channels, peaks);
    }
}

} // namespace sqed
