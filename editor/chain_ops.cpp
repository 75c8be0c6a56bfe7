// The selected asset's chain: decoding its file, rendering the chain,
// storing it, normalising its loudness, and the preview tag and playhead
// that the waveform view shares with the player.
//
//   chain panel / waveform buttons / Normalize -> CommitChain
//        -> PushUndo (reads the stored, previous chain) -> ApplyChain -> SetChain
#include "editor/editor_app.h"

#include "editor/chain_render.h"
#include "editor/normalize_gain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sqed {

void EditorApp::EnsureOriginalLoaded() {
    if (originalLoaded || selected < 0 || selected >= static_cast<int>(results.size())) return;
    Asset& row = results[static_cast<size_t>(selected)];
    originalLoaded = sqdsp::LoadAudioFile(row.path.c_str(), original, 0, 0);
    if (!originalLoaded) {
        ReportFailure("cannot decode: " + row.path);
        return;
    }
    if (original.channels == 0 || row.frameCount == 0 || original.samples.size() < original.channels) return;
    // Stored facts that disagree with the decoded length by more than half a
    // percent belong to an older version of the file.
    const double decoded = static_cast<double>(original.samples.size() / original.channels);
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
    peaks = std::move(fresh);
    peaksValid = true;
}

void EditorApp::ApplyChain() {
    renderedValid = false;
    EnsureOriginalLoaded();
    if (!originalLoaded) return;
    const auto start = std::chrono::steady_clock::now();
    RenderChainWithPeaks(original, chain, rendered, renderedPeaks);
    renderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    renderedValid = rendered.channels > 0 && rendered.FrameCount() > 0;
}

void EditorApp::CommitChain() {
    if (selected < 0 || selected >= static_cast<int>(results.size())) return;
    const int64_t id = results[static_cast<size_t>(selected)].id;
    PushUndo({id});
    ApplyChain();
    db.SetChain(id, chain.ToJsonString());
}

void EditorApp::TagPreview(int64_t assetId, bool processed, float loopStart, float loopEnd) {
    previewAssetId = assetId;
    previewProcessed = processed;
    previewLoopStart = loopStart;
    previewLoopEnd = loopEnd;
    playPos = -1.0f;
}

bool EditorApp::SelectedProcessed() const { return !chain.Empty() && renderedValid; }

double EditorApp::ShownLengthSec() const {
    if (SelectedProcessed() && rendered.sampleRate > 0)
        return static_cast<double>(rendered.FrameCount()) / rendered.sampleRate;
    if (selected < 0 || selected >= static_cast<int>(results.size())) return 0.0;
    return results[static_cast<size_t>(selected)].durationSec;
}

void EditorApp::SetPlayPosition(float p) {
    if (selected < 0 || selected >= static_cast<int>(results.size())) return;
    const int64_t id = results[static_cast<size_t>(selected)].id;
    const bool processed = SelectedProcessed();
    const bool playing = player.IsPlaying();
    // Another sound is playing: its playhead is not this view's to move.
    if (playing && !(previewAssetId == id && previewProcessed == processed)) return;
    previewAssetId = id;
    previewProcessed = processed;
    playPos = std::clamp(p, 0.0f, 1.0f);
    const double len = ShownLengthSec();
    if (!playing || len <= 0.0) return;
    if (previewLoopStart >= 0.0f) {
        // The playing buffer starts at the loop start; outside the loop there
        // is nothing to seek to.
        if (previewLoopStart != previewLoopEnd && playPos >= previewLoopStart && playPos <= previewLoopEnd)
            player.SeekSeconds(len * (playPos - previewLoopStart));
    } else {
        player.SeekSeconds(len * playPos);
    }
}

void EditorApp::NormalizeSelected(float targetLufs) {
    if (selected < 0 || selected >= static_cast<int>(results.size()) || !std::isfinite(targetLufs)) return;
    EnsureOriginalLoaded();
    if (!originalLoaded) return;
    if (!chain.Empty()) ApplyChain();
    const sqdsp::AudioBuffer& source = !chain.Empty() && renderedValid ? rendered : original;
    double measured = 0.0;
    if (!AppendLoudnessGain(source, targetLufs, chain, measured)) return;
    CommitChain();
    chainDirty = false;

    Asset& row = results[static_cast<size_t>(selected)];
    if (chain.processors.size() == 1) {
        // The chain was empty: the measurement was of the file itself.
        db.UpdateLufs(row.id, measured);
        row.lufs = measured;
    }
    char text[96];
    std::snprintf(text, sizeof text, i18n.T("LUFS_DONE_FMT"), measured, static_cast<double>(targetLufs));
    status = text;
}

void EditorApp::FlushPendingEdits() {
    if (selected < 0 || selected >= static_cast<int>(results.size())) {
        propsPendingId = -1;
        rtpcDirty = false;
        chainDirty = false;
        return;
    }
    StorePendingProperties();
    if (rtpcDirty) {
        SaveRtpcUi();
        rtpcDirty = false;
    }
    if (chainDirty) {
        CommitChain();
        chainDirty = false;
    }
}

} // namespace sqed
