// MIDI sketch builder.
//
// [SECTION] tables: progressions, programs and styles per mood
// [SECTION] generator and voicing
// [SECTION] layers: chords, bass, arpeggio, drums, generated bar by bar
// [SECTION] Standard MIDI File writer
//
// Every jittered note takes one draw and every decision one draw, in the
// order the notes are generated; changing that order changes every take.
#include "sketch/midi_sketch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sqed {

namespace {

// ---- [SECTION] tables ----

struct Chord {
    // Added to key_ before voicing and bass placement, so key 2 with root 5 gives a chord on pitch
    // class 7.
    int root;     // semitones above the key
    // Row index into kTriads, which lists its rows in this same order.
    int quality;  // 0 major, 1 minor, 2 diminished, 3 suspended fourth
};

// One mood's material. progA plays in every bar of a short sketch and in the first half of a long
// one, and progB plays in the second half. The style fields choose the switch cases in the layer
// methods, and approach allows the passing chord on odd bars.
struct MoodMusic {
    Chord progA[4];
    Chord progB[4];
    // Written as the program change at tick 0 of tracks 0 to 2. Run sets the drum track's program
    // to 0.
    int programs[3];  // chords, bass, lead
    int drumStyle, chordStyle, bassStyle, arpStyle;
    bool approach;
};

// Semitones above the root, one row per Chord::quality: root, third and fifth, or root, fourth and
// fifth for the suspended row.
constexpr int kTriads[4][3] = {{0, 4, 7}, {0, 3, 7}, {0, 3, 6}, {0, 5, 7}};

constexpr MoodMusic kMoodMusic[6] = {
    {{{0, 0}, {5, 0}, {9, 1}, {7, 0}}, {{9, 1}, {5, 0}, {0, 0}, {7, 0}}, {88, 32, 73}, 1, 0, 0, 0, false},
    {{{0, 1}, {8, 0}, {10, 0}, {0, 1}}, {{0, 1}, {5, 1}, {8, 0}, {7, 0}}, {48, 38, 45}, 3, 2, 2, 2, true},
    {{{0, 0}, {10, 0}, {5, 0}, {0, 0}}, {{5, 0}, {7, 0}, {0, 0}, {10, 0}}, {61, 33, 56}, 2, 1, 1, 1, true},
    {{{0, 1}, {5, 1}, {8, 0}, {7, 0}}, {{8, 0}, {10, 0}, {0, 1}, {7, 0}}, {0, 32, 73}, 1, 0, 0, 1, false},
    {{{0, 1}, {1, 0}, {0, 1}, {10, 0}}, {{5, 1}, {1, 0}, {0, 1}, {10, 0}}, {89, 38, 11}, 1, 0, 0, 0, false},
    {{{0, 0}, {7, 0}, {9, 1}, {5, 0}}, {{5, 0}, {0, 0}, {7, 0}, {7, 0}}, {12, 33, 80}, 4, 1, 3, 3, true},
};

// Chord-tone order for the quarter-note arpeggio: bottom, middle, top, middle, repeating every
// four beats.
constexpr int kArpIndex[4] = {0, 1, 2, 1};
// MIDI channel per track. Track 3 is on channel 9, the General MIDI percussion channel, so its
// note numbers select kit pieces.
constexpr int kChannels[4] = {0, 1, 2, 9};
constexpr char kLoopMarker[] = "LOOP_START";
// MIDI division, so beat 0.5 is tick 240 and a 4/4 bar is 1920 ticks.
constexpr int kTicksPerBeat = 480;

// General MIDI percussion key numbers used by the drum layer.
enum Drum { kKick = 36, kSnare = 38, kHatClosed = 42, kTomLow = 45, kHatOpen = 46, kTomHigh = 47, kCrash = 49 };

// ---- [SECTION] generator and voicing ----

class Xorshift {
public:
    explicit Xorshift(uint32_t seed) {
        // Seed 0 maps to a fixed nonzero state. Other seeds are mixed by a multiply and an xor
        // before use.
        state_ = seed == 0 ? 8u : seed * 0x9E3779B1u ^ 0x9E3779B9u;
        // A seed that works out to state 0 would make every draw 0.
        if (state_ == 0) state_ = 8u;
        // Discards one output, so the first draw a layer sees is the second value of the sequence.
        Next();
    }
    // Xorshift with shifts 13, 17 and 5. A nonzero state stays nonzero, which is why the
    // constructor avoids state 0.
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Returns 0..12 and costs one draw. Callers add it to a base, so 72 + Jitter() gives
    // velocities 72..84.
    int Jitter() { return static_cast<int>(Next() % 13u); }

private:
    uint32_t state_;
};

struct Voicing {
    int n[3];
};

// Lists the triad over three octaves from root + 48, so each three-tone window c..c+2 is an
// inversion. It keeps windows whose tones lie within 50..81 and picks the cheapest one. For a C
// major first chord the tones are 48, 52, 55, 60, …; window 3 (60, 64, 67) has outer sum 127, cost
// 1, and wins.
Voicing VoiceLead(const Voicing& prev, bool hasPrev, int root, const int triad[3]) {
    int tones[11];
    for (int oct = 0; oct < 3; ++oct) {
        for (int t = 0; t < 3; ++t) tones[oct * 3 + t] = root + 48 + 12 * oct + triad[t];
    }
    // With these two extra tones, windows starting at c = 7 and c = 8 can read tones[c + 2] inside
    // the array.
    tones[9] = root + 84 + triad[0];
    tones[10] = root + 84 + triad[1];
    int best = -1;
    int bestCost = 0;
    for (int c = 0; c < 9; ++c) {
        // Bounds the bottom and top notes of the window. The middle tone always lies between them.
        if (tones[c] < 50 || tones[c + 2] > 81) continue;
        int cost = 0;
        if (hasPrev) {
            // Total movement of the three voices, matched by position (bottom to bottom, and so
            // on), from the previous voicing.
            for (int t = 0; t < 3; ++t) cost += std::abs(tones[c + t] - prev.n[t]);
        } else {
            // With no previous chord, prefers the window whose outer notes centre on 63.
            cost = std::abs(tones[c] + tones[c + 2] - 126);
        }
        // Strict less-than keeps the lowest window when costs tie.
        if (best < 0 || cost < bestCost) {
            best = c;
            bestCost = cost;
        }
    }
    // Reached only when no window fits 50..81. It falls back to root position from root + 60.
    if (best < 0) return {{root + 60 + triad[0], root + 60 + triad[1], root + 60 + triad[2]}};
    return {{tones[best], tones[best + 1], tones[best + 2]}};
}

void Note(MidiSketch& sketch, int track, int pitch, int velocity, double start, double duration) {
    // Start and duration are in beats. Velocity is clamped to 1..127 because bases plus jitter and
    // accents can pass 127.
    sketch.notes.push_back({track, pitch, std::clamp(velocity, 1, 127), start, duration});
}

// ---- [SECTION] layers ----

struct Bar {
    // Bar index within the body, not counting the intro.
    int u = 0;
    double f = 0.0;  // start beat
    // True only on the last bar of a non-looping sketch. The layers then play held tonic notes
    // instead of their styles.
    bool cadence = false;
    bool secondHalf = false;
    bool hasApproach = false;
    // v is the bar's voicing. a is the approach voicing, which is valid only when hasApproach is
    // set.
    Voicing v{}, a{};
    int bassRoot = 0, nextBass = 0;
};

class Builder {
public:
    // All spec fields are clamped here, so the layer methods can assume 2..7 beats per bar, a mood
    // index of 0..5 and a key of 0..11.
    Builder(const MidiSketchSpec& spec, MidiSketch& out)
        : out_(out), rng_(spec.seed) {
        h_ = std::clamp(spec.beatsPerBar, 2, 7);
        bars_ = std::clamp(spec.bars, 1, kMaxSketchBars);
        tempo_ = std::clamp(spec.bpm, 20, 300);
        mood_ = std::clamp(spec.mood, 0, 5);
        // Works for negative keys too: -1 gives 11.
        key_ = ((spec.key % 12) + 12) % 12;
        loop_ = spec.loop;
        // An intro bar is added only to looping sketches.
        intro_ = spec.loop && spec.intro;
        arp_ = spec.arp;
        longForm_ = bars_ >= 8;
        // First bar of the second half. For 9 bars, half_ is 4, and bars 4..8 use progB.
        half_ = bars_ / 2;
        m_ = &kMoodMusic[mood_];
    }

    void Run() {
        out_.notes.clear();
        out_.midi.clear();
        for (int t = 0; t < 3; ++t) out_.programs[t] = m_->programs[t];
        out_.programs[3] = 0;
        // Example: 8 bars of 4 with an intro make 36 beats, which is 18 s at 120 bpm.
        totalBeats_ = h_ * (bars_ + (intro_ ? 1 : 0));
        out_.lengthSec = totalBeats_ * 60.0 / tempo_;
        out_.loopStartSec = (intro_ ? h_ : 0) * 60.0 / tempo_;

        if (intro_) {
            // Intro bar: a low tonic held for the whole bar and low/high toms on every eighth,
            // rising by 5 in velocity from 56.
            Note(out_, 1, key_ + 36, 72, 0.0, h_);
            for (int i = 0; i < 2 * h_; ++i) Note(out_, 3, (i % 2) ? kTomHigh : kTomLow, 56 + 5 * i, 0.5 * i, 0.4);
        }
        Voicing prev{};
        bool hasPrev = false;
        for (int u = 0; u < bars_; ++u) {
            Bar b;
            b.u = u;
            b.f = static_cast<double>(h_) * (u + (intro_ ? 1 : 0));
            // Only a non-looping sketch ends on a resolved tonic chord, in minor when MoodIsMinor
            // says so for this mood.
            b.cadence = !loop_ && u == bars_ - 1;
            b.secondHalf = longForm_ && u >= half_;
            Chord chord = ChordOfBar(u);
            if (b.cadence) chord = {0, MoodIsMinor(mood_) ? 1 : 0};
            // The last bar looks ahead to bar 0's chord, so the loop seam also gets bass and chord
            // approaches.
            const int nextRoot = ChordOfBar(u == bars_ - 1 ? 0 : u + 1).root;
            b.v = VoiceLead(prev, hasPrev, key_ + chord.root, kTriads[chord.quality]);
            prev = b.v;
            hasPrev = true;
            // On odd bars only, and never on the cadence bar, the second half of the bar moves to
            // a major triad on the fifth above the next chord's root.
            b.hasApproach = m_->approach && !b.cadence && (u % 2) == 1;
            if (b.hasApproach) b.a = VoiceLead(b.v, true, ((nextRoot + 7) % 12) + key_, kTriads[0]);
            b.bassRoot = BassPitch(chord.root);
            b.nextBass = BassPitch(nextRoot);
            // The layers run in this fixed order and share rng_. Turning arp_ off therefore
            // changes the draws seen by DrumLayer.
            ChordLayer(b);
            BassLayer(b);
            if (arp_) ArpLayer(b);
            DrumLayer(b);
        }
    }

    int Beats() const { return totalBeats_; }
    int BeatsPerBar() const { return h_; }
    int Tempo() const { return tempo_; }
    bool Loop() const { return loop_; }
    bool Intro() const { return intro_; }

private:
    Chord ChordOfBar(int u) const {
        // The B progression restarts at its first chord at half_, whatever the bar count.
        if (longForm_ && u >= half_) return m_->progB[(u - half_) % 4];
        return m_->progA[u % 4];
    }
    int BassPitch(int root) const {
        int p = key_ + root + 36;
        // Keeps bass roots in 34..45. Key 0 with root 10 gives 46, which becomes 34.
        return p > 45 ? p - 12 : p;
    }
    // A pair "a/b" of the drum patterns: first-half and second-half base.
    static int Half(const Bar& b, int first, int second) { return b.secondHalf ? second : first; }

    void ChordLayer(const Bar& b) {
        const double f = b.f;
        const int h = h_;
        if (b.cadence) {
            for (int t = 0; t < 3; ++t) Note(out_, 0, b.v.n[t], 88 + rng_.Jitter(), f, h);
            return;
        }
        switch (m_->chordStyle) {
        case 0: {
            const double halfBar = h / 2.0;
            // h/2 is an even whole number only for h = 4.
            const bool evenWhole = (h % 2 == 0) && ((h / 2) % 2 == 0);
            for (int t = 0; t < 3; ++t) {
                Note(out_, 0, b.v.n[t], 72 + rng_.Jitter(), f, b.hasApproach ? halfBar : h);
                if (b.hasApproach) {
                    Note(out_, 0, b.a.n[t], rng_.Jitter() + (evenWhole ? 62 : 58), f + halfBar, halfBar);
                }
            }
            break;
        }
        case 1:
            for (int i = 0; i < h; ++i) {
                const Voicing& src = (b.hasApproach && i >= h / 2) ? b.a : b.v;
                // Downbeat 80, odd beats 58, other beats 62.
                const int base = i == 0 ? 80 : (i % 2 ? 58 : 62);
                for (int t = 0; t < 3; ++t) Note(out_, 0, src.n[t], base + rng_.Jitter(), f + i, 0.85);
            }
            break;
        default:
            for (int i = 0; i < 2 * h; ++i) {
                const Voicing& src = (b.hasApproach && i >= h) ? b.a : b.v;
                // Alternates the bottom and top voices in eighths.
                const int pitch = (i % 2 == 0) ? src.n[0] : src.n[2];
                int vel = rng_.Jitter() + ((i % 4 == 0) ? 70 : 52);
                if (i == 0) vel += 8;
                else if (i % 4 == 0) vel += 4;
                Note(out_, 0, pitch, vel, f + 0.5 * i, 0.45);
            }
            break;
        }
    }

    void BassLayer(const Bar& b) {
        const double f = b.f;
        const int h = h_;
        const int B = b.bassRoot;
        const int N = b.nextBass;
        // Drawn before the cadence check, so every bar uses this draw and later draws stay in
        // step.
        const uint32_t approachDraw = rng_.Next();
        // Leads into the next bass root, either from a semitone below or from a fifth away. The
        // fifth is placed above when N is below 35, to keep it near the bass range.
        const int P = (approachDraw & 1u) ? (N < 35 ? N + 7 : N - 5) : N - 1;
        if (b.cadence) {
            Note(out_, 1, B, 86 + rng_.Jitter(), f, h);
            return;
        }
        // Two bars in three get an approach note at the end.
        const bool approach = rng_.Next() % 3u != 0;
        switch (m_->bassStyle) {
        case 0:
            Note(out_, 1, B, 86 + rng_.Jitter(), f, approach ? h - 0.5 : h);
            if (approach) Note(out_, 1, P, 70, f + h - 0.5, 0.45);
            break;
        case 1: {
            static constexpr int kPattern[4] = {0, 0, 7, 0};
            Note(out_, 1, B, 88 + rng_.Jitter(), f, 0.9);
            for (int beat = 1; beat < h; ++beat) {
                // kPattern puts the fifth on beat 2 of each four-beat group; other beats repeat
                // the root.
                const int pitch = (approach && beat == h - 1) ? P : B + kPattern[beat % 4];
                Note(out_, 1, pitch, rng_.Jitter() + (beat % 2 ? 80 : 84), f + beat, 0.9);
            }
            break;
        }
        case 2:
            for (int x = 0; x < 2 * h; ++x) {
                // Ten semitones above the root on the seventh eighth of every eight.
                int pitch = (x % 8 == 6) ? B + 10 : B;
                if (approach && x == 2 * h - 1) pitch = P;
                int vel = rng_.Jitter() + (x % 2 ? 68 : 86);
                if (x == 0) vel += 8;
                else if (x % 4 == 0) vel += 4;
                Note(out_, 1, pitch, vel, f + 0.5 * x, 0.45);
            }
            break;
        default:
            Note(out_, 1, B, 94 + rng_.Jitter(), f, 0.45);
            for (int x = 1; x < 2 * h; x += 2) {
                const int pitch = (approach && x == 2 * h - 1) ? P : B;
                Note(out_, 1, pitch, 74 + rng_.Jitter(), f + 0.5 * x, 0.4);
            }
            break;
        }
    }

    void ArpLayer(const Bar& b) {
        const double f = b.f;
        const int h = h_;
        const int* v = b.v.n;
        if (b.cadence) {
            Note(out_, 2, v[0] + 12, 72, f, h);
            return;
        }
        // The arpeggio sits one octave above the chord voicing, or two in the second half.
        const int o = b.secondHalf ? 24 : 12;
        switch (m_->arpStyle) {
        case 0: {
            // Six-step pattern over 2h eighths. In 4/4 it runs steps 0..5 and then 0, 1.
            const int pattern[6] = {v[0], v[1], v[2], v[2] + 12, v[2], v[1]};
            for (int i = 0; i < 2 * h; ++i) {
                Note(out_, 2, o + pattern[i % 6], rng_.Jitter() + 44 + EighthAccent(i), f + 0.5 * i, 0.5);
            }
            break;
        }
        case 1:
            Note(out_, 2, o + v[0], 62 + rng_.Jitter(), f, 0.9);
            for (int i = 1; i < h; ++i) {
                Note(out_, 2, o + v[kArpIndex[i % 4]], (i % 2 ? 54 : 58) + rng_.Jitter(), f + i, 0.9);
            }
            break;
        case 2: {
            const int pattern[4] = {v[0], v[1], v[2], v[0] + 12};
            for (int i = 0; i < 2 * h; ++i) {
                Note(out_, 2, o + pattern[i % 4], rng_.Jitter() + 52 + EighthAccent(i), f + 0.5 * i, 0.42);
            }
            break;
        }
        default: {
            int n = 0;
            // Eighths on the offbeats only, cycling bottom, middle and top voices.
            for (int x = 1; x < 2 * h; x += 2, ++n) Note(out_, 2, o + v[n % 3], 54 + rng_.Jitter(), f + 0.5 * x, 0.4);
            break;
        }
        }
    }

    // +8 on the bar's first eighth, +4 on the eighths of the other even beats
    // (the first eighth takes only its own accent, as in the chord and bass lines).
    static int EighthAccent(int i) { return i == 0 ? 8 : (i % 4 == 0 ? 4 : 0); }

    void DrumLayer(const Bar& b) {
        const double f = b.f;
        const int h = h_;
        const int u = b.u;
        const int style = m_->drumStyle;
        // Fill bars: every fourth bar, the bar before the second half, and the loop's last bar.
        // Styles 0 and 1 and the cadence bar never fill.
        bool fill = (u % 4 == 3) || (longForm_ && u == half_ - 1) || (loop_ && u == bars_ - 1);
        if (b.cadence || style < 2) fill = false;
        const int last = h - 1;
        switch (style) {
        case 1:
            Note(out_, 3, kHatClosed, Half(b, 48, 54) + rng_.Jitter(), f, 0.5);
            Note(out_, 3, kKick, 84, f, 0.5);
            for (int beat = 1; beat < h; ++beat) {
                Note(out_, 3, kHatClosed, (beat % 2 ? Half(b, 40, 46) : Half(b, 44, 50)) + rng_.Jitter(), f + beat, 0.5);
                if (b.secondHalf && beat % 2) Note(out_, 3, kHatClosed, 40, f + beat + 0.5, 0.4);
            }
            break;
        case 2:
            Note(out_, 3, kHatClosed, Half(b, 60, 66) + rng_.Jitter(), f, 0.4);
            Note(out_, 3, kHatClosed, Half(b, 38, 44) + rng_.Jitter(), f + 0.5, 0.4);
            Note(out_, 3, kKick, 100, f, 0.5);
            for (int beat = 1; beat < h; ++beat) {
                Note(out_, 3, kHatClosed, (beat % 2 ? Half(b, 52, 58) : Half(b, 56, 62)) + rng_.Jitter(), f + beat, 0.4);
                Note(out_, 3, kHatClosed, Half(b, 38, 44) + rng_.Jitter(), f + beat + 0.5, 0.4);
                // In a fill bar the last beat's snare or kick is left out, and the fill below
                // plays there instead.
                if (fill && beat == last) continue;
                if (beat % 2) Note(out_, 3, kSnare, 96, f + beat, 0.5);
                else Note(out_, 3, kKick, 100, f + beat, 0.5);
            }
            break;
        case 3:
            Note(out_, 3, kHatClosed, Half(b, 66, 72) + rng_.Jitter(), f, 0.4);
            Note(out_, 3, kHatClosed, Half(b, 44, 50) + rng_.Jitter(), f + 0.5, 0.4);
            Note(out_, 3, kKick, 104, f, 0.5);
            Note(out_, 3, kKick, 88, f + 0.5, 0.4);
            for (int beat = 1; beat < h; ++beat) {
                Note(out_, 3, kHatClosed, (beat % 2 ? Half(b, 58, 64) : Half(b, 62, 68)) + rng_.Jitter(), f + beat, 0.4);
                const int offHat = (b.secondHalf && beat % 2) ? kHatOpen : kHatClosed;
                Note(out_, 3, offHat, Half(b, 44, 50) + rng_.Jitter(), f + beat + 0.5, 0.4);
                if (fill && beat == last) continue;
                if (beat % 2) {
                    Note(out_, 3, kSnare, 98, f + beat, 0.5);
                } else {
                    Note(out_, 3, kKick, 104, f + beat, 0.5);
                    Note(out_, 3, kKick, 88, f + beat + 0.5, 0.4);
                }
            }
            break;
        case 4:
            for (int beat = 0; beat < h; ++beat) {
                Note(out_, 3, kKick, 100, f + beat, 0.5);
                // In the second half the offbeat hat is open.
                Note(out_, 3, b.secondHalf ? kHatOpen : kHatClosed, Half(b, 50, 56) + rng_.Jitter(), f + beat + 0.5, 0.4);
                if (beat % 2 && !(fill && beat == last)) Note(out_, 3, kSnare, 88, f + beat, 0.5);
            }
            break;
        default:
            break;
        }
        if (fill) {
            const double t = f + h - 1;
            // One draw picks one of three fills on the bar's last beat. This draw happens only on
            // fill bars.
            switch (rng_.Next() % 3u) {
            case 1:
                Note(out_, 3, kTomHigh, 86, t, 0.25);
                Note(out_, 3, kTomHigh, 78, t + 0.25, 0.25);
                Note(out_, 3, kTomLow, 90, t + 0.5, 0.25);
                Note(out_, 3, kTomLow, 98, t + 0.75, 0.25);
                break;
            case 2:
                Note(out_, 3, kSnare, 92, t + 0.5, 0.25);
                Note(out_, 3, kTomLow, 96, t + 0.75, 0.25);
                break;
            default:
                for (int i = 0; i < 4; ++i) Note(out_, 3, kSnare, 70 + 9 * i, t + 0.25 * i, 0.2);
                break;
            }
        }
        // Crash on the first body bar and at the start of the second half.
        if (u == 0 || (longForm_ && u == half_)) Note(out_, 3, kCrash, b.cadence ? 104 : 94, f, 1.5);
        if (b.cadence) {
            Note(out_, 3, kKick, 104, f, 0.5);
            Note(out_, 3, kCrash, 104, f, 2.0);
        }
    }

    MidiSketch& out_;
    Xorshift rng_;
    const MoodMusic* m_ = nullptr;
    int h_ = 4, bars_ = 1, tempo_ = 120, mood_ = 0, key_ = 0, half_ = 0, totalBeats_ = 0;
    bool loop_ = false, intro_ = false, arp_ = true, longForm_ = false;
};

// ---- [SECTION] Standard MIDI File writer ----

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    // Big-endian, as Standard MIDI Files require.
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFFu);
}
// Seven bits per byte, most significant group first, with the top bit set on every byte but the
// last. For example, 480 is written as 0x83 0x60. A 32-bit value needs at most 5 bytes.
void PutVarLen(std::vector<uint8_t>& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    while (n > 0) b.push_back(tmp[--n]);
}

// Track body builder: events are written with deltas from the last tick.
class TrackWriter {
public:
    void Event(uint32_t tick, std::initializer_list<uint8_t> bytes) {
        // Deltas are unsigned, so ticks must arrive in non-decreasing order.
        PutVarLen(body_, tick - last_);
        last_ = tick;
        body_.insert(body_.end(), bytes.begin(), bytes.end());
    }
    void Raw(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        body_.insert(body_.end(), p, p + n);
    }
    // Ends the track at endTick with a zero-length text event and the end-of-track event. It then
    // prefixes the body with an MTrk chunk header and its byte length.
    void Close(uint32_t endTick, std::vector<uint8_t>& file) {
        Event(endTick, {0xFF, 0x01, 0x00});
        Event(endTick, {0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        Put32(file, static_cast<uint32_t>(body_.size()));
        file.insert(file.end(), body_.begin(), body_.end());
    }

private:
    std::vector<uint8_t> body_;
    uint32_t last_ = 0;
};

uint32_t BeatsToTick(double beats) {
    // Rounds half up to whole ticks, and negative beats go to tick 0.
    const double t = std::floor(beats * kTicksPerBeat + 0.5);
    return t <= 0.0 ? 0u : static_cast<uint32_t>(t);
}

void WriteMidi(const Builder& b, MidiSketch& out) {
    std::vector<uint8_t>& f = out.midi;
    f.insert(f.end(), {'M', 'T', 'h', 'd'});
    Put32(f, 6);
    // Format 1 with five tracks: the conductor track plus one per sketch track.
    Put16(f, 1);
    Put16(f, 5);
    Put16(f, kTicksPerBeat);
    const uint32_t endTick = static_cast<uint32_t>(b.Beats()) * kTicksPerBeat;

    TrackWriter conductor;
    // Time signature with numerator h and denominator 2^2, a quarter note, followed by 24 MIDI
    // clocks per click and 8 thirty-seconds per quarter.
    conductor.Event(0, {0xFF, 0x58, 0x04, static_cast<uint8_t>(b.BeatsPerBar()), 2, 24, 8});
    // Tempo in microseconds per beat as three bytes. At 120 bpm this is 500000.
    const uint32_t usPerBeat = 60000000u / static_cast<uint32_t>(b.Tempo());
    conductor.Event(0, {0xFF, 0x51, 0x03, static_cast<uint8_t>(usPerBeat >> 16),
                        static_cast<uint8_t>(usPerBeat >> 8), static_cast<uint8_t>(usPerBeat)});
    if (b.Loop()) {
        // The marker is placed at the first body bar, after the intro if there is one.
        conductor.Event(static_cast<uint32_t>(b.Intro() ? b.BeatsPerBar() : 0) * kTicksPerBeat,
                        {0xFF, 0x06, static_cast<uint8_t>(std::strlen(kLoopMarker))});
        conductor.Raw(kLoopMarker, std::strlen(kLoopMarker));
    }
    conductor.Close(endTick, f);

    struct Ev {
        uint32_t tick;
        bool on;
        const SketchNote* note;
    };
    for (int track = 0; track < 4; ++track) {
        const uint8_t ch = static_cast<uint8_t>(kChannels[track]);
        std::vector<Ev> events;
        for (const SketchNote& n : out.notes) {
            if (n.track != track) continue;
            // Notes are cut at endTick, so a note running past the end is turned off at the final
            // tick.
            events.push_back({std::min(BeatsToTick(n.start), endTick), true, &n});
            events.push_back({std::min(BeatsToTick(n.start + n.duration), endTick), false, &n});
        }
        std::stable_sort(events.begin(), events.end(), [](const Ev& x, const Ev& y) {
            if (x.tick != y.tick) return x.tick < y.tick;
            // At the same tick, note-offs come before note-ons, so a repeated pitch is released
            // before it strikes again.
            return !x.on && y.on;
        });
        TrackWriter w;
        // The track's program is set at tick 0, before any note.
        w.Event(0, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(out.programs[track] & 0x7F)});
        for (const Ev& e : events) {
            const uint8_t pitch = static_cast<uint8_t>(std::clamp(e.note->pitch, 0, 127));
            if (e.on) w.Event(e.tick, {static_cast<uint8_t>(0x90 | ch), pitch, static_cast<uint8_t>(e.note->velocity)});
            else w.Event(e.tick, {static_cast<uint8_t>(0x80 | ch), pitch, 64});
        }
        w.Close(endTick, f);
    }
}

}  // namespace

// Run must come first, because WriteMidi reads the notes and programs it fills and the builder's
// beat count, tempo and loop flags.
void BuildMidiSketch(const MidiSketchSpec& spec, MidiSketch& out) {
    Builder builder(spec, out);
    builder.Run();
    WriteMidi(builder, out);
}

}  // namespace sqed
