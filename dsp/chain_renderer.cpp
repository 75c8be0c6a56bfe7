#include "dsp/chain_renderer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/memory_hint.h"
#include "dsp/processor.h"

namespace sqdsp {

namespace {

// 2,048 frames of stereo is 16 KiB: a block stays in L1 while each stage
// multiplies it.
constexpr uint64_t kBlockFrames = 2048;

// One processor that changes something, with the lengths it saw. Processors
// that would leave their buffer as it is (an empty trim, a fade of no
// frames, reversing one frame) are not stages.
struct Stage {
  enum Kind { kTrim, kReverse, kGain, kFadeIn, kFadeOut } kind;
  uint64_t inFrames = 0;  // frames of the buffer this stage works on
  uint64_t start = 0;     // trim: first kept frame
  float factor = 1.0f;    // gain
  uint64_t n = 0;         // fades: length
  uint64_t first = 0;     // fade out: first faded frame
  // Filled per block: index of the block's first frame in this stage's
  // buffer, and +1/-1 as the block's frames advance.
  uint64_t base = 0;
  int dir = 1;
};

// The chain as stages; false when it holds a processor of another kind.
bool Plan(const ProcessorChain& chain, uint64_t frames, uint32_t rate, std::vector<Stage>& stages,
          uint64_t& outFrames) {
  for (const auto& p : chain.processors) {
    Stage s{};
    s.inFrames = frames;
    if (const auto* trim = dynamic_cast<const TrimProcessor*>(p.get())) {
      uint64_t start = 0, end = 0;
      if (frames == 0 || !trim->Span(frames, rate, start, end)) continue;
      s.kind = Stage::kTrim;
      s.start = start;
      frames = end - start;
    } else if (const auto* gain = dynamic_cast<const GainProcessor*>(p.get())) {
      s.kind = Stage::kGain;
      s.factor = gain->Factor();
    } else if (const auto* in = dynamic_cast<const FadeInProcessor*>(p.get())) {
      s.kind = Stage::kFadeIn;
      s.n = in->Frames(frames, rate);
      if (s.n == 0) continue;
    } else if (const auto* out = dynamic_cast<const FadeOutProcessor*>(p.get())) {
      s.kind = Stage::kFadeOut;
      s.n = out->Frames(frames, rate);
      s.first = frames - s.n;
      if (s.n == 0) continue;
    } else if (dynamic_cast<const ReverseProcessor*>(p.get())) {
      if (frames < 2) continue;
      s.kind = Stage::kReverse;
    } else {
      return false;
    }
    stages.push_back(s);
  }
  outFrames = frames;
  return true;
}

// Multiplies frame j of the block (index base + dir * j in the stage's
// buffer) by gain(index), for the frames whose index lies in [lo, hi).
template <typename Gain>
void ScaleRange(float* block, uint64_t nb, size_t ch, uint64_t base, int dir, uint64_t lo, uint64_t hi, Gain gain) {
  uint64_t j0 = 0, j1 = 0;  // block frames [j0, j1) fall in [lo, hi)
  if (dir > 0) {
    if (base >= hi || base + nb <= lo) return;
    j0 = base >= lo ? 0 : lo - base;
    j1 = std::min<uint64_t>(nb, hi - base);
  } else {
    // Index base - j for j in [0, nb): from base down to base - nb + 1.
    if (base < lo) return;
    j0 = base >= hi ? base - hi + 1 : 0;
    j1 = std::min<uint64_t>(nb, base - lo + 1);
  }
  for (uint64_t j = j0; j < j1; ++j) {
    const uint64_t index = dir > 0 ? base + j : base - j;
    const float g = gain(index);
    float* f = block + j * ch;
    for (size_t c = 0; c < ch; ++c) f[c] *= g;
  }
}

// Copies the block's nb frames from the source, whose frame for block frame j
// is base + dir * j, multiplying each sample by `factor` when `scale`.
void CopyFrames(const float* src, uint64_t base, int dir, uint64_t nb, size_t ch, float factor, bool scale,
                float* block) {
  if (dir > 0) {
    const float* from = src + base * ch;
    const uint64_t n = nb * ch;
    if (scale) {
      for (uint64_t i = 0; i < n; ++i) block[i] = from[i] * factor;
    } else {
      std::memcpy(block, from, n * sizeof(float));
    }
    return;
  }
  uint64_t j = 0;
  if (ch == 2) {
#if defined(__SSE2__)
    // Two frames a register: the pair is read from below and its frames swap.
    const __m128 f = _mm_set1_ps(scale ? factor : 1.0f);
    for (; j + 2 <= nb; j += 2) {
      __m128 v = _mm_loadu_ps(src + 2 * (base - j - 1));
      v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
      if (scale) v = _mm_mul_ps(v, f);
      _mm_storeu_ps(block + 2 * j, v);
    }
#endif
  }
  for (; j < nb; ++j) {
    const float* from = src + (base - j) * ch;
    float* to = block + j * ch;
    for (size_t c = 0; c < ch; ++c) to[c] = scale ? from[c] * factor : from[c];
  }
}

}  // namespace

void RenderChain(const AudioBuffer& source, const ProcessorChain& chain, AudioBuffer& out,
                 const RenderProgress& progress) {
  out.channels = source.channels;
  out.sampleRate = source.sampleRate;
  const size_t ch = source.channels;
  const uint64_t frames = source.FrameCount();
  std::vector<Stage> stages;
  uint64_t outFrames = 0;
  if (&source == &out || ch == 0 || frames == 0 || !Plan(chain, frames, source.sampleRate, stages, outFrames)) {
    // Nothing to walk (or a processor this renderer does not know): the
    // plain way, copy then process.
    if (&source != &out) out.samples.assign(source.samples.begin(), source.samples.end());
    chain.Render(out);
    if (progress) progress(out.FrameCount());
    return;
  }

  const size_t count = outFrames * ch;
  if (out.samples.capacity() < count) {
    std::vector<float>().swap(out.samples);
    out.samples.reserve(count);
    AdviseHugePages(out.samples.data(), count * sizeof(float));
  }
  // Only growth is zero-filled; a buffer rendered into before is reused as is.
  out.samples.resize(count);

  // The first multiplication of every sample, when it is a gain, is made as
  // the block is copied in.
  const Stage* fusedGain = nullptr;
  for (const Stage& s : stages) {
    if (s.kind == Stage::kTrim || s.kind == Stage::kReverse) continue;
    if (s.kind == Stage::kGain) fusedGain = &s;
    break;
  }

  const float* src = source.samples.data();
  for (uint64_t o0 = 0; o0 < outFrames; o0 += kBlockFrames) {
    const uint64_t nb = std::min(kBlockFrames, outFrames - o0);
    float* block = out.samples.data() + o0 * ch;

    // Where the block's frames sit in each stage's buffer, last stage first.
    uint64_t base = o0;
    int dir = 1;
    for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
      if (it->kind == Stage::kTrim) {
        base += it->start;
      } else if (it->kind == Stage::kReverse) {
        base = it->inFrames - 1 - base;
        dir = -dir;
      }
      it->base = base;
      it->dir = dir;
    }

    CopyFrames(src, base, dir, nb, ch, fusedGain ? fusedGain->factor : 1.0f, fusedGain != nullptr, block);

    // The multiplications in chain order, as each processor would make them.
    for (const Stage& s : stages) {
      if (&s == fusedGain) continue;
      switch (s.kind) {
        case Stage::kGain: {
          const float factor = s.factor;
          for (uint64_t i = 0, e = nb * ch; i < e; ++i) block[i] *= factor;
          break;
        }
        case Stage::kFadeIn: {
          const float nf = static_cast<float>(s.n);
          ScaleRange(block, nb, ch, s.base, s.dir, 0, s.n,
                     [nf](uint64_t i) { return static_cast<float>(i) / nf; });
          break;
        }
        case Stage::kFadeOut: {
          const float nf = static_cast<float>(s.n);
          const uint64_t n = s.n, first = s.first;
          ScaleRange(block, nb, ch, s.base, s.dir, first, first + n,
                     [nf, n, first](uint64_t i) { return static_cast<float>(n - 1 - (i - first)) / nf; });
          break;
        }
        case Stage::kTrim:
        case Stage::kReverse:
          break;
      }
    }
    if (progress) progress(o0 + nb);
  }
}

}  // namespace sqdsp
