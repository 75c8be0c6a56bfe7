// The self-test's music-sketch and instrument-rack checks: text analysis,
// the MIDI builder's determinism, the built-in synthesiser, and a real render
// through the instrument rack judged by its onsets.
#include "app/selftest_sketch.h"

#include "sketch/instrument_rack.h"
#include "sketch/midi_sketch.h"
#include "sketch/request_analysis.h"
#include "sketch/sketch_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace sqed {

namespace {

// One rate for both renders, so each 24,000-sample window in CountOnsets is half a second.
constexpr uint32_t kRate = 48000;

// Every field but the seed is fixed: the same seed must give identical MIDI bytes, and another
// seed must give different ones.
MidiSketchSpec ReferenceSpec(uint32_t seed) {
    MidiSketchSpec spec;
    spec.bpm = 128;
    spec.bars = 4;
    spec.beatsPerBar = 4;
    spec.key = 9;
    spec.mood = 1;
    spec.loop = true;
    spec.intro = true;
    spec.arp = true;
    spec.seed = seed;
    return spec;
}

bool TextChecks() {
    bool ok = true;
    // Each suggested tempo must yield a length within 50 ms of 7.5 s; an empty list passes.
    for (const TempoCandidate& t : SuggestTempos(7.5, 4)) ok = ok && std::fabs(t.seconds - 7.5) <= 0.05;
    const MusicHints major = ParseMusicHints("ステージ1 通常BGM。G / 92bpm");
    ok = ok && major.key == 7 && !major.minor && major.bpm == 92;
    const MusicHints minor = ParseMusicHints("ステージ1。Bm / 100bpm");
    ok = ok && minor.key == 11 && minor.minor && minor.bpm == 100;
    ok = ok && InferMood("ボス戦の緊迫したBGM") == 1 && InferMood("静かなメニュー画面") == 0;
    // Exact double comparisons: a millisecond range must give its first value in seconds.
    ok = ok && ParseSecondsFromText("300〜800ms") == 0.3 && ParseSecondsFromText("7.5秒前後") == 7.5;
    return ok;
}

// Windows of 24,000 samples whose loudness jumps against the one before.
int CountOnsets(const std::vector<float>& audio) {
    constexpr size_t kWindow = 24000;
    int onsets = 0;
    double previous = 0.0;
    // Trailing samples short of a full window are never measured.
    for (size_t at = 0; at + kWindow <= audio.size(); at += kWindow) {
        double sum = 0.0;
        for (size_t i = at; i < at + kWindow; ++i) sum += static_cast<double>(audio[i]) * audio[i];
        const double rms = std::sqrt(sum / kWindow);
        // After a window louder than 0.0005 RMS, an onset needs 1.8 times that level (0.01 then
        // 0.02 counts, since 0.02 > 0.018); after near silence, any window above 0.005 counts.
        if ((previous > 0.0005 && rms > 1.8 * previous) || (previous <= 0.0005 && rms > 0.005)) ++onsets;
        previous = rms;
    }
    return onsets;
}

}  // namespace

SelftestSketchResult RunSelftestSketchChecks() {
    SelftestSketchResult result;
    const MidiSketchSpec spec = ReferenceSpec(1);
    MidiSketch sketch;
    BuildMidiSketch(spec, sketch);
    const std::vector<uint8_t>& midi = sketch.midi;
    // Bytes 10–11 are the MIDI header's big-endian track count, 5. One bar at 128 bpm is 4 ×
    // 60/128 = 1.875 s, so 9.375 s is five bars and the loop starts after the first.
    bool ok = midi.size() > 200 && midi[0] == 'M' && midi[1] == 'T' && midi[10] == 0 && midi[11] == 5 &&
              std::fabs(sketch.lengthSec - 9.375) < 1e-9 && std::fabs(sketch.loopStartSec - 1.875) < 1e-9;

    std::vector<float> pcm;
    RenderSketchFallback(sketch, spec, sketch.lengthSec, kRate, pcm);
    float peak = 0.0f;
    for (float s : pcm) peak = std::max(peak, std::fabs(s));
    // The fallback output is stereo interleaved: 2 × floor(9.375 × 48000) = 900,000 samples.
    ok = ok && pcm.size() == 2 * static_cast<size_t>(std::floor(sketch.lengthSec * kRate)) && peak > 0.05f;

    MidiSketch again;
    BuildMidiSketch(spec, again);
    MidiSketch otherTake;
    BuildMidiSketch(ReferenceSpec(2), otherTake);
    ok = ok && again.midi == midi && otherTake.midi != midi;

    const bool textOk = TextChecks();
    result.sketchOk = ok && textOk;
    std::printf("sketch : %s (%.3fs/5 tracks, fallback peak %.2f, takes/mood/ms %s)\n",
                result.sketchOk ? "ok" : "FAIL", sketch.lengthSec, peak, textOk ? "ok" : "FAIL");

    const std::vector<AuPluginInfo> instruments = ListInstrumentAus();
    int onsets = 0;
    bool rackOk = !instruments.empty();
    AuSketchRack rack;
    // Shutdown runs only after a successful Init; no instrument units or a failed Init marks the
    // rack as failed.
    if (rackOk && rack.Init(kRate)) {
        const uint64_t frames = static_cast<uint64_t>(sketch.lengthSec * kRate);
        std::vector<float> audio;
        rackOk = rack.Render(BuildSketchEvents(sketch, spec, kRate, frames), sketch.lengthSec, audio);
        onsets = CountOnsets(audio);
        // 9.375 s holds 18 full windows; more than 3 onsets are required, and selecting instrument
        // 0 by an empty name must also succeed.
        rackOk = rackOk && rack.SetInstrument(0, "") && onsets > 3;
        rack.Shutdown();
    } else {
        rackOk = false;
    }
    result.rackOk = rackOk;
    std::printf("aurack : %s (%d instrument AUs, %d onsets)\n", rackOk ? "ok" : "FAIL",
                static_cast<int>(instruments.size()), onsets);
    return result;
}

}  // namespace sqed
