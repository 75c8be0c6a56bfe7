/*
 * Tests for a MIDI sketch's event list and for its fallback stereo renderer. BuildSketchEvents
 * turns a sketch into frame-stamped program changes and note on/off pairs, cut to a total frame
 * count. RenderSketchFallback synthesises interleaved left/right floats. The tests compare its
 * output with reference formulas for tonal and drum voices after undoing the soft limiter with
 * Unlimit.
 */
#include "sketch/sketch_render.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sqed {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds a sketch holding a single note; the fields go in as track, pitch, velocity, start and
// duration, with start and duration in beats.
MidiSketch OneNote(int track, int pitch, int velocity, double start, double duration) {
    MidiSketch s;
    s.notes.push_back({track, pitch, velocity, start, duration});
    return s;
}

TEST(BuildSketchEvents, ProgramsThenNotesCutAtTheEnd) {
    MidiSketchSpec spec;
    spec.bpm = 120;  // half a second per beat
    MidiSketch s;
    s.programs[0] = 48;
    s.programs[1] = 38;
    s.programs[2] = 45;
    // At 24000 frames per beat the notes start at frames 0, 24000, 84000 and 96000; track 3 is the
    // drum track.
    s.notes = {{0, 60, 90, 0.0, 1.0}, {3, 36, 100, 1.0, 0.5}, {2, 72, 70, 3.5, 2.0}, {1, 40, 80, 4.0, 1.0}};
    struct Case {
        uint64_t total;
        size_t count;
    } cases[] = {{0, 4}, {48000, 4 + 2 * 2}, {96000, 4 + 2 * 3}, {1000000, 4 + 2 * 4}};
    for (const Case& c : cases) {
        const auto ev = BuildSketchEvents(s, spec, 48000, c.total);
        ASSERT_EQ(ev.size(), c.count) << c.total;
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(ev[slot].frame, 0u);
            EXPECT_EQ(ev[slot].slot, slot);
            // Slots 0 to 2 all send program changes on channel 0; only the drum slot uses channel
            // 9.
            EXPECT_EQ(ev[slot].status, slot == 3 ? 0xC9 : 0xC0);
            EXPECT_EQ(ev[slot].data1, s.programs[slot]);
        }
    }
    const auto ev = BuildSketchEvents(s, spec, 48000, 96000);
    // note 0: on at 0, off at 24000
    EXPECT_EQ(ev[4].status, 0x90);
    EXPECT_EQ(ev[5].frame, 24000u);
    EXPECT_EQ(ev[5].status, 0x80);
    // Note-offs carry release velocity 64.
    EXPECT_EQ(ev[5].data2, 64);
    // drum note on channel 9
    EXPECT_EQ(ev[6].status, 0x99);
    EXPECT_EQ(ev[6].frame, 24000u);
    EXPECT_EQ(ev[7].status, 0x89);
    EXPECT_EQ(ev[7].frame, 36000u);
    // the lead note ends past the end: off on the last frame
    EXPECT_EQ(ev[8].frame, 84000u);
    // The lead note would end at 84000 + 2 × 24000 = 132000, so its note-off is clamped to the
    // last frame, total − 1.
    EXPECT_EQ(ev[9].frame, 95999u);
    // a note starting exactly at the end (beat 4 = frame 96000) is dropped
}

TEST(RenderSketchFallback, NoNotesGivesAtLeastATenthOfASecondOfSilence) {
    MidiSketch s;
    MidiSketchSpec spec;
    for (double seconds : {0.0, -3.0, 0.05, 0.1, 0.5}) {
        std::vector<float> out;
        RenderSketchFallback(s, spec, seconds, 48000, out);
        // Interleaved stereo, so two floats per frame; for example, 0.05 s is raised to 0.1 s,
        // giving 4800 frames and 9600 floats.
        const size_t frames = static_cast<size_t>(std::floor(std::max(seconds, 0.1) * 48000));
        ASSERT_EQ(out.size(), 2 * frames) << seconds;
        for (float x : out) ASSERT_EQ(x, 0.0f);
    }
}

// Independent evaluation of a tonal voice, before the soft limiter.
double TonalReference(int track, int pitch, int velocity, double durationSec, double tau) {
    const double gains[3] = {0.085, 0.16, 0.075};
    // Pitch 69 is 440 Hz; the test's pitch 57 is an octave lower, 220 Hz, with the 2nd and 3rd
    // harmonics weighted 0.38 and 0.16.
    const double omega = 2 * kPi * 440 * std::pow(2.0, (pitch - 69) / 12.0);
    const double a = std::min(tau / 0.012, 1.0);
    const double e = tau <= durationSec ? 0.35 + 0.65 * std::exp(-1.8 * tau)
                                        : std::max(1 - (tau - durationSec) / 0.08, 0.0);
    const double w = std::sin(omega * tau) + 0.38 * std::sin(2 * omega * tau) + 0.16 * std::sin(3 * omega * tau);
    return w * gains[track] * velocity / 127.0 * a * e;
}

// Inverts the limiter y = x / (1 + 0.6|x|), whose output stays below 1/0.6 in magnitude.
double Unlimit(double y) { return y / (1 - 0.6 * std::fabs(y)); }

TEST(RenderSketchFallback, TonalVoicesMatchTheirFormulaAndPan) {
    MidiSketchSpec spec;
    spec.bpm = 60;
    struct Case {
        int track;
        double leftGain, rightGain;
    } cases[] = {{0, 1.0, 1.0}, {1, 1.0, 1.0}, {2, 0.7, 1.0}};
    for (const Case& c : cases) {
        const MidiSketch s = OneNote(c.track, 57, 100, 0.25, 1.0);
        std::vector<float> out;
        RenderSketchFallback(s, spec, 2.0, 48000, out);
        ASSERT_EQ(out.size(), 2u * 96000);
        // At 60 bpm a beat is one second, so the note starts at 0.25 s = frame 12000 and lasts
        // 48000 frames.
        const size_t f0 = 12000;
        for (size_t i = 0; i < 96000 - f0; i += 97) {
            const double ref = TonalReference(c.track, 57, 100, 1.0, i / 48000.0);
            ASSERT_NEAR(Unlimit(out[2 * (f0 + i)]), ref * c.leftGain, 1e-5) << c.track << " @" << i;
            ASSERT_NEAR(Unlimit(out[2 * (f0 + i) + 1]), ref * c.rightGain, 1e-5) << c.track << " @" << i;
        }
        // silent before the note and after its 80 ms release
        EXPECT_EQ(out[2 * (f0 - 1)], 0.0f);
        // The note ends at frame 60000 and its 80 ms release ends at 63840, before this frame at
        // 64000.
        EXPECT_EQ(out[2 * (f0 + 52000)], 0.0f);
    }
}

TEST(RenderSketchFallback, DrumVoicesByPitch) {
    MidiSketchSpec spec;
    auto render = [&](int pitch) {
        std::vector<float> out;
        RenderSketchFallback(OneNote(3, pitch, 127, 0.0, 0.5), spec, 1.5, 48000, out);
        return out;
    };
    auto tom = [](double f, double tau) {
        // The tom's frequency starts at f and glides toward 0.7 f while decaying.
        return std::sin(2 * kPi * f * (0.7 + 0.3 * std::exp(-18 * tau)) * tau) * std::exp(-12 * tau) * 0.4;
    };
    auto kick = [](double tau) {
        return std::sin(2 * kPi * (45 + 120 * std::exp(-28 * tau)) * tau) * std::exp(-16 * tau) * 0.5;
    };
    const auto p46 = render(46), p45 = render(45), p47 = render(47), p36 = render(36);
    EXPECT_EQ(p46, p45);  // the open hi-hat sounds as the 105 Hz tom
    for (size_t i = 0; i < 10560; i += 31) {
        const double tau = i / 48000.0;
        ASSERT_NEAR(Unlimit(p46[2 * i]), tom(105, tau), 1e-5);
        ASSERT_NEAR(Unlimit(p47[2 * i]), tom(150, tau), 1e-5);
        if (i < 8640) {
            ASSERT_NEAR(Unlimit(p36[2 * i]), kick(tau), 1e-5);
        }
        // The kick is centred, so both channels are equal.
        ASSERT_EQ(p36[2 * i], p36[2 * i + 1]);
    }
    // lengths: tom 0.22 s, kick 0.18 s, closed hat 0.05 s, crash 1 s
    struct Len {
        int pitch;
        size_t frames;
    } lengths[] = {{45, 10560}, {36, 8640}, {42, 2400}, {38, 7680}, {49, 48000}};
    for (const Len& l : lengths) {
        const auto out = render(l.pitch);
        EXPECT_EQ(out[2 * l.frames], 0.0f) << l.pitch;
        bool before = false;
        // The voice must still sound within 200 frames of its end, so the expected length is not
        // an early cutoff; the crash runs a full second although the note is half a beat.
        for (size_t i = l.frames - 200; i < l.frames; ++i) before |= out[2 * i] != 0.0f;
        EXPECT_TRUE(before) << l.pitch;
    }
    // noise is seeded by pitch: a snare is the same every time
    EXPECT_EQ(render(38), render(38));
}

TEST(RenderSketchFallback, ExampleSketchIsLoudAndLimited) {
    MidiSketchSpec spec;
    spec.bpm = 128;
    spec.key = 9;
    spec.mood = 1;
    spec.loop = spec.intro = true;
    MidiSketch s;
    BuildMidiSketch(spec, s);
    std::vector<float> out;
    RenderSketchFallback(s, spec, s.lengthSec, 48000, out);
    ASSERT_EQ(out.size(), 2u * static_cast<size_t>(std::floor(s.lengthSec * 48000)));
    float peak = 0;
    for (float x : out) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
    // Below 1/0.6, the bound the limiter can reach.
    EXPECT_LT(peak, 1.0f / 0.6f);
}

}  // namespace
}  // namespace sqed
