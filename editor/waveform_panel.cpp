// The waveform view with its transport and selection controls.
//
// Positions (playhead, selection, scroll, loop range) are fractions 0..1 of
// the length shown; the view spans [scroll, scroll + 1/zoom]. Peaks come from
// the coarsest cached level that still has a point per pixel column, so a
// frame costs the same for a one-second sound and a ten-minute one.
#include "editor/editor_app.h"

#include "dsp/processor.h"
#include "editor/row_layout.h"
#include "editor/waveform_geometry.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace sqed {

namespace {

const ImVec4 kSelectionText(1.0f, 0.75f, 0.45f, 1.0f);

// SameLine, unless a button labelled `label` would not fit in the rest of the
// row: a narrow view wraps its buttons instead of cutting them off.
void SameLineIfFits(const char* label) { sqed::SameLineIfFits(ButtonWidth(label)); }

} // namespace

// Draws the transport, mark and selection-edit controls, stores their height, and then draws the
// view below them.
void EditorApp::DrawWaveform() {
    const bool haveAsset = library.selected >= 0 && library.selected < static_cast<int>(library.results.size());
    const int64_t id = haveAsset ? library.results[static_cast<size_t>(library.selected)].id : -1;
    const bool processed = haveAsset && SelectedProcessed();
    const double len = haveAsset ? ShownLengthSec() : 0.0;
    const bool ours = haveAsset && preview.Of(id, processed);
    const bool selection = waveView.HasSelection();
    // Normalised, because a leftward drag leaves selEnd below selStart.
    const float selLo = std::min(waveView.selStart, waveView.selEnd);
    const float selHi = std::max(waveView.selStart, waveView.selEnd);

    // Without an audio device only the buttons that play are left out: the
    // playhead, marks, trim and fades work on the sound as shown.
    if (haveAsset) {
        if (audioOk && ImGui::Button(i18n.T("BTN_PLAY"))) {
            EnsureOriginalLoaded();
            // The chain is applied before the source is chosen, which is why the processed state
            // is read again.
            if (SelectedProcessed() && edit.chainDirty) ApplyChain();  // uncommitted edits are heard
            const bool nowProcessed = SelectedProcessed();
            const sqdsp::AudioBuffer& src = nowProcessed ? edit.rendered : edit.original;
            const uint64_t frames = src.FrameCount();
            const double nowLen = ShownLengthSec();
            if (edit.originalLoaded && src.channels > 0 && frames > 0 && src.sampleRate > 0) {
                uint64_t first = 0;
                uint64_t count = frames;
                if (selection) {
                    // Example: 48000 frames with a selection of 0.25..0.5 gives first 12000, last
                    // 24000 and count 12000.
                    first = static_cast<uint64_t>(std::floor(selLo * static_cast<double>(frames)));
                    const uint64_t last = std::min<uint64_t>(frames, static_cast<uint64_t>(std::floor(selHi * static_cast<double>(frames))));
                    count = last > first ? last - first : 0;
                }
                float resume = -1.0f;
                // Resumes only without a selection and with the playhead inside the sound; a
                // playhead at or past 0.995 restarts from the beginning.
                if (!selection && preview.playPos > 0.0f && preview.playPos < 0.995f && preview.Of(id, nowProcessed))
                    resume = preview.playPos;
                // Selections of 32 frames or fewer are not played; the offset is first * channels
                // because the samples are interleaved.
                if (count > 32 &&
                    player.PlayBuffer(src.samples.data() + first * src.channels, count, src.channels, src.sampleRate, true)) {
                    // Loop bounds are -1 when the whole sound plays.
                    preview.Start(id, nowProcessed, selection ? selLo : -1.0f, selection ? selHi : -1.0f);
                    if (resume >= 0.0f) {
                        // playPos is set to the resume point so that the drawn playhead matches
                        // the seek.
                        player.SeekSeconds(nowLen * resume);
                        preview.playPos = resume;
                    }
                }
            }
        }
        if (audioOk) {
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n.T("TIP_PLAY_LOOP"));
            SameLineIfFits(i18n.T("BTN_PLAY_ORIGINAL"));
            // Enabled only while the processed sound is shown; it plays the file at the asset's
            // path.
            ImGui::BeginDisabled(!processed);
            if (ImGui::Button(i18n.T("BTN_PLAY_ORIGINAL")) &&
                player.Play(library.results[static_cast<size_t>(library.selected)].path.c_str()))
                preview.Start(id, false);
            ImGui::EndDisabled();
            SameLineIfFits(i18n.T("BTN_STOP"));
            if (ImGui::Button(i18n.T("BTN_STOP"))) player.Stop();
        }

        if (player.IsPlaying() && ours && len > 0.0) {
            const double s = player.CursorSeconds();
            if (s >= 0.0) {
                if (preview.loopStart >= 0.0f) {
                    const double span = preview.loopEnd - preview.loopStart;
                    // k is the looped span in seconds; fmod wraps the cursor into it. Example: len
                    // 10 s and loop 0.2..0.6 give k = 4; at s = 5 this yields 0.2 + 1/4 * 0.4 =
                    // 0.3.
                    const double k = len * span;
                    preview.playPos = k > 0.0 ? static_cast<float>(preview.loopStart + std::fmod(s, k) / k * span)
                                              : preview.loopStart;
                } else {
                    preview.playPos = static_cast<float>(std::min(s / len, 1.0));
                }
            }
        }

        const bool markable = preview.playPos >= 0.0f && ours && len > 0.0;
        ImGui::BeginDisabled(!markable);
        if (ImGui::SmallButton(i18n.T("BTN_MARK_IN"))) {
            waveView.selStart = preview.playPos;
            // If there is no end, or the end lies before the new start, the end moves to 1 so the
            // selection stays forward.
            if (waveView.selEnd < 0.0f || preview.playPos >= waveView.selEnd) waveView.selEnd = 1.0f;
        }
        SameLineIfFits(i18n.T("BTN_MARK_OUT"));
        if (ImGui::SmallButton(i18n.T("BTN_MARK_OUT"))) {
            waveView.selEnd = preview.playPos;
            // Mirrors Mark In: a start missing or after the new end falls back to 0.
            if (waveView.selStart < 0.0f || preview.playPos <= waveView.selStart) waveView.selStart = 0.0f;
        }
        ImGui::EndDisabled();
        SameLineIfFits(i18n.T("BTN_SEL_FROM_START"));
        if (ImGui::SmallButton(i18n.T("BTN_SEL_FROM_START"))) {
            waveView.selStart = 0.0f;
            // Keeps any existing end; the end becomes 1 only when there was none.
            if (waveView.selEnd < 0.0f) waveView.selEnd = 1.0f;
        }
        SameLineIfFits(i18n.T("BTN_SEL_TO_END"));
        if (ImGui::SmallButton(i18n.T("BTN_SEL_TO_END"))) {
            waveView.selEnd = 1.0f;
            if (waveView.selStart < 0.0f) waveView.selStart = 0.0f;
        }

        const bool canEdit = waveView.HasSelection();
        // Computed from the ordered bounds. Example: len 2 s and a selection of 0.25..0.75 give
        // 500 and 1500 ms.
        const double startMs = len * std::min(waveView.selStart, waveView.selEnd) * 1000.0;
        const double endMs = len * std::max(waveView.selStart, waveView.selEnd) * 1000.0;
        std::unique_ptr<sqdsp::AudioProcessor> added;
        ImGui::BeginDisabled(!canEdit);
        SameLineIfFits(i18n.T("BTN_TRIM_SEL"));
        if (ImGui::SmallButton(i18n.T("BTN_TRIM_SEL"))) {
            auto trim = std::make_unique<sqdsp::TrimProcessor>();
            trim->inMs = startMs;
            trim->outMs = endMs;
            added = std::move(trim);
        }
        SameLineIfFits(i18n.T("BTN_FADEIN_SEL"));
        if (ImGui::SmallButton(i18n.T("BTN_FADEIN_SEL"))) {
            auto fade = std::make_unique<sqdsp::FadeInProcessor>();
            // The fade-in runs from the sound's start to the selection's end: 1500 ms in the
            // example above.
            fade->ms = endMs;
            added = std::move(fade);
        }
        SameLineIfFits(i18n.T("BTN_FADEOUT_SEL"));
        if (ImGui::SmallButton(i18n.T("BTN_FADEOUT_SEL"))) {
            auto fade = std::make_unique<sqdsp::FadeOutProcessor>();
            // The fade-out runs from the selection's start to the sound's end: 2000 - 500 = 1500
            // ms in the example.
            fade->ms = len * 1000.0 - startMs;
            added = std::move(fade);
        }
        ImGui::EndDisabled();
        // At most one button is pressed in a frame. The view is reset because a trim changes the
        // length, and the chain is committed immediately instead of waiting for Play.
        if (added) {
            edit.chain.Add(std::move(added));
            waveView.Reset();
            CommitChain();
            edit.chainDirty = false;
        }

        if (canEdit) ImGui::TextColored(kSelectionText, i18n.T("FMT_SEL_MS"), startMs, endMs, endMs - startMs);
        if (markable) ImGui::TextDisabled(i18n.T("FMT_PLAYPOS"), len * preview.playPos * 1000.0);
        if (SelectedProcessed()) ImGui::TextColored(kSelectionText, "%s", i18n.T("CHAIN_APPLIED"));
    }

    // The cursor Y here is the height the controls took, read before the view fills the rest.
    layout.waveControlsH = ImGui::GetCursorPosY();
    DrawWaveformView();
}

// The invisible button supplies mouse state. Zoom, drags, clicks and keys update waveView first;
// scroll is clamped last. Then the grid, level guides, peaks, selection, playhead and overlays are
// drawn in that order.
void EditorApp::DrawWaveformView() {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // A width of at least 1 keeps the divisions by w finite.
    const float w = std::max(avail.x, 1.0f);
    const float h = std::max(avail.y - 8.0f, 48.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("waveview", ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const bool pressed = ImGui::IsItemActivated();
    const bool released = ImGui::IsItemDeactivated();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float left = origin.x;
    const float top = origin.y;
    dl->AddRectFilled(origin, ImVec2(left + w, top + h), 0xff1c1818);

    const bool haveAsset = library.selected >= 0 && library.selected < static_cast<int>(library.results.size());
    const bool processed = haveAsset && SelectedProcessed();
    const WaveformCache& cache = processed ? edit.renderedPeaks : edit.peaks;
    // Original peaks are drawn only while edit.peaksValid is set; processed peaks need only to
    // exist.
    const bool drawable = haveAsset && !cache.levels.empty() && (processed || edit.peaksValid);
    if (!drawable) {
        dl->AddText(ImVec2(left + 10.0f, top + 10.0f), 0xff8c8c8c, i18n.T("WAVEFORM_EMPTY"));
        return;
    }
    const int64_t id = library.results[static_cast<size_t>(library.selected)].id;
    const double len = ShownLengthSec();
    const bool ours = preview.Of(id, processed);
    const float u = (io.MousePos.x - left) / w;

    // Zoom is applied before anything else reads zoom or scroll, so the same frame uses the new
    // view.
    if (hovered && io.MouseWheel != 0.0f) ZoomAbout(waveView.zoom, waveView.scroll, io.MouseWheel, u);

    auto playheadX = [&](float& x) {
        if (!ours || preview.playPos < 0.0f) return false;
        x = left + (preview.playPos - waveView.scroll) * waveView.zoom * w;
        return true;
    };
    // The sound fraction under the mouse, clamped so that drags outside the view stop at the
    // edges.
    const float mouseFraction = std::clamp(waveView.scroll + std::clamp(u, 0.0f, 1.0f) / waveView.zoom, 0.0f, 1.0f);
    // Read before this frame's changes, so the release that ends a playhead drag is not also taken
    // as a click.
    const bool wasDraggingPlayhead = waveView.draggingPlayhead;
    float px = 0.0f;
    // A press without Shift within 6 px of the playhead grabs it.
    if (pressed && !io.KeyShift && playheadX(px) && std::fabs(io.MousePos.x - px) <= 6.0f)
        waveView.draggingPlayhead = true;
    if (waveView.draggingPlayhead) {
        SetPlayPosition(mouseFraction);
        if (!io.MouseDown[0]) waveView.draggingPlayhead = false;
    } else if (held && io.KeyShift) {
        if (!waveView.selecting) {
            waveView.selStart = waveView.selEnd = mouseFraction;
            waveView.selecting = true;
        } else {
            waveView.selEnd = mouseFraction;
        }
    } else {
        if (!io.KeyShift) waveView.selecting = false;
        // Panning: pixels become a fraction. Example: w 800 and zoom 4 turn 80 px into 0.025.
        if (held) waveView.scroll -= io.MouseDelta.x / w / waveView.zoom;
    }
    // A release after moving less than 3 px (9 squared) counts as a click and moves the playhead.
    if (released && !io.KeyShift && !wasDraggingPlayhead && !waveView.draggingPlayhead &&
        io.MouseDragMaxDistanceSqr[0] < 9.0f)
        SetPlayPosition(mouseFraction);

    if (!io.WantTextInput && ours && preview.playPos >= 0.0f && len > 0.0) {
        // Steps 10 ms, or 1 ms with Shift, as a fraction: for a 2 s sound, 10 ms is 0.005.
        const float step = static_cast<float>((io.KeyShift ? 1.0 : 10.0) / (len * 1000.0));
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true)) SetPlayPosition(preview.playPos - step);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true)) SetPlayPosition(preview.playPos + step);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
            waveView.selStart = waveView.selEnd = -1.0f;
    }
    // Keeps the view inside the sound: scroll is limited to 0..1 - 1/zoom, which is 0 at zoom 1.
    waveView.scroll = std::clamp(waveView.scroll, 0.0f, std::max(0.0f, 1.0f - 1.0f / waveView.zoom));

    const float mid = top + h * 0.5f;
    const float amp = h * 0.48f;
    if (len > 0.0) {
        const double visibleMs = len * 1000.0 / waveView.zoom;
        const double step = GridStepMs(visibleMs, w);
        const double leftMs = len * waveView.scroll * 1000.0;
        // A damaged duration could ask for millions of lines; a screen holds far fewer.
        int lines = 0;
        // Starts at the first multiple of step at or after the left edge.
        for (double t = std::ceil(leftMs / step) * step; t <= leftMs + visibleMs && lines < 4096; t += step, ++lines) {
            const float x = left + static_cast<float>((t - leftMs) / visibleMs * w);
            dl->AddLine(ImVec2(x, top), ImVec2(x, top + h), 0x12ffffff);
            dl->AddText(ImVec2(x + 3.0f, top + h - 16.0f), 0x8caaaaaa, GridLabel(t, step).c_str());
        }
    }
    dl->AddLine(ImVec2(left, mid), ImVec2(left + w, mid), 0x1affffff);
    static constexpr struct {
        float ratio;
        const char* label;
    } kGuides[] = {{0.501f, "-6"}, {0.251f, "-12"}, {0.063f, "-24"}};
    for (const auto& g : kGuides) {
        const float dy = amp * g.ratio;
        dl->AddLine(ImVec2(left, mid - dy), ImVec2(left + w, mid - dy), 0x0cffffff);
        dl->AddLine(ImVec2(left, mid + dy), ImVec2(left + w, mid + dy), 0x0cffffff);
        dl->AddText(ImVec2(left + 3.0f, mid - dy - 13.0f), 0x78969696, g.label);
    }

    // drawable ensured that levels are non-empty, so the index is at least 0.
    const int levelIndex = PeakLevelFor(cache, waveView.zoom, w);
    const WaveformCache::Level& level = cache.levels[static_cast<size_t>(levelIndex)];
    const int points = static_cast<int>(level.min.size());
    const ImU32 peakColour = processed ? 0xff6ebeff : 0xffffc878;
    const int columns = static_cast<int>(w);
    if (points > 0) {
        for (int x = 0; x < columns; ++x) {
            float lo = 0.0f;
            float hi = 0.0f;
            ColumnPeak(level, waveView.scroll, waveView.zoom, w, x, lo, hi);
            const float cx = left + static_cast<float>(x);
            // Screen y grows downward, so hi is drawn above mid; the +1 leaves at least one pixel
            // when lo equals hi.
            dl->AddLine(ImVec2(cx, mid - hi * amp), ImVec2(cx, mid - lo * amp + 1.0f), peakColour);
        }
    }

    if (waveView.HasSelection()) {
        auto screen = [&](float f) {
            // Clamped to the view, so a selection reaching past either edge is cut there.
            return std::clamp(left + (f - waveView.scroll) * waveView.zoom * w, left, left + w);
        };
        const float x0 = screen(std::min(waveView.selStart, waveView.selEnd));
        const float x1 = screen(std::max(waveView.selStart, waveView.selEnd));
        dl->AddRectFilled(ImVec2(x0, top), ImVec2(x1, top + h), 0x306ebeff);
        dl->AddRect(ImVec2(x0, top), ImVec2(x1, top + h), 0xa06ebeff);
    }

    // Drawn only when the playhead is inside the view, brighter while playing.
    if (playheadX(px) && px >= left && px <= left + w) {
        const ImU32 colour = player.IsPlaying() ? 0xdca0ff78 : 0x6ea0ff78;
        dl->AddLine(ImVec2(px, top), ImVec2(px, top + h), colour, 1.5f);
        dl->AddTriangleFilled(ImVec2(px - 5.0f, top), ImVec2(px + 5.0f, top), ImVec2(px, top + 7.0f), colour);
    }

    if (waveView.zoom > 1.01f) {
        char text[48];
        std::snprintf(text, sizeof text, "x%.0f  (%d pts)", waveView.zoom, points);
        dl->AddText(ImVec2(left + 8.0f, top + 6.0f), 0xc8c8c8c8, text);
    }
    // The hint appears only when there is no selection start.
    if (waveView.selStart < 0.0f) {
        // Shown only where it fits whole: cut at the left it reads as nonsense.
        const char* hint = i18n.T("WAVE_HINT");
        const float tw = ImGui::CalcTextSize(hint).x;
        if (tw + 20.0f <= w) dl->AddText(ImVec2(left + w - tw - 10.0f, top + 6.0f), 0x82a0a0a0, hint);
    }
}

} // namespace sqed
