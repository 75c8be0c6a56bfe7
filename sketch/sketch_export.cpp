/*
 * Joins request analysis, MIDI building, rendering and staged file writing into one export path.
 * The skip test and the planner both read the description, a space, then the note, so they judge
 * the same text. ExportSketch plans the sketch, builds its MIDI, and renders audio through the
 * rack or the fallback. It then stages both files and commits the audio before the MIDI.
 * RenderSketchAudio and WriteFileStaged can also be called on their own.
 */
#include "sketch/sketch_export.h"

#include "sketch/sketch_file_name.h"
#include "sketch/sketch_render.h"
#include "sketch/staged_file.h"

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace sqed {

SketchSkip BatchSketchSkip(const SketchRequest& request) {
    // The container test comes first, so such an entry is reported as a container even when it
    // would also fail the music test.
    if (IsStateContainerRequest(request.desc, request.length)) return SketchSkip::StateContainer;
    if (!IsMusicRequest(request.name, request.desc + " " + request.note, request.length)) return SketchSkip::NotMusic;
    return SketchSkip::None;
}

SketchPlan PlanSketch(const SketchRequest& request, const std::string& prefix, MidiSketchSpec& spec) {
    // Whether a sibling exists is decided only by its text being non-empty.
    return PlanSketchForRequest(prefix, request.name, request.desc + " " + request.note, request.length, request.loop,
                                request.id, spec, request.siblingText, !request.siblingText.empty());
}

double SketchRenderSeconds(const MidiSketch& sketch, const MidiSketchSpec& spec) {
    return sketch.lengthSec + (spec.loop ? 0.0 : 1.5);
}

bool RenderSketchAudio(AuSketchRack* rack, const MidiSketch& sketch, const MidiSketchSpec& spec,
                       std::vector<float>& out) {
    const double seconds = SketchRenderSeconds(sketch, spec);
    if (rack != nullptr && rack->IsInitialised()) {
        // The event list is cut at the sketch's own length, not at the render length; a one-shot's
        // extra 1.5 s leaves room for releases.
        const auto frames = static_cast<uint64_t>(std::floor(sketch.lengthSec * kSketchSampleRate));
        if (rack->Render(BuildSketchEvents(sketch, spec, kSketchSampleRate, frames), seconds, out)) return true;
    }
    // Reached both when the rack is missing or uninitialised and when its render fails; the false
    // result tells the caller which path filled out.
    RenderSketchFallback(sketch, spec, seconds, kSketchSampleRate, out);
    return false;
}

bool WriteFileStaged(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    StagedFile file(path);
    return file.Open(error) && file.WriteAll(bytes, error) && file.Finish(error) && file.Commit(error);
}

SketchExportResult ExportSketch(const SketchRequest& request, const std::string& label, const std::string& folder,
                                AuSketchRack* rack, sqdsp::WavSamples samples) {
    SketchExportResult result;
    const SketchPlan plan = PlanSketch(request, label, result.spec);
    result.name = plan.name;
    MidiSketch sketch;
    BuildMidiSketch(result.spec, sketch);
    result.lengthSec = sketch.lengthSec;
    std::vector<float> pcm;
    result.viaRack = RenderSketchAudio(rack, sketch, result.spec, pcm);

    const fs::path stem = fs::path(folder) / SketchFileStem(plan.name);
    StagedFile midi(stem.string() + ".mid");
    StagedFile wav(stem.string() + ".wav");
    std::string error;
    // pcm holds interleaved stereo, so its frame count is half its sample count. Each step runs
    // only if the one before succeeded, so error holds the first failure.
    const bool staged = midi.Open(error) && midi.WriteAll(sketch.midi, error) && midi.Finish(error) &&
                        wav.Open(error) &&
                        sqdsp::WriteWavTo(wav.fd(), pcm.data(), pcm.size() / 2, 2, kSketchSampleRate, samples,
                                          &error) &&
                        wav.Finish(error);
    // The audio first: when it cannot take its name, the previous MIDI file
    // stays beside the previous audio.
    if (!staged || !wav.Commit(error) || !midi.Commit(error)) {
        result.error = error;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace sqed
