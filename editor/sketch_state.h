// The music-sketch popup's state: the request it was opened for, the plan,
// the rendered audio and the instrument rack.
#pragma once

#include "project/game_project_scan.h"
#include "sketch/instrument_rack.h"
#include "sketch/midi_sketch.h"
#include "sketch/request_analysis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sqed {

// How the last sketch was rendered, as the popup names it.
enum class SketchRenderMode : int {
    Fallback = 0,        // the built-in tone generator
    RackBuiltIn = 1,     // the rack with its built-in instruments only
    RackInstrument = 2,  // the rack with an instrument the designer chose
};

struct SketchState {
    bool openRequest = false;  // open the popup on the next draw
    GameRequest request;
    MidiSketchSpec spec;
    uint32_t firstSeed = 1;  // the planned seed: take 1
    double seconds = 8.0;
    std::vector<TempoCandidate> tempoCandidates;
    int tempoIndex = 0;
    MidiSketch sketch;
    std::vector<float> audio;  // stereo interleaved, 48000 Hz
    bool rendered = false;     // audio matches spec
    SketchRenderMode renderMode = SketchRenderMode::Fallback;
    bool auRackTried = false;
    std::vector<AuPluginInfo> auPlugins;
    std::vector<std::string> auPresets[AuSketchRack::kSlots];
    int auPresetIndex[AuSketchRack::kSlots] = {-1, -1, -1, -1};
    std::string auSlotSaved[AuSketchRack::kSlots];
    AuSketchRack rack;
};

} // namespace sqed
