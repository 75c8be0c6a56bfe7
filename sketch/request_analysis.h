// Request text analysis: turns the free text of a game's music request
// (name, description, note, wished length) into the parameters of a short
// sketch. Pure functions: the same request always gives the same plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqed {

// Parameters of one sketch (members in this order).
struct MidiSketchSpec {
    int32_t bpm = 120;        // quarter-note beats per minute
    int32_t bars = 4;         // bars of the main part
    int32_t beatsPerBar = 4;  // the builder clamps it to 2..7
    int32_t key = 0;          // tonic pitch class, 0 = C ... 11 = B
    int32_t mood = 0;         // mood index 0..5
    bool loop = false;        // no final cadence; a loop-start marker is written
    bool intro = false;       // one-bar intro before the loop (with loop only)
    bool arp = true;          // arpeggio / lead layer
    uint32_t seed = 1;        // the take
};

struct TempoCandidate {
    uint32_t bpm = 0;
    int32_t bars = 0;
    double seconds = 0.0;  // exact length of `bars` bars at `bpm`
};

struct MusicHints {
    int32_t key = -1;  // pitch class 0..11, -1 when none
    bool minor = false;
    bool hasKey = false;
    int32_t bpm = -1;  // -1 when none
};

struct SketchPlan {
    double seconds = 0.0;  // target length
    std::string name;      // file-name stem
};

// Request texts are outside input: lengths are held to this range so that a
// length of "99999秒" cannot plan thousands of bars.
constexpr double kMaxSketchSeconds = 300.0;
constexpr double kMaxParsedSeconds = 1.0e6;

int MoodCount();
// The localisation key of a mood ("MOOD_CALM" ...); the index is clamped to 0..5.
const char* MoodKey(int mood);
bool MoodIsMinor(int mood);

// The first number of the text in seconds ("ms" or "ミリ" after it divides by
// 1000); -1 when the text holds no digit. Otherwise finite, within
// 0..kMaxParsedSeconds; never throws.
double ParseSecondsFromText(const std::string& text);
// The mood of the first keyword found; 0 (calm) when none matches.
int InferMood(const std::string& text);
// Tempo and bar-count candidates for a length, best first; never empty.
std::vector<TempoCandidate> SuggestTempos(double seconds, int beatsPerBar);
// Key ("G / 92bpm", "Bm / 100bpm") and tempo ("...92bpm") found in text.
MusicHints ParseMusicHints(const std::string& text);
// Whether a request asks for music, from its name, its text (description
// and note) and its wished length: words of music (BGM, jingle, 曲, a key or
// tempo marking) decide for it; then words of sound effects, ambiences or
// voices (SE_, 効果音, 環境音, ambience ...) or a length under one second
// decide against it; anything else counts as music.
bool IsMusicRequest(const std::string& name, const std::string& text, const std::string& lengthText);
// A sheet entry that describes a state container (a "ステートコンテナ"
// without a length of its own), not a sound.
bool IsStateContainerRequest(const std::string& desc, const std::string& lengthText);
// Fills `spec` for a request and returns its target length and file stem.
SketchPlan PlanSketchForRequest(const std::string& prefix, const std::string& name,
                                const std::string& text, const std::string& lengthText, bool loop,
                                uint32_t id, MidiSketchSpec& spec, const std::string& siblingText,
                                bool hasSibling);

}  // namespace sqed
