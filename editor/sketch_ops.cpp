// Music-sketch actions of the editor: preparing the popup's sketch, the
// instrument rack and its saved slots, rendering, assigning a sketch to its
// request, and the batch export and assignment of the game project panel.
//
//   panel "Sketch" -> OpenSketchPopup -> DrawSketchPopup (sketch_popup.cpp)
//     -> EnsureSketchRendered -> EnsureAuRack / rack.Render or fallback
//     -> AssignSketchToRequest -> InstallRequestSound (game_project_ops.cpp)
#include "editor/editor_app.h"

#include "dsp/wav_writer.h"
#include "sketch/sketch_file_name.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace sqed {

namespace {

constexpr uint32_t kSketchRate = 48000;
constexpr const char* kSketchFolder = "sq_sketches";

std::string SlotKey(int slot) { return "sketch_au_slot" + std::to_string(slot); }

std::string Format(const char* format, const std::string& a) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a.c_str());
    return buffer;
}

std::string Format(const char* format, int a, const std::string& b) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a, b.c_str());
    return buffer;
}

std::string Format(const char* format, int a, int b) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Rendered length: the sketch, plus a release tail when it does not loop.
double RenderSeconds(const MidiSketch& sketch, const MidiSketchSpec& spec) {
    return sketch.lengthSec + (spec.loop ? 0.0 : 1.5);
}

uint64_t SketchFrames(const MidiSketch& sketch) {
    return static_cast<uint64_t>(std::floor(sketch.lengthSec * kSketchRate));
}

}  // namespace

void EditorApp::OpenSketchPopup(const GameRequest& request) {
    sketchRequest = request;
    const std::string sibling = NormalSiblingDesc(request.name);
    const SketchPlan plan = PlanSketchForRequest("", request.name, request.desc + " " + request.note, request.length,
                                                 request.loop, request.id, sketchSpec, sibling, !sibling.empty());
    sketchSeconds = plan.seconds;
    tempoCandidates = SuggestTempos(sketchSeconds, sketchSpec.beatsPerBar);
    tempoIndex = 0;
    for (size_t i = 0; i < tempoCandidates.size(); ++i) {
        if (static_cast<int>(tempoCandidates[i].bpm) == sketchSpec.bpm) {
            tempoIndex = static_cast<int>(i);
            break;
        }
    }
    sketchRendered = false;
    sketchOpenRequest = true;
}

void EditorApp::EnsureAuRack() {
    if (auRackTried) return;
    auRackTried = true;
    auPlugins = ListInstrumentAus();
    if (auPlugins.empty() || !rack.Init(kSketchRate)) return;
    for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) {
        const std::string value = db.GetSetting(SlotKey(slot), "");
        const size_t first = value.find('\n');
        const size_t second = first == std::string::npos ? first : value.find('\n', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = value.substr(0, first);
        const int preset = std::atoi(value.substr(first + 1, second - first - 1).c_str());
        const std::string state = value.substr(second + 1);
        // An instrument that is gone leaves the slot on the built-in one; the
        // setting stays until the slot is changed.
        if (id.empty() || !rack.SetInstrument(slot, id)) continue;
        auPresets[slot] = rack.FactoryPresets(slot);
        if (preset >= 0 && preset < static_cast<int>(auPresets[slot].size()) && rack.SetFactoryPreset(slot, preset)) {
            auPresetIndex[slot] = preset;
        }
        if (!state.empty()) rack.RestoreState(slot, state);
        auSlotSaved[slot] = value;
    }
}

void EditorApp::SaveAuSlot(int slot) {
    if (!rack.IsInitialised() || slot < 0 || slot >= AuSketchRack::kSlots) return;
    const std::string id = rack.InstrumentId(slot);
    const std::string value =
        id.empty() ? std::string() : id + "\n" + std::to_string(auPresetIndex[slot]) + "\n" + rack.SaveState(slot);
    if (value == auSlotSaved[slot]) return;
    auSlotSaved[slot] = value;
    db.SetSetting(SlotKey(slot), value);
}

bool EditorApp::EnsureSketchRendered() {
    if (sketchRendered) return true;
    BuildMidiSketch(sketchSpec, sketch);
    const double seconds = RenderSeconds(sketch, sketchSpec);
    sketchRenderMode = 0;
    EnsureAuRack();
    if (rack.IsInitialised()) {
        const auto events = BuildSketchEvents(sketch, sketchSpec, kSketchRate, SketchFrames(sketch));
        if (rack.Render(events, seconds, sketchAudio)) {
            sketchRenderMode = 1;
            for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) {
                if (!rack.InstrumentId(slot).empty()) sketchRenderMode = 2;
            }
            for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) SaveAuSlot(slot);
        }
    }
    if (sketchRenderMode == 0) RenderSketchFallback(sketch, sketchSpec, seconds, kSketchRate, sketchAudio);
    sketchRendered = !sketchAudio.empty();
    return sketchRendered;
}

std::string EditorApp::SketchDir() {
    const std::string stored = db.GetSetting("sketch_dir", "");
    if (!stored.empty()) return stored;
    if (gpScanOk && !gameScan.root.empty()) return (fs::path(gameScan.root) / kSketchFolder).string();
    RestoreWorkDir();
    std::error_code ec;
    const fs::path folder = fs::absolute(kSketchFolder, ec);
    return ec ? std::string(kSketchFolder) : folder.string();
}

bool EditorApp::AssignSketchToRequest() {
    if (rack.IsInitialised()) sketchRendered = false;
    if (!EnsureSketchRendered()) {
        status = i18n.T("SK_RENDER_FAIL");
        return false;
    }
    RestoreWorkDir();
    BackupOriginal(sketchRequest);
    // The sketch is written aside first and installed like any other file,
    // so a failed write or import leaves the request's previous sound.
    std::error_code ec;
    const fs::path temporary =
        fs::temp_directory_path(ec) / ("sq_sketch_" + std::to_string(::getpid()) + "_" + std::to_string(sketchRequest.id) + ".wav");
    std::string writeError;
    if (ec || !sqdsp::WriteWavFloat(temporary.string(), sketchAudio.data(), sketchAudio.size() / 2, 2, kSketchRate,
                                    &writeError)) {
        status = i18n.T("SK_RENDER_FAIL");
        return false;
    }
    std::string error;
    const int64_t id = InstallRequestSound(sketchRequest, temporary.string(), ".wav", error);
    fs::remove(temporary, ec);
    if (id == 0) {
        status = error;
        RunSearch();
        return false;
    }
    ApplyRequestFlags(id, sketchRequest);
    if (sketch.loopStartSec > 0.0) db.SetAssetLoopStart(id, sketch.loopStartSec * 1000.0);
    status = Format(i18n.T("SK_ASSIGNED_FMT"), sketchRequest.name);
    RunSearch();
    return true;
}

void EditorApp::BatchExportSketches() {
    EnsureAuRack();
    const fs::path folder = SketchDir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string label = GameProjectLabel();
    int count = 0;
    for (const GameRequest& request : gameScan.requests) {
        if (request.bankIndex >= 0 || projectNames.count(request.name) != 0) continue;
        const std::string sibling = NormalSiblingDesc(request.name);
        MidiSketchSpec spec;
        const SketchPlan plan = PlanSketchForRequest(label, request.name, request.desc + " " + request.note,
                                                     request.length, request.loop, request.id, spec, sibling,
                                                     !sibling.empty());
        MidiSketch built;
        BuildMidiSketch(spec, built);
        const fs::path stem = folder / SketchFileStem(plan.name);
        WriteBytes(stem.string() + ".mid", built.midi);
        const double seconds = RenderSeconds(built, spec);
        std::vector<float> pcm;
        const bool viaRack = rack.IsInitialised() &&
                             rack.Render(BuildSketchEvents(built, spec, kSketchRate, SketchFrames(built)), seconds, pcm);
        if (!viaRack) RenderSketchFallback(built, spec, seconds, kSketchRate, pcm);
        RestoreWorkDir();
        sqdsp::WriteWavFloat(stem.string() + ".wav", pcm.data(), pcm.size() / 2, 2, kSketchRate);
        ++count;
    }
    status = count > 0 ? Format(i18n.N("SK_BATCH_DONE_FMT", count), count, folder.string()) : i18n.T("SK_BATCH_NONE");
}

void EditorApp::BatchAssignSketches() {
    const fs::path folder = SketchDir();
    const std::string prefix = GameProjectLabel() + "_";
    const std::set<std::string> knownBefore = projectNames;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && it->path().extension() == ".wav") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // the same order on every run
    std::set<std::string> assignedNames;
    int assigned = 0, skipped = 0;
    for (const fs::path& file : files) {
        const std::string stem = file.stem().string();
        const size_t cut = stem.rfind('_');
        if (stem.compare(0, prefix.size(), prefix) != 0 || cut == std::string::npos || cut < prefix.size()) {
            ++skipped;
            continue;
        }
        const std::string name = stem.substr(prefix.size(), cut - prefix.size());
        const GameRequest* request = nullptr;
        for (const GameRequest& r : gameScan.requests) {
            if (r.name == name) {
                request = &r;
                break;
            }
        }
        if (request && AssignFileToRequest(*request, file.string())) {
            assignedNames.insert(name);
            ++assigned;
        } else {
            ++skipped;
        }
    }
    int gaps = 0;
    for (const GameRequest& r : gameScan.requests) {
        if (r.bankIndex < 0 && knownBefore.count(r.name) == 0 && assignedNames.count(r.name) == 0) ++gaps;
    }
    status = gaps == 0 ? Format(i18n.T("SK_ASSIGN_DONE_FMT"), assigned, skipped)
                       : Format(i18n.T("SK_ASSIGN_GAP_FMT"), assigned, gaps);
    RunSearch();
}

}  // namespace sqed
