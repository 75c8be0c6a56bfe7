// The asset table: the current search result, six sortable columns, row
// selection with the keyboard and the mouse, audition on Space and
// double-click.
#include "editor/editor_app.h"

#include <imgui.h>

#include <cstdio>

namespace sqed {

namespace {

// Text colour for rows whose dupFlags entry is set.
const ImVec4 kDuplicateColour(1.0f, 0.45f, 0.4f, 1.0f);

// Placeholder for a numeric column whose stored value is zero.
void DisabledDash() { ImGui::TextDisabled("-"); }

} // namespace

// Called every frame. It handles keys first, then a header sort, then lays out only the visible
// rows, and cuts the layout short when a row action has searched again.
void EditorApp::DrawAssetTable(float height) {
    const ImGuiIO& io = ImGui::GetIO();
    const int n = static_cast<int>(library.results.size());

    // Keys act only while keyFocus is 0, which a click over the table sets below, and while no
    // text field takes input. Up or Down from no selection picks row 0, and both clamp at the
    // ends, so with 5 rows Down on row 4 stays on 4.
    if (gameProject.keyFocus == 0 && !io.WantTextInput && n > 0) {
        int target = library.selected;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true))
            target = library.selected < 0 ? 0 : std::min(library.selected + 1, n - 1);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true))
            target = std::max(library.selected - 1, 0);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home), false)) target = 0;
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_End), false)) target = n - 1;
        if (target != library.selected) {
            SelectAsset(target);
            library.scrollToSelected = true;
        }
        // Space toggles playback. If something is playing it stops. Otherwise it auditions the
        // selected row, using the rendered output when the chain is non-empty and its render is
        // valid, else the file, and preview records which of the two is playing.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false) && library.selected >= 0 && audioOk) {
            if (player.IsPlaying()) {
                player.Stop();
            } else {
                const Asset& a = library.results[static_cast<size_t>(library.selected)];
                const bool processed = !edit.chain.Empty() && edit.renderedValid;
                if (processed)
                    player.PlayBuffer(edit.rendered.samples.data(), edit.rendered.FrameCount(), edit.rendered.channels,
                                      edit.rendered.sampleRate, false);
                else
                    player.Play(a.path.c_str());
                preview.Start(a.id, processed);
            }
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) player.Stop();
    }

    {
        // The table's screen rectangle is taken before BeginTable, so a left click anywhere over
        // it, on rows or empty space, gives the table keyboard focus again.
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + height);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(min, max))
            gameProject.keyFocus = 0;
    }

    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_Hideable | ImGuiTableFlags_Sortable |
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV |
                                  ImGuiTableFlags_ScrollY;
    // BeginTable returns false when the table is not visible, and EndTable must then not be
    // called, hence the early return.
    if (!ImGui::BeginTable("assets", 6, flags, ImVec2(0.0f, height))) return;
    // Freezes the header row so it stays in view while the rows scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(i18n.T("COL_NAME"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(i18n.T("COL_CATEGORY"), ImGuiTableColumnFlags_WidthFixed, 110.0f);
    ImGui::TableSetupColumn(i18n.T("COL_LENGTH"), ImGuiTableColumnFlags_WidthFixed, 70.0f);
    ImGui::TableSetupColumn(i18n.T("COL_SR"), ImGuiTableColumnFlags_WidthFixed, 60.0f);
    ImGui::TableSetupColumn(i18n.T("COL_CH"), ImGuiTableColumnFlags_WidthFixed, 36.0f);
    ImGui::TableSetupColumn(i18n.T("COL_PATH"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();

    // SpecsDirty is raised when the sort changes. The new order is applied once here and the flag
    // cleared; with no sort spec left, sortColumn becomes -1.
    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && specs->SpecsDirty) {
        if (specs->SpecsCount > 0) {
            library.sortColumn = specs->Specs[0].ColumnIndex;
            library.sortAscending = specs->Specs[0].SortDirection != ImGuiSortDirection_Descending;
        } else {
            library.sortColumn = -1;
        }
        specs->SpecsDirty = false;
        // Keep the primary selection on the same asset; nothing is reloaded.
        const int64_t selectedId =
            library.selected >= 0 ? library.results.IdAt(static_cast<size_t>(library.selected)) : -1;
        // Row indices in multiSelection would point at other rows after the sort, so the set is
        // dropped. Only the primary selection is found again, by id.
        library.multiSelection.clear();
        library.SortResults();  // the duplicate flags move with their rows
        // If the id is not found in the sorted list, selected stays -1.
        library.selected = -1;
        for (size_t i = 0; i < library.results.size(); ++i) {
            if (library.results.IdAt(i) == selectedId) library.selected = static_cast<int>(i);
        }
        library.scrollToSelected = true;
    }

    // Only the rows in view are laid out: a listing can hold tens of
    // thousands of rows, and this runs every frame. The selected row is laid
    // out when it has to be scrolled to.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(library.results.size()));
    // Forces the selected row into the clipper's range even when it lies off screen, so
    // SetScrollHereY below can run on it.
    if (library.scrollToSelected && library.selected >= 0)
        clipper.ForceDisplayRangeByIndices(library.selected, library.selected + 1);
    bool stopRows = false;
    Asset drawn;  // a row read for drawing only; the list keeps no copy of it
    while (!stopRows && clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const Asset& a = library.results.Peek(static_cast<size_t>(i), drawn);
            // Every path out of the row body pops this ID, including the early exit below.
            ImGui::PushID(i);
            ImGui::TableNextRow();

            ImGui::TableSetColumnIndex(0);
            // dupFlags may be shorter than the results; rows past its end count as not duplicated.
            const bool duplicate =
                i < static_cast<int>(library.dupFlags.size()) && library.dupFlags[static_cast<size_t>(i)];
            if (duplicate) ImGui::PushStyleColor(ImGuiCol_Text, kDuplicateColour);
            const bool isSelected = i == library.selected || library.multiSelection.count(i) > 0;
            const bool clicked = ImGui::Selectable(a.name.c_str(), isSelected,
                                                   ImGuiSelectableFlags_SpanAllColumns |
                                                       ImGuiSelectableFlags_AllowDoubleClick);
            if (duplicate) ImGui::PopStyleColor();
            const bool hovered = ImGui::IsItemHovered();
            // The row a context menu acts on is the one shown as selected;
            // a right-click inside the selection keeps the selection.
            if (!isSelected && ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
                library.multiSelection.clear();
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
            // The result list has changed under the loop, so no further row may be read. The ID is
            // popped, the clipper ended early and both loops left, while EndTable below still
            // runs.
            if (listChanged) {
                ImGui::PopID();
                clipper.End();
                stopRows = true;
                break;
            }
            if (duplicate && hovered) ImGui::SetTooltip("%s", i18n.T("TIP_DUP_NAME"));
            if (clicked) {
                // Ctrl or Super click toggles row i in the multi-selection after first adding the
                // current primary row. Example: with row 2 selected, Ctrl-click on 5 gives {2, 5}
                // with 5 primary. A plain click clears the set.
                if (io.KeyCtrl || io.KeySuper) {
                    if (library.selected >= 0) library.multiSelection.insert(library.selected);
                    if (!library.multiSelection.erase(i)) library.multiSelection.insert(i);
                } else {
                    library.multiSelection.clear();
                }
                SelectAsset(i);
            }
            // Scrolls once, when the selected row is laid out, placing it 40 % down the view, then
            // clears the request.
            if (i == library.selected && library.scrollToSelected) {
                ImGui::SetScrollHereY(0.4f);
                library.scrollToSelected = false;
            }
            // A double-click always plays the file itself, never the rendered chain, unlike Space.
            if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && audioOk) {
                player.Play(a.path.c_str());
                preview.Start(a.id, false);
            }

            ImGui::TableSetColumnIndex(1);
            // Library rows show their category greyed with a [lib] prefix.
            if (a.library) ImGui::TextDisabled("[lib] %s", a.category.c_str());
            else ImGui::TextUnformatted(a.category.c_str());

            ImGui::TableSetColumnIndex(2);
            // A zero frame count, rate or channel count shows a grey dash instead of a number.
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
            // The full path also goes in a tooltip, because the stretching column may cut it off.
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", a.path.c_str());

            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

} // namespace sqed
