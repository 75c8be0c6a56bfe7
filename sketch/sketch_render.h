// Sketch rendering without instruments: the timed MIDI events the instrument
// rack plays, and the built-in fallback synthesiser used when no rack runs.
// Both produce interleaved stereo 32-bit float samples.
#pragma once

#include "sketch/midi_sketch.h"

#include <cstdint>
#include <vector>

namespace sqed {

// One timed MIDI 1.0 channel message for the instrument rack.
struct AuMidiEvent {
    uint64_t frame = 0;  // sample offset from the start
    int32_t slot = 0;    // rack slot = sketch track 0..3
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// Program changes for the four slots, then each note's on and off (drums on
// channel 9). Notes starting at or after totalFrames are dropped; offs past
// the end land on the last frame. Unsorted: the rack sorts.
std::vector<AuMidiEvent> BuildSketchEvents(const MidiSketch& sketch, const MidiSketchSpec& spec,
                                           uint32_t sampleRate, uint64_t totalFrames);

// Renders at least 0.1 s (at most ten minutes) of the sketch's notes with simple
// additive voices and synthetic drums, soft-limited.
void RenderSketchFallback(const MidiSketch& sketch, const MidiSketchSpec& spec, double seconds,
                          uint32_t sampleRate, std::vector<float>& out);

}  // namespace sqed
