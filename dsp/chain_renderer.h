// Rendering a processor chain in one pass over the kept samples.
//
// ProcessorChain::Render runs each processor over the whole buffer in turn:
// a trim, a gain, two fades and a reverse touch a long sound four or five
// times. Every processor of the chain either moves frames (trim, reverse)
// or multiplies them (gain, fades), so the whole chain reduces to "output
// frame o comes from source frame f(o), times the multipliers of each
// stage in order". RenderChain walks the output in blocks that stay in the
// cache and applies exactly the multiplications Render would, in the same
// order, so the result is the same to the bit.
#pragma once

#include <cstdint>
#include <functional>

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"

namespace sqdsp {

// Called after each block with the number of output frames finished so far
// (output frames [0, done) are final and stay in place).
using RenderProgress = std::function<void(uint64_t done)>;

// out = source run through chain, the same samples as copying source and
// calling chain.Render on the copy. `out` keeps its memory between calls.
// `source` and `out` must be different buffers.
void RenderChain(const AudioBuffer& source, const ProcessorChain& chain, AudioBuffer& out,
                 const RenderProgress& progress = {});

}  // namespace sqdsp
