// The selected sound being edited: its waveform peaks, its processor chain
// with the stored and rendered audio, its parameter curves, the properties
// typed but not yet stored, and the loudness figures the properties line
// shows for it.
#pragma once

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"
#include "library/asset.h"
#include "library/waveform_cache.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sqed {

// What a parameter curve changes; the stored text names it.
enum class CurveTarget : int { Volume = 0, Pitch = 1 };

// One RTPC binding being edited (the selected asset's "rtpc" text).
struct RtpcUiBinding {
    char param[24] = {};
    CurveTarget target = CurveTarget::Volume;
    std::vector<std::pair<float, float>> points;
};

struct EditState {
    WaveformCache peaks;
    bool peaksValid = false;
    double peaksMs = 0.0;
    std::vector<RtpcUiBinding> rtpcUi;
    bool rtpcDirty = false;
    sqdsp::ProcessorChain chain;
    sqdsp::AudioBuffer original;  // 2 channels, 48000 Hz, no samples
    sqdsp::AudioBuffer rendered;
    WaveformCache renderedPeaks;
    bool originalLoaded = false;
    bool renderedValid = false;
    bool chainDirty = false;
    double renderMs = 0.0;
    // Asset whose bus, priority, loop start or state text was edited in
    // memory and not yet stored (-1 none); see EditorApp::FlushPendingEdits.
    int64_t propsPendingId = -1;
    // FindVariationHead's answer for one row (it is asked every frame):
    // the row's id and name and the listing's size it was found for.
    struct VariationHeadCache {
        int64_t memberId = -1;
        std::string memberName;
        size_t listed = 0;
        bool found = false;
        Asset head;
    } variationHeadCache;
    // Loudness and true peak of the selected sound's file as the properties
    // line shows them, measured once per selected asset (-1: none yet).
    int64_t shownLevelsId = -1;
    double shownLufs = -100.0;
    bool shownMomentary = false;
    double shownTruePeak = -200.0;
};

} // namespace sqed
