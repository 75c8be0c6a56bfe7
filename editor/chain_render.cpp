#include "editor/chain_render.h"

#include "dsp/memory_hint.h"
#include "dsp/processor.h"

namespace sqed {

void RenderChainWithPeaks(const sqdsp::AudioBuffer& original, const sqdsp::ProcessorChain& chain,
                          sqdsp::AudioBuffer& rendered, WaveformCache& peaks) {
    rendered.channels = original.channels;
    rendered.sampleRate = original.sampleRate;
    // A leading trim copies only the span it keeps; the result is the same
    // as copying everything and trimming afterwards.
    size_t first = 0;
    const float* from = original.samples.data();
    size_t count = original.samples.size();
    if (!chain.processors.empty() && original.channels > 0) {
        if (const auto* trim = dynamic_cast<const sqdsp::TrimProcessor*>(chain.processors[0].get())) {
            uint64_t start = 0, end = 0;
            const uint64_t frames = original.FrameCount();
            first = 1;
            if (frames > 0 && trim->Span(frames, original.sampleRate, start, end)) {
                from += start * original.channels;
                count = (end - start) * original.channels;
            }
        }
    }
    if (rendered.samples.capacity() < count) {
        std::vector<float>().swap(rendered.samples);
        rendered.samples.reserve(count);
        sqdsp::AdviseHugePages(rendered.samples.data(), count * sizeof(float));
    }
    rendered.samples.assign(from, from + count);
    for (size_t i = first; i < chain.processors.size(); ++i) chain.processors[i]->Process(rendered);
    BuildPeaksFromSamples(rendered.samples.data(), rendered.FrameCount(), rendered.channels, peaks);
}

} // namespace sqed
