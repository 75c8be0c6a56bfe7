// --export-sketches dir [outdir] [--all]: a MIDI file and a rendered WAV file
// for every music request of a game project still without a sound (every
// request with --all), for build scripts.
#include "app/headless_commands.h"

#include "dsp/wav_writer.h"
#include "project/game_project_scan.h"
#include "sketch/instrument_rack.h"
#include "sketch/midi_sketch.h"
#include "sketch/request_analysis.h"
#include "sketch/sketch_file_name.h"
#include "sketch/sketch_render.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace sqed {

namespace {

constexpr uint32_t kRate = 48000;

bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The "X_Normal" request's description and note for a request "X_Boss".
std::string SiblingText(const GameProjectScan& scan, const std::string& name) {
    if (name.size() < 6 || !EndsWith(name, "_Boss")) return {};
    const std::string normal = name.substr(0, name.size() - 5) + "_Normal";
    for (const GameRequest& r : scan.requests) {
        if (r.name == normal) return r.desc + " " + r.note;
    }
    return {};
}

std::string ProjectLabel(const GameProjectScan& scan) {
    if (!scan.xcodeProject.empty()) return fs::path(scan.xcodeProject).stem().string();
    fs::path root(scan.root);
    if (root.filename().empty()) root = root.parent_path();  // "game/" names "game"
    return root.filename().string();
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int RunExportSketches(int argc, char** argv, int index) {
    const std::string dir = index + 1 < argc ? argv[index + 1] : "";
    bool all = false;
    for (int i = index + 1; i < argc; ++i) all |= std::strcmp(argv[i], "--all") == 0;

    GameProjectScan scan;
    if (!ScanGameProject(dir, scan)) {
        std::printf("export-sketches: FAIL (%s)\n", scan.error.c_str());
        return 1;
    }
    std::string outDir;
    if (index + 2 < argc && argv[index + 2][0] != '-') outDir = argv[index + 2];
    else outDir = (fs::path(scan.root) / "sq_sketches").string();
    std::error_code ec;
    fs::create_directories(outDir, ec);
    const std::string label = ProjectLabel(scan);

    AuSketchRack rack;
    const bool rackStarted = rack.Init(kRate);
    int written = 0;
    for (const GameRequest& request : scan.requests) {
        if (request.bankIndex >= 0 && !all) continue;
        if (request.length.empty() && request.desc.find("ステートコンテナ") != std::string::npos) continue;
        const std::string sibling = SiblingText(scan, request.name);
        MidiSketchSpec spec;
        const SketchPlan plan = PlanSketchForRequest(label, request.name, request.desc + " " + request.note,
                                                     request.length, request.loop, request.id, spec, sibling,
                                                     !sibling.empty());
        MidiSketch sketch;
        BuildMidiSketch(spec, sketch);
        const fs::path stem = fs::path(outDir) / SketchFileStem(plan.name);
        WriteBytes(stem.string() + ".mid", sketch.midi);

        const double renderSeconds = sketch.lengthSec + (spec.loop ? 0.0 : 1.5);
        std::vector<float> pcm;
        bool rendered = false;
        if (rackStarted) {
            const auto frames = static_cast<uint64_t>(sketch.lengthSec * kRate);
            rendered = rack.Render(BuildSketchEvents(sketch, spec, kRate, frames), renderSeconds, pcm);
        }
        if (!rendered) RenderSketchFallback(sketch, spec, renderSeconds, kRate, pcm);
        sqdsp::WriteWavFloat(stem.string() + ".wav", pcm.data(), pcm.size() / 2, 2, kRate);

        std::printf("  %s  (%.2fs, %d BPM x %d bars, mood %s%s)\n", plan.name.c_str(), sketch.lengthSec, spec.bpm,
                    spec.bars, MoodKey(spec.mood), rendered ? "" : ", fallback synth");
        ++written;
    }
    rack.Shutdown();
    std::printf("export-sketches: %d written to %s\n", written, outDir.c_str());
    return 0;
}

}  // namespace sqed
