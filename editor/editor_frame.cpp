// EditorApp::Frame: per-frame housekeeping and the layout of the one main
// window. What each region holds is drawn by the panel files; this file only
// decides where and whether.
#include "editor/editor_app.h"

#include "editor/editor_settings.h"

#include <imgui.h>

#include <algorithm>

namespace sqed {

namespace {

const ImVec4 kLiveButtonColour(0.15f, 0.45f, 0.20f, 1.0f);

// A splitter bar: an invisible button that changes `value` by the mouse
// movement while dragged and stores it under `key` when released.
void Splitter(AssetDb& db, const char* id, ImVec2 size, bool vertical, float& value, float lo,
              float hi, const char* key) {
    // A zero extent is refused by the GUI; a tiny window can produce one.
    if (size.x == 0.0f) size.x = 1.0f;
    if (size.y == 0.0f) size.y = 1.0f;
    ImGui::InvisibleButton(id, size);
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive()) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        value = std::clamp(value - (vertical ? delta.x : delta.y), lo, hi);
    }
    if (ImGui::IsItemDeactivated()) db.SetSetting(key, SizeToSetting(value));
}

} // namespace

void EditorApp::SetProfilerOpen(bool open) {
    profilerOpen = open;
    db.SetSetting("profiler_open", open ? "1" : "0");
}

void EditorApp::Frame() {
    RestoreWorkDir();
    PollWatchFolder();
    // Undo shortcut: never while a text field owns the keyboard, so Control+Z
    // there edits the text instead.
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.WantTextInput && (io.KeyCtrl || io.KeySuper) &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Z), false))
        ApplyUndoRedo(io.KeyShift);

    gpDrawn = false;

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

    const float lineH = ImGui::GetFrameHeightWithSpacing();
    const float editH = editHeight;
    const float libraryW = gpMode == 1 ? ImGui::GetContentRegionAvail().x - gpWidth - 9.0f : 0.0f;
    float bottomH = 4.0f;
    if (gpMode == 0) bottomH = lineH + (gpSectionOpen ? gpHeight + 8.0f : 0.0f) + 8.0f;
    const float libraryH = ImGui::GetContentRegionAvail().y - (lineH + 6.0f) - bottomH;

    ImGui::BeginChild("library_half", ImVec2(libraryW, libraryH), false);
    {
        DrawAssetTable(std::max(ImGui::GetContentRegionAvail().y - editH - 12.0f, 120.0f));
        Splitter(db, "##edit_hsplit", ImVec2(ImGui::GetContentRegionAvail().x, 5.0f), false,
                 editHeight, 110.0f, 600.0f, "edit_height");
        ImGui::BeginChild("chainpanel", ImVec2(320.0f, editH), true);
        DrawChainPanel();
        ImGui::EndChild();
        ImGui::SameLine();
        // The first engine heard in a run opens the panel once; after that
        // only the user opens or closes it.
        if (!profilerSeenLive && profiler.GetSnapshot().connected) {
            profilerSeenLive = true;
            if (!profilerOpen) SetProfilerOpen(true);
        }
        const bool expanded = profilerOpen;
        const float profW = expanded ? profilerWidth : 22.0f;
        const float waveW = ImGui::GetContentRegionAvail().x - profW - (expanded ? 13.0f : 8.0f);
        ImGui::BeginChild("waveform", ImVec2(waveW, editH), false);
        DrawWaveform();
        ImGui::EndChild();
        if (expanded) {
            ImGui::SameLine();
            Splitter(db, "##prof_vsplit", ImVec2(5.0f, editH), true, profilerWidth, 200.0f, 560.0f,
                     "profiler_width");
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

    if (gpMode == 0) {
        if (gpSectionOpen)
            Splitter(db, "##gp_hsplit", ImVec2(-1.0f, 5.0f), false, gpHeight, 140.0f, 800.0f, "gp_height");
        gpSectionOpen = ImGui::CollapsingHeader(i18n.T("GP_TITLE"), ImGuiTreeNodeFlags_DefaultOpen);
        if (gpSectionOpen) {
            ImGui::BeginChild("gp_section", ImVec2(0.0f, gpHeight), true);
            DrawGameProjectModeButtons();
            DrawGameProjectContent();
            ImGui::EndChild();
        }
    } else if (gpMode == 1) {
        ImGui::SameLine();
        Splitter(db, "##gp_vsplit", ImVec2(5.0f, libraryH), true, gpWidth, 320.0f, 1200.0f, "gp_width");
        ImGui::SameLine();
        ImGui::BeginChild("gp_right", ImVec2(gpWidth, libraryH), true);
        DrawGameProjectModeButtons();
        DrawGameProjectContent();
        ImGui::EndChild();
    }

    DrawStatusBar();
    ImGui::End();

    if (gpMode == 2) {
        ImGui::SetNextWindowSize(ImVec2(860.0f, 560.0f), ImGuiCond_Appearing);
        bool open = true;
        if (ImGui::Begin(i18n.T("GP_TITLE"), &open)) {
            DrawGameProjectModeButtons();
            DrawGameProjectContent();
        }
        ImGui::End();
        if (!open) {
            gpMode = 0;
            db.SetSetting("gp_mode", "0");
        }
    }

    if (!gpDrawn) gpKeyFocus = 0;
}

} // namespace sqed
