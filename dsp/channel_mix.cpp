/*
 * Builds a gain matrix that converts frames from one channel count to another, and applies it to
 * interleaved float samples. BuildMixMatrix chooses gains from the two counts and, when folding
 * onto one or two outputs, from each input's speaker position. That position comes from the given
 * map or from the container's default order. ApplyMix then forms each output sample as its row of
 * gains times the input frame, with shortcuts for equal counts, mono to stereo and stereo to mono.
 */
#include "dsp/channel_mix.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "dsp/audio_buffer.h"

namespace sqdsp {

namespace {

// -3 dB as an amplitude factor (1/√2), used for centre and surround inputs folded onto stereo.
constexpr float kMinus3dB = 0.70710678f;

// Positions in the conventional order for a channel count; counts of 8 and above start from the
// 7.1 list.
std::vector<int> DefaultPositions(uint32_t n, bool vorbis) {
  const int FL = SF_CHANNEL_MAP_FRONT_LEFT, FR = SF_CHANNEL_MAP_FRONT_RIGHT,
            FC = SF_CHANNEL_MAP_FRONT_CENTER, LFE = SF_CHANNEL_MAP_LFE,
            BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT,
            BC = SF_CHANNEL_MAP_REAR_CENTER, SL = SF_CHANNEL_MAP_SIDE_LEFT,
            SR = SF_CHANNEL_MAP_SIDE_RIGHT;
  std::vector<int> p;
  switch (n) {
    case 1: p = {SF_CHANNEL_MAP_MONO}; break;
    case 2: p = {FL, FR}; break;
    case 3: p = vorbis ? std::vector<int>{FL, FC, FR} : std::vector<int>{FL, FR, FC}; break;
    case 4: p = {FL, FR, BL, BR}; break;
    case 5: p = vorbis ? std::vector<int>{FL, FC, FR, BL, BR} : std::vector<int>{FL, FR, FC, BL, BR}; break;
    case 6:
      p = vorbis ? std::vector<int>{FL, FC, FR, BL, BR, LFE} : std::vector<int>{FL, FR, FC, LFE, BL, BR};
      break;
    case 7:
      p = vorbis ? std::vector<int>{FL, FC, FR, SL, SR, BC, LFE}
                 : std::vector<int>{FL, FR, FC, LFE, BC, SL, SR};
      break;
    default:
      p = vorbis ? std::vector<int>{FL, FC, FR, SL, SR, BL, BR, LFE}
                 : std::vector<int>{FL, FR, FC, LFE, BL, BR, SL, SR};
      break;
  }
  p.resize(n, SF_CHANNEL_MAP_INVALID);  // channels beyond 7.1 have no known position
  return p;
}

// Gains of one input position in the stereo mix.
void StereoGains(int pos, float& l, float& r) {
  switch (pos) {
    case SF_CHANNEL_MAP_MONO: l = r = 1.0f; break;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: l = 1.0f; r = 0.0f; break;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: l = 0.0f; r = 1.0f; break;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: l = r = kMinus3dB; break;
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: l = kMinus3dB; r = 0.0f; break;
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: l = 0.0f; r = kMinus3dB; break;
    case SF_CHANNEL_MAP_LFE: l = r = 0.0f; break;
    default: l = r = 0.5f; break;  // back/top centre, ambisonic, unknown
  }
}

}  // namespace

MixMatrix BuildMixMatrix(uint32_t inCh, uint32_t outCh, const std::vector<int>& positions, bool vorbis) {
  MixMatrix m;
  m.inChannels = inCh;
  m.outChannels = outCh;
  m.gains.assign(static_cast<size_t>(inCh) * outCh, 0.0f);
  if (inCh == 0 || outCh == 0) return m;
  auto g = [&](uint32_t o, uint32_t i) -> float& { return m.gains[static_cast<size_t>(o) * inCh + i]; };

  if (inCh == outCh) {
    for (uint32_t c = 0; c < inCh; ++c) g(c, c) = 1.0f;
  } else if (inCh == 1) {
    for (uint32_t o = 0; o < outCh; ++o) g(o, 0) = 1.0f;
  } else if (outCh <= 2) {
    // A map is used only when it names exactly one position per input; otherwise the container's
    // order is assumed.
    std::vector<int> pos = positions.size() == inCh ? positions : DefaultPositions(inCh, vorbis);
    for (uint32_t i = 0; i < inCh; ++i) {
      float l = 0, r = 0;
      StereoGains(pos[i], l, r);
      // For example, 5.1 in WAV order (FL FR FC LFE BL BR) to stereo gives the left row 1, 0,
      // 0.7071, 0, 0.7071, 0.
      if (outCh == 2) {
        g(0, i) = l;
        g(1, i) = r;
      } else {
        // Mono output averages the two sides: a centre input gets 0.5 × (0.7071 + 0.7071) =
        // 0.7071, and a front left gets 0.5.
        g(0, i) = 0.5f * (l + r);
      }
    }
  } else {
    // Channel c passes to c; extra inputs are dropped and extra outputs stay zero.
    for (uint32_t c = 0; c < std::min(inCh, outCh); ++c) g(c, c) = 1.0f;
  }
  return m;
}

void ApplyMix(const MixMatrix& m, const float* in, uint64_t frames, float* out) {
  const uint32_t ic = m.inChannels, oc = m.outChannels;
  if (ic == 0 || oc == 0) return;
  // Equal counts copy the samples unchanged without reading the gains, which BuildMixMatrix sets
  // to an identity here.
  if (ic == oc) {
    std::memcpy(out, in, frames * ic * sizeof(float));
    return;
  }
  // Duplicates each sample, matching the gains of 1 built for mono input.
  if (ic == 1 && oc == 2) {
    for (uint64_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    return;
  }
  if (ic == 2 && oc == 1) {
    const float gl = m.gains[0], gr = m.gains[1];
    for (uint64_t i = 0; i < frames; ++i) out[i] = gl * in[2 * i] + gr * in[2 * i + 1];
    return;
  }
  const float* g = m.gains.data();
  for (uint64_t f = 0; f < frames; ++f) {
    const float* x = in + f * ic;
    float* y = out + f * oc;
    for (uint32_t o = 0; o < oc; ++o) {
      const float* row = g + static_cast<size_t>(o) * ic;
      float acc = 0.0f;
      for (uint32_t i = 0; i < ic; ++i) acc += row[i] * x[i];
      y[o] = acc;
    }
  }
}

}  // namespace sqdsp
