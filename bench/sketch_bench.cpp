// Music sketches: BuildMidiSketch of a 32-bar sketch (target <= 1 ms), and a
// 60-second sketch rendered by the fallback synthesiser (target >= 300 x real
// time) and by the SoundFont instrument rack (target >= 100 x real time), and
// "sonorquill-editor --export-sketches" on a project of 50 music requests as
// a whole process (wall time, and the child's CPU time).
// Figures: "x_realtime" = seconds of audio per second of rendering.
// Run pinned to one core: taskset -c 0 build/bin/sketch_bench
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

double ChildCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

void BM_ExportSketches50Requests(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path editor = fs::read_symlink("/proc/self/exe").parent_path() / "sonorquill-editor";
    if (!fs::exists(editor)) {
        state.SkipWithError("sonorquill-editor not built");
        return;
    }
    const fs::path root = fs::temp_directory_path() / ("sq_sketch_bench_" + std::to_string(getpid())) / "BenchGame";
    fs::create_directories(root);
    // Japanese and English music requests of 4 to 16 s, loops and jingles.
    static const char* kTexts[] = {"ボス戦の緊迫したBGM", "静かなメニュー画面", "Victory fanfare", "洞窟の探索",
                                   "Happy shop theme", "ゲームオーバーの悲しいジングル"};
    nlohmann::json sheet = {{"requests", nlohmann::json::array()}};
    for (int i = 0; i < 50; ++i) {
        sheet["requests"].push_back({{"name", "BGM_" + std::to_string(i)},
                                     {"desc", kTexts[i % 6]},
                                     {"length", std::to_string(4 + (i * 7) % 13) + "秒"},
                                     {"loop", i % 3 != 0}});
    }
    std::ofstream(root / "sq_sound_requests.json") << sheet.dump();
    const std::string cmd = editor.string() + " --export-sketches " + root.string() + " > /dev/null";
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = ChildCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("export failed");
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(wall.count());
        cpu += ChildCpuSeconds() - before;
    }
    state.counters["child_cpu_s"] = cpu / static_cast<double>(state.iterations());
    fs::remove_all(root.parent_path());
}
BENCHMARK(BM_ExportSketches50Requests)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
