// One request's sketch from plan to files, shared by the editor's popup and
// batch and by the headless export: plan -> MIDI -> render (instrument rack,
// else the fallback synthesiser, with a release tail for one-shots) -> the
// ".mid" and ".wav" files in an output folder.
//
// Both files are staged under temporary names and renamed into place only
// when both are complete: a failure leaves the sketches already there as
// they were, and a link at an output name is replaced, never followed.
#pragma once

#include "sketch/instrument_rack.h"
#include "sketch/midi_sketch.h"
#include "dsp/wav_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sqed {

constexpr uint32_t kSketchSampleRate = 48000;

// One request as the sketch operations read it (texts from the request sheet).
struct SketchRequest {
    std::string name;
    std::string desc;
    std::string note;
    std::string length;
    bool loop = false;
    uint32_t id = 0;
    std::string siblingText;  // the "_Normal" sibling's description and note, or empty
};

// Why a batch leaves a request out; None when it sketches it.
enum class SketchSkip { None, StateContainer, NotMusic };
SketchSkip BatchSketchSkip(const SketchRequest& request);

// Plans the request's sketch (prefix: the project label, empty in the popup).
SketchPlan PlanSketch(const SketchRequest& request, const std::string& prefix, MidiSketchSpec& spec);

// Rendered length: the sketch, plus a release tail when it does not loop.
double SketchRenderSeconds(const MidiSketch& sketch, const MidiSketchSpec& spec);
// Renders through `rack` when it is given and initialised, else (or when the
// rack stays silent) through the fallback synthesiser. True when the rack
// rendered.
bool RenderSketchAudio(AuSketchRack* rack, const MidiSketch& sketch, const MidiSketchSpec& spec,
                       std::vector<float>& out);

// Writes `bytes` as `path` through a staged file; `error` says why not.
bool WriteFileStaged(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

struct SketchExportResult {
    bool ok = false;
    std::string name;  // the plan's name (the file stem before it is made safe)
    MidiSketchSpec spec;
    double lengthSec = 0.0;
    bool viaRack = false;
    std::string error;  // when not ok
};

// Plans, builds, renders and writes one request's sketch into `folder` as
// the plan's name + ".mid" and ".wav".
SketchExportResult ExportSketch(const SketchRequest& request, const std::string& label, const std::string& folder,
                                AuSketchRack* rack, sqdsp::WavSamples samples);

}  // namespace sqed
