// --export-sketches dir [outdir] [--all] [--float]: a MIDI file and a
// rendered WAV file (16-bit, or 32-bit float with --float) for every music
// request of a game project still without a sound (every music request with
// --all), for build scripts. Only what was written completely is counted;
// any failure is reported and makes the exit status 1.
#include "app/headless_commands.h"

#include "bank/report_escape.h"
#include "project/game_project_scan.h"
#include "project/project_labels.h"
#include "sketch/sketch_export.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace sqed {

int RunExportSketches(int argc, char** argv, int index) {
    const std::string dir = index + 1 < argc ? argv[index + 1] : "";
    bool all = false;
    bool floatSamples = false;
    for (int i = index + 1; i < argc; ++i) {
        all |= std::strcmp(argv[i], "--all") == 0;
        floatSamples |= std::strcmp(argv[i], "--float") == 0;
    }

    GameProjectScan scan;
    if (!ScanGameProject(dir, scan)) {
        std::printf("export-sketches: FAIL (%s)\n", EscapeForReport(scan.error).c_str());
        return 1;
    }
    std::string outDir;
    if (index + 2 < argc && argv[index + 2][0] != '-') outDir = argv[index + 2];
    else outDir = (fs::path(scan.root) / "sq_sketches").string();
    std::error_code ec;
    fs::create_directories(outDir, ec);  // a folder that cannot be made fails each write below
    const std::string label = ProjectLabel(scan);

    AuSketchRack rack;
    rack.Init(kSketchSampleRate);
    int written = 0, failed = 0;
    for (const GameRequest& request : scan.requests) {
        if (request.bankIndex >= 0 && !all) continue;
        const SketchRequest source{request.name, request.desc, request.note, request.length,
                                   request.loop, request.id, NormalSiblingText(scan, request.name)};
        if (BatchSketchSkip(source) != SketchSkip::None) continue;
        const SketchExportResult r = ExportSketch(source, label, outDir, &rack,
                                                  floatSamples ? sqdsp::WavSamples::Float32 : sqdsp::WavSamples::Pcm16);
        if (!r.ok) {
            std::printf("  %s  FAILED (%s)\n", EscapeForReport(r.name).c_str(), EscapeForReport(r.error).c_str());
            ++failed;
            continue;
        }
        std::printf("  %s  (%.2fs, %d BPM x %d bars, mood %s%s)\n", EscapeForReport(r.name).c_str(), r.lengthSec,
                    r.spec.bpm, r.spec.bars, MoodKey(r.spec.mood), r.viaRack ? "" : ", fallback synth");
        ++written;
    }
    rack.Shutdown();
    if (failed > 0) {
        std::printf("export-sketches: %d written to %s, %d failed\n", written, EscapeForReport(outDir).c_str(), failed);
        std::fprintf(stderr, "export-sketches: %d sketch(es) could not be written\n", failed);
        return 1;
    }
    std::printf("export-sketches: %d written to %s\n", written, EscapeForReport(outDir).c_str());
    return 0;
}

}  // namespace sqed
