// EditorApp::Frame: per-frame housekeeping and the layout of the one main
// window. What each region holds is drawn by the panel files; this file only
// decides where and whether.
#include "editor/editor_app.h"

#include "editor/editor_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace sqed {

namespace {

const ImVec4 kLiveButtonColour(0.15f, 0.45f, 0.20f, 1.0f);

// A splitter bar: an invisible button that changes the layout size `which`
// by the mouse movement while dragged and stores it under its key when
// released. It stays in the size's range, and at most `room` where the
// window has less room than the range allows.
void Splitter(AssetDb& db, LayoutState& layout, LayoutSize which, const char* id, ImVec2 size, bool vertical,
              float room) {
    const LayoutSizeSpec& spec = SpecOf(which);
    float& value = layout.Size(which);
    const float lo = spec.lo;
    const float hi = std::max(std::min(spec.hi, room), spec.lo);
    // A zero extent is refused by the GUI; a tiny window can produce one.
    if (size.x == 0.0f) size.x = 1.0f;
    if (size.y == 0.0f) size.y = 1.0f;
    ImGui::InvisibleButton(id, size);
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
        // Shown under the pointer only: the bar is found without cluttering the window.
        ImGui::GetWindowDrawList()->AddRectFilled(
            ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
            ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered));
    }
    if (ImGui::IsItemActive()) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        value = std::clamp(value - (vertical ? delta.x : delta.y), lo, hi);
    }
    if (ImGui::IsItemDeactivated()) db.SetSetting(spec.key, SizeToSetting(value));
}

} // namespace

void EditorApp::SetProfilerOpen(bool open) {
    layout.profilerOpen = open;
    db.SetSetting("profiler_open", open ? "1" : "0");
}

void EditorApp::Frame() {
    RestoreWorkDir();
    NoteInput();
    PollWatchFolder();
    // Undo shortcut: never while a text field owns the keyboard, so Control+Z
    // there edits the text instead.
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.WantTextInput && (io.KeyCtrl || io.KeySuper) &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Z), false))
        ApplyUndoRedo(io.KeyShift);

    gameProject.drawn = false;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    const ImGuiWindowFlags mainFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse;
    ImGui::Begin("Sonorquill Editor", nullptr, mainFlags);

    DrawImportRow();
    DrawSearchRow();
    ImGui::Separator();

    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    const float gap = spacing.y;
    // A vertical splitter between two panels on one line: its width and the
    // item spacing on both sides.
    const float vsplitW = 5.0f + 2.0f * spacing.x;
    const float libraryW =
        layout.gpMode == GpMode::Right ? ImGui::GetContentRegionAvail().x - layout.gpWidth - vsplitW : 0.0f;
    const float frameH = ImGui::GetFrameHeight();
    const float splitterH = 5.0f;
    // The edit row needs room for the waveform's buttons (as they wrapped in
    // the last frame) and a usable view under them.
    const float editMin = std::max(110.0f, std::ceil(layout.waveControlsH) + 56.0f);
    const float tableMin = 120.0f;
    // Below the library: its spacing and the status bar, and at the bottom
    // the game-project header, splitter and section. They add up to the
    // window exactly, so the status bar sits on the bottom edge.
    const float belowRows = ImGui::GetContentRegionAvail().y - gap - frameH;
    // The bottom section takes what the library and its edit row leave.
    const float gpFixed = frameH + gap + splitterH + gap + gap;
    const float gpMax = std::max(belowRows - gpFixed - (tableMin * 0.5f + splitterH + 2.0f * gap + editMin), 60.0f);
    const float gpShownH = std::floor(std::min(layout.gpHeight, gpMax));
    float bottomH = 0.0f;
    if (layout.gpMode == GpMode::Bottom) bottomH = layout.gpSectionOpen ? gpFixed + gpShownH : frameH + gap;
    const float libraryH = std::max(belowRows - bottomH, 60.0f);

    ImGui::BeginChild("library_half", ImVec2(libraryW, libraryH), false);
    {
        // Table, splitter and edit row fill the child exactly: one pixel more
        // gives it a scrollbar, and an edit row taller than the room left is
        // cut off at the bottom. The stored height holds where there is room.
        const float room = ImGui::GetContentRegionAvail().y - splitterH - 2.0f * gap;
        float editH = std::min(layout.editHeight, room - tableMin);
        // Short of room the table gives way down to half its height first.
        if (editH < editMin) editH = std::min(editMin, std::max(room - tableMin * 0.5f, room * 0.6f));
        editH = std::floor(std::max(editH, 1.0f));
        DrawAssetTable(std::max(room - editH, 1.0f));
        Splitter(db, layout, LayoutSize::EditHeight, "##edit_hsplit",
                 ImVec2(ImGui::GetContentRegionAvail().x, splitterH), false, room - tableMin);
        // The side panels give way first in a narrow window: the waveform
        // keeps at least 240 pixels where there are that many.
        const float rowW = ImGui::GetContentRegionAvail().x;
        const float chainW = std::floor(std::min(320.0f, rowW * 0.4f));
        ImGui::BeginChild("chainpanel", ImVec2(chainW, editH), true);
        DrawChainPanel();
        ImGui::EndChild();
        ImGui::SameLine();
        // The first engine heard in a run opens the panel once; after that
        // only the user opens or closes it.
        if (!profilerPanel.seenLive && profiler.GetSnapshot().connected) {
            profilerPanel.seenLive = true;
            if (!layout.profilerOpen) SetProfilerOpen(true);
        }
        const bool expanded = layout.profilerOpen;
        const float afterChain = ImGui::GetContentRegionAvail().x;
        const float profW =
            expanded ? std::min(layout.profilerWidth, std::max(afterChain - vsplitW - 240.0f, 120.0f)) : 22.0f;
        const float waveW = afterChain - profW - (expanded ? vsplitW : spacing.x);
        ImGui::BeginChild("waveform", ImVec2(waveW, editH), false);
        DrawWaveform();
        ImGui::EndChild();
        if (expanded) {
            ImGui::SameLine();
            Splitter(db, layout, LayoutSize::ProfilerWidth, "##prof_vsplit", ImVec2(5.0f, editH), true,
                     std::floor(afterChain - vsplitW - 240.0f));
        }
        ImGui::SameLine();
        ImGui::BeginChild("profiler", ImVec2(profW, editH), true);
        if (expanded) {
            if (ImGui::SmallButton(">")) SetProfilerOpen(false);
            ImGui::SameLine();
            DrawProfilerPanel();
        } else {
            const bool live = profiler.GetSnapshot().connected;
            if (live) ImGui::PushStyleColor(ImGuiCol_Button, kLiveButtonColour);
            if (ImGui::SmallButton("<")) SetProfilerOpen(true);
            if (live) ImGui::PopStyleColor();
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Live Profiler%s", live ? " (LIVE)" : "");
        }
        ImGui::EndChild();
    }
    ImGui::EndChild();

    if (layout.gpMode == GpMode::Bottom) {
        if (layout.gpSectionOpen)
            Splitter(db, layout, LayoutSize::GpHeight, "##gp_hsplit", ImVec2(-1.0f, splitterH), false, gpMax);
        // The sketch popup is drawn by the section: a request for it opens it.
        if (sketchPopup.openRequest) layout.gpSectionOpen = true;
        ImGui::SetNextItemOpen(layout.gpSectionOpen);
        layout.gpSectionOpen = ImGui::CollapsingHeader(i18n.T("GP_TITLE"));
        if (layout.gpSectionOpen) {
            ImGui::BeginChild("gp_section", ImVec2(0.0f, gpShownH), true);
            DrawGameProjectModeButtons();
            DrawGameProjectContent();
            ImGui::EndChild();
        }
    } else if (layout.gpMode == GpMode::Right) {
        ImGui::SameLine();
        Splitter(db, layout, LayoutSize::GpWidth, "##gp_vsplit", ImVec2(5.0f, libraryH), true, FLT_MAX);
        ImGui::SameLine();
        ImGui::BeginChild("gp_right", ImVec2(layout.gpWidth, libraryH), true);
        DrawGameProjectModeButtons();
        DrawGameProjectContent();
        ImGui::EndChild();
    }

    DrawStatusBar();
    ImGui::End();

    if (layout.gpMode == GpMode::Window) {
        ImGui::SetNextWindowSize(ImVec2(860.0f, 560.0f), ImGuiCond_Appearing);
        bool open = true;
        if (ImGui::Begin(i18n.T("GP_TITLE"), &open)) {
            DrawGameProjectModeButtons();
            DrawGameProjectContent();
        }
        ImGui::End();
        if (!open) {
            layout.gpMode = GpMode::Bottom;
            layout.gpSectionOpen = true;  // back at the bottom as it was: open
            db.SetSetting("gp_mode", "0");
        }
    }

    if (!gameProject.drawn) gameProject.keyFocus = 0;
}

} // namespace sqed
