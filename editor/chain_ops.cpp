// The selected asset's chain: decoding its file, rendering the chain,
// storing it, normalising its loudness, and the preview tag and playhead
// that the waveform view shares with the player.
//
//   chain panel / waveform buttons / Normalize -> CommitChain
//        -> PushUndo (reads the stored, previous chain) -> ApplyChain -> SetChain
#include "editor/editor_app.h"

#include "editor/chain_render.h"
#include "library/normalize_assets.h"
#include "dsp/normalize_gain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sqed {

void EditorApp::EnsureOriginalLoaded() {
    if (edit.originalLoaded || library.selected < 0 || library.selected >= static_cast<int>(library.results.size()))
        return;
    Asset& row = library.results[static_cast<size_t>(library.selected)];
    edit.originalLoaded = sqdsp::LoadAudioFile(row.path.c_str(), edit.original, 0, 0);
    if (!edit.originalLoaded) {
        ReportFailure("cannot decode: " + row.path);
        return;
    }
    if (edit.original.channels == 0 || row.frameCount == 0 || edit.original.samples.size() < edit.original.channels)
        return;
    // Stored facts that disagree with the decoded length by more than half a
    // percent belong to an older version of the file.
    const double decoded = static_cast<double>(edit.original.samples.size() / edit.original.channels);
    if (std::fabs(decoded - static_cast<double>(row.frameCount)) / decoded <= 0.005) return;
    WaveformCache fresh;
    AudioFileInfo info;
    if (!BuildWaveformCache(row.path.c_str(), fresh, info)) return;
    db.UpdateProbe(row.id, info);
    db.UpdatePeaks(row.id, fresh);
    row.frameCount = static_cast<int64_t>(info.frameCount);
    row.durationSec = info.durationSec;
    row.sampleRate = static_cast<int32_t>(info.sampleRate);
    row.channels = static_cast<int32_t>(info.channels);
    edit.peaks = std::move(fresh);
    edit.peaksValid = true;
}

void EditorApp::ApplyChain() {
    edit.renderedValid = false;
    EnsureOriginalLoaded();
    if (!edit.originalLoaded) return;
    const auto start = std::chrono::steady_clock::now();
    RenderChainWithPeaks(edit.original, edit.chain, edit.rendered, edit.renderedPeaks);
    edit.renderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    edit.renderedValid = edit.rendered.channels > 0 && edit.rendered.FrameCount() > 0;
}

void EditorApp::CommitChain() {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) return;
    const int64_t id = library.results[static_cast<size_t>(library.selected)].id;
    // A variation member's chain never reaches the bank (its head's does):
    // the edit is dropped and the status says where to make it.
    Asset head;
    if (FindVariationHead(library.results[static_cast<size_t>(library.selected)], head)) {
        if (!sqdsp::ProcessorChain::FromJsonString(db.GetChain(id), edit.chain)) edit.chain.Clear();
        ApplyChain();
        char text[256];
        std::snprintf(text, sizeof text, i18n.T("VAR_HEAD_FMT"), head.name.c_str());
        status = text;
        return;
    }
    PushUndo({id});
    ApplyChain();
    db.SetChain(id, edit.chain.ToJsonString());
}

bool EditorApp::SelectedProcessed() const { return !edit.chain.Empty() && edit.renderedValid; }

double EditorApp::ShownLengthSec() const {
    if (SelectedProcessed() && edit.rendered.sampleRate > 0)
        return static_cast<double>(edit.rendered.FrameCount()) / edit.rendered.sampleRate;
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) return 0.0;
    return library.results[static_cast<size_t>(library.selected)].durationSec;
}

void EditorApp::SetPlayPosition(float p) {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) return;
    const int64_t id = library.results[static_cast<size_t>(library.selected)].id;
    const bool processed = SelectedProcessed();
    const bool playing = player.IsPlaying();
    // Another sound is playing: its playhead is not this view's to move.
    if (playing && !preview.Of(id, processed)) return;
    preview.assetId = id;
    preview.processed = processed;
    preview.playPos = std::clamp(p, 0.0f, 1.0f);
    const double len = ShownLengthSec();
    if (!playing || len <= 0.0) return;
    if (preview.loopStart >= 0.0f) {
        // The playing buffer starts at the loop start; outside the loop there
        // is nothing to seek to.
        if (preview.loopStart != preview.loopEnd && preview.playPos >= preview.loopStart &&
            preview.playPos <= preview.loopEnd)
            player.SeekSeconds(len * (preview.playPos - preview.loopStart));
    } else {
        player.SeekSeconds(len * preview.playPos);
    }
}

void EditorApp::NormalizeSelected(float targetLufs, float ceilingDbtp) {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) return;
    if (!std::isfinite(targetLufs) || !std::isfinite(ceilingDbtp)) {
        status = i18n.T("NORM_BAD_SETTING");
        return;
    }
    const std::vector<int> rows = library.SelectedRows();
    char text[256];
    if (rows.size() <= 1) {
        EnsureOriginalLoaded();
        if (!edit.originalLoaded) return;  // the status names the file
        const NormalizeOutcome o = NormalizeChain(edit.original, edit.chain, targetLufs, ceilingDbtp);
        if (!o.normalized) {
            status = i18n.T("NORM_SILENT");
            return;
        }
        CommitChain();
        edit.chainDirty = false;
        Asset& row = library.results[static_cast<size_t>(library.selected)];
        // Only an integrated loudness of the unprocessed file is the
        // stored loudness; a short sound's keeps its stored answer.
        if (o.measuredFile && !o.momentary) {
            db.UpdateLufs(row.id, o.loudness);
            row.lufs = o.loudness;
        }
        std::snprintf(text, sizeof text, i18n.T("NORM_DONE_FMT"), o.loudness, o.momentary ? " (M)" : "", o.gainDb,
                      i18n.T(o.ceilingLimited ? "NORM_BY_CEILING" : "NORM_BY_TARGET"), o.LoudnessAfter(),
                      o.TruePeakAfter());
        ReportSuccess(text);
        return;
    }

    // Several rows: each from its stored chain, all stored as one undo step.
    FlushPendingEdits();
    std::vector<Asset> assets;
    for (int r : rows) assets.push_back(library.results[static_cast<size_t>(r)]);
    const std::vector<AssetNormalize> plan = PlanNormalize(db, assets, targetLufs, ceilingDbtp);
    const std::vector<int64_t> ids = NormalizedIds(plan);
    bool stored = true;
    if (!ids.empty()) {
        PushUndo(ids);
        stored = StoreNormalized(db, plan);
        if (!stored && !undoStack.empty()) undoStack.pop_back();
    }
    for (const AssetNormalize& p : plan) {
        if (!p.outcome.normalized || !p.outcome.measuredFile || p.outcome.momentary || !stored) continue;
        for (Asset& row : library.results)
            if (row.id == p.id) row.lufs = p.outcome.loudness;
    }
    // The shown sound's chain as stored now.
    const Asset& shown = library.results[static_cast<size_t>(library.selected)];
    if (!sqdsp::ProcessorChain::FromJsonString(db.GetChain(shown.id), edit.chain)) edit.chain.Clear();
    ApplyChain();

    const NormalizeCounts n = CountNormalize(plan);
    std::snprintf(text, sizeof text, i18n.T("NORM_MANY_FMT"), n.normalized, n.ceilingLimited, n.silent, n.unreadable,
                  n.library);
    if (stored)
        ReportSuccess(text);
    else
        ReportFailure("cannot store the normalised chains");
}

void EditorApp::FlushPendingEdits() {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) {
        edit.propsPendingId = -1;
        edit.rtpcDirty = false;
        edit.chainDirty = false;
        return;
    }
    StorePendingProperties();
    if (edit.rtpcDirty) {
        SaveRtpcUi();
        edit.rtpcDirty = false;
    }
    if (edit.chainDirty) {
        CommitChain();
        edit.chainDirty = false;
    }
}

} // namespace sqed
