/*
 * Tests BuildMidiSketch, which fills a MidiSketch from a MidiSketchSpec. The result holds a
 * five-track type-1 MIDI byte buffer, a note list with start and duration in beats, the track
 * programs, lengthSec and loopStartSec. Note tracks 0 to 3 map to MIDI channels 0, 1, 2 and 9 and
 * to file tracks 1 to 4; file track 0 holds the time signature and tempo. TrackBodies and Be32
 * walk the raw bytes, Fnv1a pins them, and NotesOf filters notes by track. The last test writes
 * several sketches to files and compares them against the JSON printed by an external Python
 * reader.
 */
#include "sketch/midi_sketch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace sqed {
namespace {

// The sketch every example below starts from: tempo 128, 4 bars, A, tense,
// loop with intro, arpeggio, seed 1.
MidiSketchSpec ExampleSpec() {
    MidiSketchSpec s;
    s.bpm = 128;
    s.bars = 4;
    s.key = 9;
    s.mood = 1;
    s.loop = true;
    s.intro = true;
    s.arp = true;
    s.seed = 1;
    return s;
}

// 32-bit FNV-1a: the offset basis is XORed with each byte and then multiplied by the FNV prime.
// Overflow wraps modulo 2^32.
uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

// Reads a big-endian 32-bit value. The caller must ensure that at + 3 is in range.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Byte ranges of the five track bodies.
std::vector<std::pair<size_t, size_t>> TrackBodies(const std::vector<uint8_t>& midi) {
    std::vector<std::pair<size_t, size_t>> out;
    // 14 is the header chunk size: a 4-byte tag, a 4-byte length and 6 bytes of data. Each
    // following chunk has an 8-byte tag-and-length header before its body, and chunk tags are not
    // checked.
    size_t at = 14;
    while (at + 8 <= midi.size()) {
        const uint32_t len = Be32(midi, at + 4);
        out.push_back({at + 8, at + 8 + len});
        at += 8 + len;
    }
    return out;
}

std::vector<SketchNote> NotesOf(const MidiSketch& s, int track) {
    std::vector<SketchNote> out;
    for (const SketchNote& n : s.notes) {
        if (n.track == track) out.push_back(n);
    }
    return out;
}

TEST(BuildMidiSketch, ExampleHasFiveTracksLengthAndLoopStart) {
    MidiSketch sketch;
    BuildMidiSketch(ExampleSpec(), sketch);
    ASSERT_GT(sketch.midi.size(), 200u);
    EXPECT_EQ(std::string(sketch.midi.begin(), sketch.midi.begin() + 4), "MThd");
    // Bytes 10 and 11 of the header hold the big-endian track count.
    EXPECT_EQ(sketch.midi[10], 0);
    EXPECT_EQ(sketch.midi[11], 5);
    // There are 4 bars plus 1 intro bar, times 4 beats, which is 20 beats. At 60/128 = 0.46875 s
    // per beat that gives 9.375 s, and the intro's 4 beats end at 1.875 s.
    EXPECT_NEAR(sketch.lengthSec, 9.375, 1e-9);
    EXPECT_NEAR(sketch.loopStartSec, 1.875, 1e-9);
    EXPECT_EQ(TrackBodies(sketch.midi).size(), 5u);
    EXPECT_EQ(sketch.programs[0], 48);
    EXPECT_EQ(sketch.programs[1], 38);
    EXPECT_EQ(sketch.programs[2], 45);
    EXPECT_EQ(sketch.programs[3], 0);
    // Pinned bytes: a change of any table, draw or ordering shows here.
    EXPECT_EQ(sketch.midi.size(), 1594u);
    // The hash is pinned, so any change to the generated bytes fails this check.
    EXPECT_EQ(Fnv1a(sketch.midi), 3712681966u);
}

TEST(BuildMidiSketch, VoiceLeadingApproachChordsAndBassFollowTheProgression) {
    MidiSketch sketch;
    BuildMidiSketch(ExampleSpec(), sketch);
    // Intro: held bass on the tonic and a tom fill of eight eighths.
    const auto bass = NotesOf(sketch, 1);
    // The bass's first note is the intro: pitch 45, held for the whole first bar of 4 beats.
    EXPECT_EQ(bass[0].pitch, 45);
    EXPECT_EQ(bass[0].velocity, 72);
    EXPECT_DOUBLE_EQ(bass[0].duration, 4.0);
    const auto drums = NotesOf(sketch, 3);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(drums[i].pitch, i % 2 ? 47 : 45);
        // The tom fill alternates pitches 45 and 47 while velocity rises 56, 61, 66 … up to 91 on
        // the eighth note.
        EXPECT_EQ(drums[i].velocity, 56 + 5 * i);
        EXPECT_DOUBLE_EQ(drums[i].start, 0.5 * i);
    }
    // Broken eighths: bar 0 alternates the lowest and highest note of A minor
    // in first inversion (60 64 69); bar 1 (F major, 65 69 72) turns to the
    // approach chord D major voiced 66 69 74 in its second half.
    const auto chords = NotesOf(sketch, 0);
    const int expected[16] = {60, 69, 60, 69, 60, 69, 60, 69, 65, 72, 65, 72, 66, 74, 66, 74};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(chords[i].pitch, expected[i]) << i;
        // Chords begin after the intro bar, at beat 4, one every half beat. Each lasts 0.45 beats,
        // just short of the next.
        EXPECT_DOUBLE_EQ(chords[i].start, 4.0 + 0.5 * i) << i;
        EXPECT_DOUBLE_EQ(chords[i].duration, 0.45);
    }
    // Driving eighths of the bass: root 45 in bar 0 (B+10 on the seventh
    // eighth), and 41 (53 lowered an octave) in bar 1.
    EXPECT_EQ(bass[1].pitch, 45);
    // 55 is 45 + 10.
    EXPECT_EQ(bass[7].pitch, 55);
    EXPECT_EQ(bass[9].pitch, 41);
}

TEST(BuildMidiSketch, SameSpecSameBytesOtherSeedOtherBytes) {
    MidiSketch a, b, c;
    BuildMidiSketch(ExampleSpec(), a);
    BuildMidiSketch(ExampleSpec(), b);
    EXPECT_EQ(a.midi, b.midi);
    MidiSketchSpec other = ExampleSpec();
    other.seed = 2;
    BuildMidiSketch(other, c);
    EXPECT_NE(a.midi, c.midi);
    // The builder clears what a previous build left.
    BuildMidiSketch(ExampleSpec(), c);
    // Rebuilding into c, which already holds the seed-2 sketch, must give exactly the seed-1 bytes
    // and note count.
    EXPECT_EQ(a.midi, c.midi);
    EXPECT_EQ(a.notes.size(), c.notes.size());
}

TEST(BuildMidiSketch, ASeedWhoseStateWorksOutToZeroStillVaries) {
    // 1952021129 x 0x9E3779B1 equals 0x9E3779B9 in 32 bits.
    MidiSketchSpec spec;
    spec.mood = 2;  // chord style 1: every chord note of beat 1 has base 58
    spec.bars = 8;
    spec.seed = 1952021129u;
    MidiSketch sketch;
    BuildMidiSketch(spec, sketch);
    std::set<int> velocities;
    for (const SketchNote& n : NotesOf(sketch, 0)) velocities.insert(n.velocity);
    // Only the chord track is read here, and more than five distinct velocities show that the draw
    // still varies.
    EXPECT_GT(velocities.size(), 5u);
}

TEST(BuildMidiSketch, NormalisedInputsAndEdgeForms) {
    struct Case {
        const char* what;
        int beatsPerBar, bpm, bars;
        bool loop, intro, arp;
        int timeSigNumerator;
        uint32_t usPerBeat;
    } cases[] = {
        {"beats 1 as 2", 1, 120, 2, false, false, true, 2, 500000},
        {"beats 9 as 7", 9, 120, 2, false, false, true, 7, 500000},
        {"bpm 10 as 20", 4, 10, 2, false, false, true, 4, 3000000},
        {"bpm 999 as 300", 4, 999, 2, false, false, true, 4, 200000},
        {"bars 0 as 1", 4, 120, 0, false, false, true, 4, 500000},
    };
    for (const Case& c : cases) {
        MidiSketchSpec spec;
        spec.beatsPerBar = c.beatsPerBar;
        spec.bpm = c.bpm;
        spec.bars = c.bars;
        MidiSketch s;
        BuildMidiSketch(spec, s);
        const auto tracks = TrackBodies(s.midi);
        // Each case checks the clamped value in the file: beats per bar within 2 to 7, tempo
        // within 20 to 300 bpm, and at least one bar.
        ASSERT_EQ(tracks.size(), 5u) << c.what;
        const size_t t0 = tracks[0].first;
        // File track 0 opens with a delta of 0 and the time-signature meta event FF 58, whose
        // numerator is at offset 4. That event takes 8 bytes, so the tempo event FF 51 03 follows
        // with its 3 data bytes at offsets 12 to 14.
        EXPECT_EQ(s.midi[t0 + 1], 0xFF) << c.what;
        EXPECT_EQ(s.midi[t0 + 2], 0x58) << c.what;
        EXPECT_EQ(s.midi[t0 + 4], c.timeSigNumerator) << c.what;
        const uint32_t us = (s.midi[t0 + 12] << 16) | (s.midi[t0 + 13] << 8) | s.midi[t0 + 14];
        // The value is 60,000,000 divided by the clamped bpm. For example, 20 bpm gives 3,000,000
        // and 300 bpm gives 200,000.
        EXPECT_EQ(us, c.usPerBeat) << c.what;
    }
}

TEST(BuildMidiSketch, OneBarOneShotIsAllCadence) {
    MidiSketchSpec spec;
    spec.bars = 1;
    spec.key = 2;
    spec.mood = 3;  // sad: minor tonic
    MidiSketch s;
    BuildMidiSketch(spec, s);
    const auto chords = NotesOf(s, 0);
    // A one-bar sketch without a loop is a single three-note chord held for the full bar.
    ASSERT_EQ(chords.size(), 3u);
    std::set<int> pcs;
    for (const auto& n : chords) {
        pcs.insert(n.pitch % 12);
        EXPECT_DOUBLE_EQ(n.duration, 4.0);
        EXPECT_GE(n.velocity, 88);
    }
    EXPECT_EQ(pcs, (std::set<int>{2, 5, 9}));  // D minor
    const auto bass = NotesOf(s, 1);
    ASSERT_EQ(bass.size(), 1u);
    EXPECT_EQ(bass[0].pitch, 38);
    const auto arp = NotesOf(s, 2);
    ASSERT_EQ(arp.size(), 1u);
    // The single arpeggio note sits an octave above the first chord note.
    EXPECT_EQ(arp[0].pitch, chords[0].pitch + 12);
    EXPECT_EQ(arp[0].velocity, 72);
    int crashes = 0, kicks104 = 0;
    for (const auto& n : NotesOf(s, 3)) {
        crashes += n.pitch == 49 && n.velocity == 104;
        kicks104 += n.pitch == 36 && n.velocity == 104;
    }
    EXPECT_EQ(crashes, 2);
    EXPECT_EQ(kicks104, 1);
}

TEST(BuildMidiSketch, WithoutArpeggioTheLeadTrackIsEmpty) {
    MidiSketchSpec spec = ExampleSpec();
    spec.arp = false;
    MidiSketch s;
    BuildMidiSketch(spec, s);
    const auto tracks = TrackBodies(s.midi);
    // tracks[3] is file track 3, the arpeggio track on channel 2.
    const std::vector<uint8_t> body(s.midi.begin() + tracks[3].first, s.midi.begin() + tracks[3].second);
    // program change, the end text at tick 20 x 480 = 9600, end of track
    const std::vector<uint8_t> expected = {0x00, 0xC2, 45, 0xCB, 0x00, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(body, expected);
}

TEST(BuildMidiSketch, LongFormSwitchesAtHalfWithCrashAndHigherArpeggio) {
    MidiSketchSpec spec;
    spec.bars = 8;
    spec.mood = 5;  // upbeat: progression B starts on F major
    spec.loop = true;
    MidiSketch s;
    BuildMidiSketch(spec, s);
    std::vector<double> crashes;
    for (const auto& n : NotesOf(s, 3)) {
        if (n.pitch == 49) crashes.push_back(n.start);
    }
    // 8 bars of 4 beats split at beat 16, so crashes fall only at the start and at the midpoint.
    EXPECT_EQ(crashes, (std::vector<double>{0.0, 16.0}));
    int openHats = 0;
    for (const auto& n : NotesOf(s, 3)) openHats += n.pitch == 46 && n.start >= 16.0;
    EXPECT_EQ(openHats, 16);  // style 4: the off-beat hat opens in the second half
    // Arpeggio (off-beats) an octave higher from bar 4 on.
    const auto arp = NotesOf(s, 2);
    int lowFirst = 127, lowSecond = 127;
    // Tracks the lowest arpeggio pitch separately for each half.
    for (const auto& n : arp) (n.start < 16.0 ? lowFirst : lowSecond) = std::min(n.start < 16.0 ? lowFirst : lowSecond, n.pitch);
    EXPECT_GE(lowSecond, lowFirst + 5);
    // A looping sketch has no cadence: the last bar has its fill, not a crash.
    bool lastBarFill = false;
    // The last bar starts at beat 28. Toms 45 or 47 from beat 31, or a snare after beat 31, mark
    // the fill.
    for (const auto& n : NotesOf(s, 3)) lastBarFill |= n.start >= 31.0 && (n.pitch == 45 || n.pitch == 47 || (n.pitch == 38 && n.start > 31.0));
    EXPECT_TRUE(lastBarFill);
}

TEST(BuildMidiSketch, LoopMarkerAtTheIntroEnd) {
    for (bool intro : {false, true}) {
        MidiSketchSpec spec = ExampleSpec();
        spec.intro = intro;
        MidiSketch s;
        BuildMidiSketch(spec, s);
        const std::string bytes(s.midi.begin(), s.midi.end());
        // The marker is meta type 06 with length 0x0A followed by its text.
        const size_t at = bytes.find("\xFF\x06\x0ALOOP_START");
        ASSERT_NE(at, std::string::npos);
        // delta before the marker: 0, or 4 x 480 = 1920 = 0x8F 0x00
        if (intro) {
            EXPECT_EQ(bytes.substr(at - 2, 2), std::string("\x8F\x00", 2));
            EXPECT_NEAR(s.loopStartSec, 1.875, 1e-9);
        } else {
            EXPECT_EQ(bytes[at - 1], '\0');
            EXPECT_EQ(s.loopStartSec, 0.0);
        }
    }
}

// Every sketch of a table, read back by an independent reader (mido).
TEST(BuildMidiSketch, IndependentReaderSeesTheIntendedNotesTempoAndMarkers) {
    std::vector<MidiSketchSpec> specs;
    // Six specs vary mood, key, tempo, length, beats per bar, loop, intro, arpeggio and seed at
    // once.
    for (int mood = 0; mood < 6; ++mood) {
        MidiSketchSpec s;
        s.mood = mood;
        s.key = mood * 5;
        s.bpm = 70 + 20 * mood;
        s.bars = mood % 2 ? 9 : 4;
        s.beatsPerBar = 3 + mood % 3;
        s.loop = mood % 2 == 1;
        s.intro = mood == 3;
        s.arp = mood != 4;
        s.seed = 100 + mood;
        specs.push_back(s);
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sq_sketch_mido";
    std::filesystem::create_directories(dir);
    std::string args;
    std::vector<MidiSketch> sketches(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        BuildMidiSketch(specs[i], sketches[i]);
        const auto path = dir / ("s" + std::to_string(i) + ".mid");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(sketches[i].midi.data()),
                                                    static_cast<std::streamsize>(sketches[i].midi.size()));
        args += " " + path.string();
    }
    // SQ_SYSTEM_PYTHON and SQ_SOURCE_DIR are string literals, joined with the script path at
    // compile time.
    const std::string cmd = SQ_SYSTEM_PYTHON " " SQ_SOURCE_DIR "/tests/sketch/read_midi.py" + args;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    // A non-zero exit status fails the test and prints what the reader wrote.
    ASSERT_EQ(pclose(pipe), 0) << text;
    // Parsing without exceptions makes bad output a non-array value, which the next assertion
    // catches.
    const auto all = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        const auto& info = all[i];
        const MidiSketchSpec& spec = specs[i];
        const MidiSketch& s = sketches[i];
        const int h = spec.beatsPerBar;
        // For example, mood 3 has 3 beats, 9 bars, a loop and an intro: 3 × 10 × 480 = 14400
        // ticks.
        const int endTick = h * (spec.bars + (spec.loop && spec.intro ? 1 : 0)) * 480;
        EXPECT_EQ(info["type"], 1);
        EXPECT_EQ(info["ticks"], 480);
        EXPECT_EQ(info["tracks"], 5);
        // The tempo is whole microseconds per beat. For example, 70 bpm gives 857142.
        EXPECT_EQ(info["tempo"], 60000000 / spec.bpm) << i;
        EXPECT_EQ(info["timesig"][0], h);
        EXPECT_EQ(info["timesig"][1], 4);
        if (spec.loop) {
            ASSERT_EQ(info["markers"].size(), 1u);
            EXPECT_EQ(info["markers"][0][0], spec.intro ? h * 480 : 0);
            EXPECT_EQ(info["markers"][0][1], "LOOP_START");
        } else {
            EXPECT_TRUE(info["markers"].empty());
        }
        const int channels[4] = {0, 1, 2, 9};
        for (int t = 0; t < 4; ++t) {
            // Program entries are indexed by file track, so note track t is entry t + 1.
            EXPECT_EQ(info["programs"][t + 1][0], channels[t]);
            EXPECT_EQ(info["programs"][t + 1][1], s.programs[t]);
        }
        for (int t = 0; t < 5; ++t) EXPECT_EQ(info["ends"][t], endTick) << i << " track " << t;
        std::vector<std::array<int, 5>> expected;
        for (const SketchNote& note : s.notes) {
            const int on = static_cast<int>(std::floor(note.start * 480 + 0.5));
            // Beat times become ticks rounded half up, and note-offs past the end are clipped to
            // endTick.
            const int off = std::min(endTick, static_cast<int>(std::floor((note.start + note.duration) * 480 + 0.5)));
            expected.push_back({channels[note.track], note.pitch, note.velocity, on, off});
        }
        // The reader's notes are compared as sorted tuples of channel, pitch, velocity, on tick
        // and off tick.
        std::sort(expected.begin(), expected.end());
        std::vector<std::array<int, 5>> got;
        for (const auto& nn : info["notes"]) got.push_back({nn[0], nn[1], nn[2], nn[3], nn[4]});
        EXPECT_EQ(got, expected) << "sketch " << i;
        if (!spec.arp) {
            for (const auto& g : got) EXPECT_NE(g[0], 2);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sqed
