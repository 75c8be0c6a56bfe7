// Music-sketch actions of the editor: preparing the popup's sketch, the
// instrument rack and its saved slots, rendering, assigning a sketch to its
// request, and the batch export and assignment of the game project panel.
//
//   panel "Sketch" -> OpenSketchPopup -> DrawSketchPopup (sketch_popup.cpp)
//     -> EnsureSketchRendered -> EnsureAuRack / rack.Render or fallback
//     -> AssignSketchToRequest -> InstallRequestSound (game_project_ops.cpp)
#include "editor/editor_app.h"

#include "dsp/wav_writer.h"
#include "project/project_labels.h"
#include "sketch/sketch_export.h"
#include "sketch/sketch_file_name.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace sqed {

namespace {

// The rack is initialised at this rate, and sketch WAVs are written at it, so the two always
// agree.
constexpr uint32_t kSketchRate = kSketchSampleRate;
constexpr const char* kSketchFolder = "sq_sketches";
// Names listed in a batch's status line; the rest are only counted.
constexpr size_t kListedNames = 5;

// One settings key per rack slot, e.g. slot 2 gives "sketch_au_slot2".
std::string SlotKey(int slot) { return "sketch_au_slot" + std::to_string(slot); }

// snprintf cuts the text to the buffer, so a result is at most 1023 bytes. The translated format
// must take the argument types of its overload.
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

SketchRequest SketchSource(const GameProjectScan& scan, const GameRequest& r) {
    return {r.name, r.desc, r.note, r.length, r.loop, r.id, NormalSiblingText(scan, r.name)};
}

// "a, b, c, …" for the status line (the line itself is bounded by its buffer).
std::string NameList(const std::vector<std::string>& names) {
    std::string text;
    // Example: seven names give the first five joined by ", " followed by ", …".
    for (size_t i = 0; i < names.size() && i < kListedNames; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kListedNames) text += ", …";
    return text;
}

std::string SkippedText(const char* format, const std::vector<std::string>& names) {
    // No skipped names gives "", so nothing is appended to the status line.
    if (names.empty()) return {};
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, static_cast<int>(names.size()), NameList(names).c_str());
    return buffer;
}

}  // namespace

void EditorApp::OpenSketchPopup(const GameRequest& request) {
    sketchPopup.request = request;
    // PlanSketch is given the popup's spec, and the seed, bpm and bars read below come from it.
    // The first seed is kept so takes can be counted from it.
    const SketchPlan plan = PlanSketch(SketchSource(gameProject.scan, request), "", sketchPopup.spec);
    sketchPopup.seconds = plan.seconds;
    sketchPopup.firstSeed = sketchPopup.spec.seed;
    sketchPopup.tempoCandidates = SuggestTempos(sketchPopup.seconds, sketchPopup.spec.beatsPerBar);
    sketchPopup.tempoIndex = -1;
    for (size_t i = 0; i < sketchPopup.tempoCandidates.size(); ++i) {
        // A candidate matches when its bpm, cut to an int, and its bar count equal the planned
        // spec's.
        if (static_cast<int>(sketchPopup.tempoCandidates[i].bpm) == sketchPopup.spec.bpm &&
            sketchPopup.tempoCandidates[i].bars == sketchPopup.spec.bars) {
            sketchPopup.tempoIndex = static_cast<int>(i);
            break;
        }
    }
    if (sketchPopup.tempoIndex < 0) {
        // The request's own tempo (a "92bpm" in its text) heads the list, so
        // that the list shows what is rendered.
        const double seconds = sketchPopup.spec.bars * sketchPopup.spec.beatsPerBar * 60.0 / sketchPopup.spec.bpm;
        sketchPopup.tempoCandidates.insert(
            sketchPopup.tempoCandidates.begin(),
            TempoCandidate{static_cast<uint32_t>(sketchPopup.spec.bpm), sketchPopup.spec.bars, seconds});
        sketchPopup.tempoIndex = 0;
    }
    // Clearing rendered makes the next EnsureSketchRendered build the new request's sketch, and
    // openRequest asks the popup to open.
    sketchPopup.rendered = false;
    sketchPopup.openRequest = true;
}

// Takes are numbered from 1. Example: first seed 40 and seed 42 give take 3.
uint32_t EditorApp::SketchTake() const { return sketchPopup.spec.seed - sketchPopup.firstSeed + 1u; }

void EditorApp::StepSketchTake(int step) {
    // Takes count from the planned seed; there is none before the first.
    if (step < 0 && SketchTake() <= 1u) return;
    // A negative step converts to uint32_t and wraps, so adding it subtracts.
    sketchPopup.spec.seed += static_cast<uint32_t>(step);
    sketchPopup.rendered = false;
}

// Only the stored text "1" selects float samples; anything else, including no setting, gives
// 16-bit PCM.
bool EditorApp::SketchFloat() { return db.GetSetting("sketch_float", "") == "1"; }

void EditorApp::EnsureAuRack() {
    // The flag is set before trying, so a failed init or an empty plugin list is not retried on
    // each render.
    if (sketchPopup.auRackTried) return;
    sketchPopup.auRackTried = true;
    sketchPopup.auPlugins = ListInstrumentAus();
    if (sketchPopup.auPlugins.empty() || !sketchPopup.rack.Init(kSketchRate)) return;
    for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) {
        const std::string value = db.GetSetting(SlotKey(slot), "");
        const size_t first = value.find('\n');
        const size_t second = first == std::string::npos ? first : value.find('\n', first + 1);
        // The stored value is "id\npreset\nstate". A value without both newlines, including an
        // empty one, leaves the slot untouched.
        if (second == std::string::npos) continue;
        const std::string id = value.substr(0, first);
        // atoi gives 0 for non-numeric text, so such a preset is applied as preset 0 when that
        // preset exists.
        const int preset = std::atoi(value.substr(first + 1, second - first - 1).c_str());
        const std::string state = value.substr(second + 1);
        // An instrument that is gone leaves the slot on the built-in one; the
        // setting stays until the slot is changed.
        if (id.empty() || !sketchPopup.rack.SetInstrument(slot, id)) continue;
        sketchPopup.auPresets[slot] = sketchPopup.rack.FactoryPresets(slot);
        if (preset >= 0 && preset < static_cast<int>(sketchPopup.auPresets[slot].size()) &&
            sketchPopup.rack.SetFactoryPreset(slot, preset)) {
            sketchPopup.auPresetIndex[slot] = preset;
        }
        if (!state.empty()) sketchPopup.rack.RestoreState(slot, state);
        // The loaded text is remembered so SaveAuSlot can skip writing a slot that has not
        // changed.
        sketchPopup.auSlotSaved[slot] = value;
    }
}

void EditorApp::SaveAuSlot(int slot) {
    if (!sketchPopup.rack.IsInitialised() || slot < 0 || slot >= AuSketchRack::kSlots) return;
    const std::string id = sketchPopup.rack.InstrumentId(slot);
    // A slot without an instrument stores the empty string, which EnsureAuRack skips on the next
    // load.
    const std::string value = id.empty() ? std::string()
                                         : id + "\n" + std::to_string(sketchPopup.auPresetIndex[slot]) + "\n" +
                                               sketchPopup.rack.SaveState(slot);
    if (value == sketchPopup.auSlotSaved[slot]) return;
    sketchPopup.auSlotSaved[slot] = value;
    db.SetSetting(SlotKey(slot), value);
}

bool EditorApp::EnsureSketchRendered() {
    if (sketchPopup.rendered) return true;
    BuildMidiSketch(sketchPopup.spec, sketchPopup.sketch);
    // Starts as Fallback and moves to RackBuiltIn when the rack renders, then to RackInstrument if
    // any slot holds an instrument.
    sketchPopup.renderMode = SketchRenderMode::Fallback;
    EnsureAuRack();
    if (RenderSketchAudio(&sketchPopup.rack, sketchPopup.sketch, sketchPopup.spec, sketchPopup.audio)) {
        sketchPopup.renderMode = SketchRenderMode::RackBuiltIn;
        for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) {
            if (!sketchPopup.rack.InstrumentId(slot).empty()) sketchPopup.renderMode = SketchRenderMode::RackInstrument;
        }
        // Slots are saved only after a rack render succeeds.
        for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) SaveAuSlot(slot);
    }
    // Success depends on the audio alone, so a render that did not use the rack still counts if it
    // produced samples.
    sketchPopup.rendered = !sketchPopup.audio.empty();
    return sketchPopup.rendered;
}

std::string EditorApp::SketchDir() {
    // The folder comes from, in order: the stored setting, the scanned project's root plus the
    // sketch folder, the folder made absolute from the restored working directory, and last the
    // bare relative name.
    const std::string stored = db.GetSetting("sketch_dir", "");
    if (!stored.empty()) return stored;
    if (gameProject.scanOk && !gameProject.scan.root.empty())
        return (fs::path(gameProject.scan.root) / kSketchFolder).string();
    RestoreWorkDir();
    std::error_code ec;
    const fs::path folder = fs::absolute(kSketchFolder, ec);
    return ec ? std::string(kSketchFolder) : folder.string();
}

bool EditorApp::ExportSketchMidi() {
    BuildMidiSketch(sketchPopup.spec, sketchPopup.sketch);
    const fs::path folder = SketchDir();
    std::error_code ec;
    // A failure to create the folder is not checked here; WriteFileStaged then fails and reports
    // it.
    fs::create_directories(folder, ec);
    const fs::path file = folder / (SketchFileStem(sketchPopup.request.name) + ".mid");
    std::string error;
    if (!WriteFileStaged(file.string(), sketchPopup.sketch.midi, error)) {
        // A file that could not be written is not reported as written.
        status = std::string(i18n.T("SK_RENDER_FAIL")) + " (" + error + ")";
        return false;
    }
    ReportSuccess(Format(i18n.T("SK_EXPORTED_FMT"), file.string()));
    return true;
}

bool EditorApp::AssignSketchToRequest() {
    // With an initialised rack, the sketch is rendered again rather than reusing the audio already
    // made.
    if (sketchPopup.rack.IsInitialised()) sketchPopup.rendered = false;
    if (!EnsureSketchRendered()) {
        status = i18n.T("SK_RENDER_FAIL");
        return false;
    }
    RestoreWorkDir();
    BackupOriginal(sketchPopup.request);
    // The sketch is written aside first and installed like any other file,
    // so a failed write or import leaves the request's previous sound.
    std::error_code ec;
    // The process id and request id keep the names of concurrent writes apart.
    const fs::path temporary = fs::temp_directory_path(ec) / ("sq_sketch_" + std::to_string(::getpid()) + "_" +
                                                              std::to_string(sketchPopup.request.id) + ".wav");
    std::string writeError;
    // The audio is interleaved stereo, so the frame count is half the sample count.
    if (ec || !sqdsp::WriteWavFloat(temporary.string(), sketchPopup.audio.data(), sketchPopup.audio.size() / 2, 2,
                                    kSketchRate, &writeError)) {
        status = i18n.T("SK_RENDER_FAIL");
        return false;
    }
    std::string error;
    const int64_t id = InstallRequestSound(sketchPopup.request, temporary.string(), ".wav", error);
    // The temporary file is removed whether or not the install succeeded.
    fs::remove(temporary, ec);
    if (id == 0) {
        status = error;
        // The list is searched again on failure too, so it shows what the install left.
        RunSearch();
        return false;
    }
    ApplyRequestFlags(id, sketchPopup.request);
    // The sketch's loop start is in seconds; the database is given milliseconds.
    if (sketchPopup.sketch.loopStartSec > 0.0) db.SetAssetLoopStart(id, sketchPopup.sketch.loopStartSec * 1000.0);
    ReportSuccess(Format(i18n.T("SK_ASSIGNED_FMT"), sketchPopup.request.name));
    RunSearch();
    return true;
}

void EditorApp::BatchExportSketches() {
    // The rack is prepared first so every export can use it.
    EnsureAuRack();
    const fs::path folder = SketchDir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string label = GameProjectLabel();
    const sqdsp::WavSamples samples = SketchFloat() ? sqdsp::WavSamples::Float32 : sqdsp::WavSamples::Pcm16;
    int count = 0;
    std::vector<std::string> skipped, failed;
    std::string firstError;
    for (const GameRequest& request : gameProject.scan.requests) {
        const SketchRequest source = SketchSource(gameProject.scan, request);
        // Requests with a bank sound, an asset already in the project, or a skip reason from
        // BatchSketchSkip are only listed.
        if (request.bankIndex >= 0 || library.projectNames.count(request.name) != 0 ||
            BatchSketchSkip(source) != SketchSkip::None) {
            skipped.push_back(request.name);
            continue;
        }
        const SketchExportResult result = ExportSketch(source, label, folder.string(), &sketchPopup.rack, samples);
        RestoreWorkDir();
        if (!result.ok) {
            // Only the first failure's error text is reported; later ones are only counted.
            if (failed.empty()) firstError = result.error;
            failed.push_back(request.name);
            continue;
        }
        ++count;
    }
    // Failures take precedence over successes in the report. With no failures and nothing
    // exported, even if everything was skipped, the batch reports that none were made.
    if (!failed.empty()) {
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, i18n.T("SK_BATCH_FAIL_FMT"), count, folder.string().c_str(),
                      static_cast<int>(failed.size()), firstError.c_str());
        ReportFailure(buffer + SkippedText(i18n.T("SK_SKIPPED_FMT"), skipped));
    } else if (count > 0) {
        ReportSuccess(Format(i18n.N("SK_BATCH_DONE_FMT", count), count, folder.string()) +
                      SkippedText(i18n.T("SK_SKIPPED_FMT"), skipped));
    } else {
        ReportFailure(i18n.T("SK_BATCH_NONE"));
    }
}

void EditorApp::BatchAssignSketches() {
    const fs::path folder = SketchDir();
    const std::string prefix = GameProjectLabel() + "_";
    // Taken before any assignment, so whether a request already had a sound is judged by the state
    // before the batch.
    const std::set<std::string> knownBefore = library.projectNames;
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code form ends the loop on an error instead of throwing; a missing folder gives no
    // files.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && it->path().extension() == ".wav") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // the same order on every run
    std::set<std::string> assignedNames;
    std::vector<std::string> haveSound;
    int assigned = 0, skipped = 0;
    for (const fs::path& file : files) {
        const std::string stem = file.stem().string();
        const size_t cut = stem.rfind('_');
        // The stem must start with "<label>_", and the name runs to the last underscore. Example:
        // label "Game" and stem "Game_door_open_3" give the name "door_open". "Game_x" is skipped,
        // because its last underscore is inside the prefix.
        if (stem.compare(0, prefix.size(), prefix) != 0 || cut == std::string::npos || cut < prefix.size()) {
            ++skipped;
            continue;
        }
        const std::string name = stem.substr(prefix.size(), cut - prefix.size());
        const GameRequest* request = nullptr;
        // The first request with that name is used.
        for (const GameRequest& r : gameProject.scan.requests) {
            if (r.name == name) {
                request = &r;
                break;
            }
        }
        // Only requests without a sound take a sketch: an assigned, restored
        // or built one is the designer's choice.
        if (request && (request->bankIndex >= 0 || knownBefore.count(name) != 0)) {
            if (std::find(haveSound.begin(), haveSound.end(), name) == haveSound.end()) haveSound.push_back(name);
            ++skipped;
            continue;
        }
        // A file whose name matches no request counts as skipped.
        if (request && AssignFileToRequest(*request, file.string())) {
            assignedNames.insert(name);
            ++assigned;
        } else {
            ++skipped;
        }
    }
    int gaps = 0;
    // Counts the requests still without a sound after the batch; any gap turns the report into a
    // failure.
    for (const GameRequest& r : gameProject.scan.requests) {
        if (r.bankIndex < 0 && knownBefore.count(r.name) == 0 && assignedNames.count(r.name) == 0) ++gaps;
    }
    const std::string left = SkippedText(i18n.T("SK_SKIPPED_FMT"), haveSound);
    if (gaps == 0)
        ReportSuccess(Format(i18n.T("SK_ASSIGN_DONE_FMT"), assigned, skipped) + left);
    else
        ReportFailure(Format(i18n.T("SK_ASSIGN_GAP_FMT"), assigned, gaps) + left);
    // The list is searched again so it shows the newly assigned sounds.
    RunSearch();
}

}  // namespace sqed
