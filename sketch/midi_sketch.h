// MIDI sketch builder: a MidiSketchSpec becomes notes on four tracks (chords,
// bass, arpeggio/lead, drums) and a format-1 Standard MIDI File.
//
// File layout written (big-endian, 480 ticks per quarter, no running status):
//   "MThd" 6 | format 1 | 5 tracks | 480
//   "MTrk" conductor: time signature, tempo, ["LOOP_START" marker], end text, end
//   "MTrk" x4 note tracks on channels 0, 1, 2, 9: program, notes, end text, end
//
// The only randomness is a xorshift generator seeded by the spec's seed, so a
// spec always gives the same bytes on every machine.
#pragma once

#include "sketch/request_analysis.h"

#include <cstdint>
#include <vector>

namespace sqed {

struct SketchNote {
    int32_t track = 0;  // 0 chords, 1 bass, 2 arpeggio/lead, 3 drums
    int32_t pitch = 0;
    int32_t velocity = 1;   // 1..127
    double start = 0.0;     // beats from the start of the sketch
    double duration = 0.0;  // beats
};

struct MidiSketch {
    std::vector<SketchNote> notes;  // in generation order
    int32_t programs[4] = {0, 0, 0, 0};
    double lengthSec = 0.0;
    double loopStartSec = 0.0;
    std::vector<uint8_t> midi;
};

// Bar counts above this are held to it (a sketch is a short piece).
constexpr int32_t kMaxSketchBars = 1024;

void BuildMidiSketch(const MidiSketchSpec& spec, MidiSketch& out);

}  // namespace sqed
