// The waveform view's own state: what part of the sound it shows, the
// selection drawn on it and the drags in progress. Positions are fractions
// 0..1 of the length shown; the view spans [scroll, scroll + 1/zoom].
#pragma once

#include <cmath>

namespace sqed {

struct WaveformViewState {
    float zoom = 1.0f;
    float scroll = 0.0f;
    float selStart = -1.0f;  // -1: no selection
    float selEnd = -1.0f;
    bool selecting = false;         // a shift-drag is drawing the selection
    bool draggingPlayhead = false;  // the playhead is held by the mouse

    // The whole sound again, nothing selected: after a change of sound or
    // an edit that changed its length.
    void Reset() {
        zoom = 1.0f;
        scroll = 0.0f;
        selStart = selEnd = -1.0f;
    }
    // A selection wide enough to act on.
    bool HasSelection() const { return selStart >= 0.0f && selEnd >= 0.0f && std::fabs(selEnd - selStart) > 0.0005f; }
};

} // namespace sqed
