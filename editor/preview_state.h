// What the preview player was last started on, so that the waveform view
// knows whether the sound playing is the one it shows and where its playhead
// is. Every place that starts a preview goes through Start: a new preview
// never inherits the previous one's loop range or playhead.
#pragma once

#include <cstdint>

namespace sqed {

struct PreviewState {
    int64_t assetId = -1;    // -1: nothing with a row (a bank event, a sketch)
    bool processed = false;  // played from the rendered chain
    // The range the buffer loops, as fractions of the sound; -1: the whole
    // sound. The playing buffer starts at loopStart.
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    float playPos = -1.0f;  // playhead as a fraction; -1: none

    void Start(int64_t asset, bool fromChain, float loopFrom = -1.0f, float loopTo = -1.0f) {
        assetId = asset;
        processed = fromChain;
        loopStart = loopFrom;
        loopEnd = loopTo;
        playPos = -1.0f;
    }
    // The preview is of this asset as shown (rendered or stored).
    bool Of(int64_t asset, bool fromChain) const { return assetId == asset && processed == fromChain; }
};

} // namespace sqed
