// The asset table: the current search result, six sortable columns, row
// selection with the keyboard and the mouse, audition on Space and
// double-click.
#include "editor/editor_app.h"

#include <imgui.h>

#include <cstdio>

namespace sqed {

namespace {

const ImVec4 kDuplicateColour(1.0f, 0.45f, 0.4f, 1.0f);

void DisabledDash() { ImGui::TextDisabled("-"); }

} // namespace

void EditorApp::DrawAssetTable(float height) {
    const ImGuiIO& io = ImGui::GetIO();
    const int n = static_cast<int>(results.size());

    if (gameProject.keyFocus == 0 && !io.WantTextInput && n > 0) {
        int target = selected;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true))
            target = selected < 0 ? 0 : std::min(selected + 1, n - 1);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true))
            target = std::max(selected - 1, 0);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home), false)) target = 0;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_End), false)) target = n - 1;
        if (target != selected) {
            SelectAsset(target);
            scrollToSelected = true;
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false) && selected >= 0 && audioOk) {
            if (player.IsPlaying()) {
                player.Stop();
            } else {
                const Asset& a = results[static_cast<size_t>(selected)];
                const bool processed = !chain.Empty() && renderedValid;
                if (processed)
                    player.PlayBuffer(rendered.samples.data(), rendered.FrameCount(), rendered.channels,
                                      rendered.sampleRate, false);
                else
                    player.Play(a.path.c_str());
                preview.Start(a.id, processed);
            }
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) player.Stop();
    }

    {
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + height);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(min, max))
            gameProject.keyFocus = 0;
    }

    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_Hideable | ImGuiTableFlags_Sortable |
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("assets", 6, flags, ImVec2(0.0f, height))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(i18n.T("COL_NAME"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(i18n.T("COL_CATEGORY"), ImGuiTableColumnFlags_WidthFixed, 110.0f);
    ImGui::TableSetupColumn(i18n.T("COL_LENGTH"), ImGuiTableColumnFlags_WidthFixed, 70.0f);
    ImGui::TableSetupColumn(i18n.T("COL_SR"), ImGuiTableColumnFlags_WidthFixed, 60.0f);
    ImGui::TableSetupColumn(i18n.T("COL_CH"), ImGuiTableColumnFlags_WidthFixed, 36.0f);
    ImGui::TableSetupColumn(i18n.T("COL_PATH"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();

    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && specs->SpecsDirty) {
        if (specs->SpecsCount > 0) {
            sortColumn = specs->Specs[0].ColumnIndex;
            sortAscending = specs->Specs[0].SortDirection != ImGuiSortDirection_Descending;
        } else {
            sortColumn = -1;
        }
        specs->SpecsDirty = false;
        // Keep the primary selection on the same asset; nothing is reloaded.
        const int64_t selectedId = selected >= 0 ? results.IdAt(static_cast<size_t>(selected)) : -1;
        multiSelection.clear();
        SortResults();  // the duplicate flags move with their rows
        selected = -1;
        for (size_t i = 0; i < results.size(); ++i) {
            if (results.IdAt(i) == selectedId) selected = static_cast<int>(i);
        }
        scrollToSelected = true;
    }

    // Only the rows in view are laid out: a listing can hold tens of
    // thousands of rows, and this runs every frame. The selected row is laid
    // out when it has to be scrolled to.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(results.size()));
    if (scrollToSelected && selected >= 0) clipper.ForceDisplayRangeByIndices(selected, selected + 1);
    bool stopRows = false;
    Asset drawn;  // a row read for drawing only; the list keeps no copy of it
    while (!stopRows && clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const Asset& a = results.Peek(static_cast<size_t>(i), drawn);
            ImGui::PushID(i);
            ImGui::TableNextRow();

            ImGui::TableSetColumnIndex(0);
            const bool duplicate = i < static_cast<int>(dupFlags.size()) && dupFlags[static_cast<size_t>(i)];
            if (duplicate) ImGui::PushStyleColor(ImGuiCol_Text, kDuplicateColour);
            const bool isSelected = i == selected || multiSelection.count(i) > 0;
            const bool clicked = ImGui::Selectable(a.name.c_str(), isSelected,
                                                   ImGuiSelectableFlags_SpanAllColumns |
                                                       ImGuiSelectableFlags_AllowDoubleClick);
            if (duplicate) ImGui::PopStyleColor();
            const bool hovered = ImGui::IsItemHovered();
            // The row a context menu acts on is the one shown as selected;
            // a right-click inside the selection keeps the selection.
            if (!isSelected && ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
                multiSelection.clear();
                SelectAsset(i);
            }
            // Reverify and remove search again: the rows below are stale then.
            bool listChanged = false;
            char menuId[40];
            std::snprintf(menuId, sizeof menuId, "##rowctx%lld", static_cast<long long>(a.id));
            if (ImGui::BeginPopupContextItem(menuId)) {
                if (ImGui::MenuItem(i18n.T("CTX_COPY_PATH"))) ImGui::SetClipboardText(a.path.c_str());
                if (ImGui::MenuItem(i18n.T("CTX_REVERIFY"))) {
                    ReverifyAsset(i);
                    listChanged = true;
                }
                if (ImGui::MenuItem(i18n.T("CTX_REMOVE"))) {
                    RemoveAssets(i);
                    listChanged = true;
                }
                ImGui::EndPopup();
            }
            if (listChanged) {
                ImGui::PopID();
                clipper.End();
                stopRows = true;
                break;
            }
            if (duplicate && hovered) ImGui::SetTooltip("%s", i18n.T("TIP_DUP_NAME"));
            if (clicked) {
                if (io.KeyCtrl || io.KeySuper) {
                    if (selected >= 0) multiSelection.insert(selected);
                    if (!multiSelection.erase(i)) multiSelection.insert(i);
                } else {
                    multiSelection.clear();
                }
                SelectAsset(i);
            }
            if (i == selected && scrollToSelected) {
                ImGui::SetScrollHereY(0.4f);
                scrollToSelected = false;
            }
            if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && audioOk) {
                player.Play(a.path.c_str());
                preview.Start(a.id, false);
            }

            ImGui::TableSetColumnIndex(1);
            if (a.library) ImGui::TextDisabled("[lib] %s", a.category.c_str());
            else ImGui::TextUnformatted(a.category.c_str());

            ImGui::TableSetColumnIndex(2);
            if (a.frameCount != 0) ImGui::Text("%.2fs", a.durationSec);
            else DisabledDash();

            ImGui::TableSetColumnIndex(3);
            if (a.sampleRate != 0) ImGui::Text("%u", static_cast<unsigned>(a.sampleRate));
            else DisabledDash();

            ImGui::TableSetColumnIndex(4);
            if (a.channels != 0) ImGui::Text("%u", static_cast<unsigned>(a.channels));
            else DisabledDash();

            ImGui::TableSetColumnIndex(5);
            ImGui::TextUnformatted(a.path.c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", a.path.c_str());

            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

} // namespace sqed
