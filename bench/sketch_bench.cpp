// Music sketches: BuildMidiSketch of a 32-bar sketch (target <= 1 ms), and a
// 60-second sketch rendered by the fallback synthesiser (target >= 300 x real
// time) and by the SoundFont instrument rack (target >= 100 x real time).
// Figures: "x_realtime" = seconds of audio per second of rendering.
// Run pinned to one core: taskset -c 0 build/bin/sketch_bench
#include <benchmark/benchmark.h>

#include "sketch/instrument_rack.h"
#include "sketch/midi_sketch.h"
#include "sketch/sketch_render.h"

namespace {

using namespace sqed;

MidiSketchSpec SpecOfBars(int bars, int bpm) {
    MidiSketchSpec spec;
    spec.bars = bars;
    spec.bpm = bpm;
    spec.mood = 1;  // tense: the busiest drum, chord and bass styles
    spec.key = 9;
    spec.loop = true;
    spec.intro = true;
    spec.seed = 7;
    return spec;
}

// 32 bars of 4/4 at 128 bpm = 60 s.
MidiSketchSpec MinuteSpec() { return SpecOfBars(32, 128); }

void BM_BuildMidiSketch32Bars(benchmark::State& state) {
    const MidiSketchSpec spec = SpecOfBars(32, 120);
    MidiSketch sketch;
    for (auto _ : state) {
        BuildMidiSketch(spec, sketch);
        benchmark::DoNotOptimize(sketch.midi.data());
    }
    state.counters["notes"] = static_cast<double>(sketch.notes.size());
    state.counters["bytes"] = static_cast<double>(sketch.midi.size());
}
BENCHMARK(BM_BuildMidiSketch32Bars)->Unit(benchmark::kMicrosecond);

void BM_RenderFallback60s(benchmark::State& state) {
    const MidiSketchSpec spec = MinuteSpec();
    MidiSketch sketch;
    BuildMidiSketch(spec, sketch);
    std::vector<float> out;
    for (auto _ : state) {
        RenderSketchFallback(sketch, spec, sketch.lengthSec, 48000, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(sketch.lengthSec * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderFallback60s)->Unit(benchmark::kMillisecond);

void BM_RenderRack60s(benchmark::State& state) {
    AuSketchRack rack;
    if (!rack.Init(48000)) {
        state.SkipWithError("no SoundFont installed");
        return;
    }
    const MidiSketchSpec spec = MinuteSpec();
    MidiSketch sketch;
    BuildMidiSketch(spec, sketch);
    const auto events = BuildSketchEvents(sketch, spec, 48000, static_cast<uint64_t>(sketch.lengthSec * 48000));
    std::vector<float> out;
    rack.Render(events, sketch.lengthSec, out);  // loads the samples it plays
    for (auto _ : state) {
        rack.Render(events, sketch.lengthSec, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(sketch.lengthSec * state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel(rack.DefaultName());
}
BENCHMARK(BM_RenderRack60s)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
