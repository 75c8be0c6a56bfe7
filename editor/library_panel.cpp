// The import row and the search row above the asset table: import, undo and
// redo, library de-duplication, the watched folder, the search with its
// filter, variation grouping of the selection, and the language choice.
#include "editor/editor_app.h"

#include "editor/variation_naming.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sqed {

namespace {

// Copies `text` into a fixed buffer, cut at a character boundary when long.
template <size_t N>
void CopyToBuffer(char (&buffer)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.copy(buffer, n);
    buffer[n] = '\0';
}

// A tooltip that also shows over a disabled button.
void Tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

} // namespace

void EditorApp::DrawImportRow() {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.5f);
    ImGui::InputTextWithHint("##import", i18n.T("IMPORT_HINT"), importBuf, sizeof importBuf);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(150.0f);
    ImGui::InputTextWithHint("##category", i18n.T("CATEGORY_HINT"), categoryBuf, sizeof categoryBuf);

    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_IMPORT_LIB")) && importBuf[0] != '\0') ImportPath(importBuf, true);
    Tooltip(i18n.T("TIP_IMPORT_LIB"));

    ImGui::SameLine();
    ImGui::BeginDisabled(undoStack.empty());
    if (ImGui::Button(i18n.T("BTN_UNDO"))) ApplyUndoRedo(false);
    ImGui::EndDisabled();
    Tooltip(i18n.T("TIP_UNDO"));
    ImGui::SameLine();
    ImGui::BeginDisabled(redoStack.empty());
    if (ImGui::Button(i18n.T("BTN_REDO"))) ApplyUndoRedo(true);
    ImGui::EndDisabled();
    Tooltip(i18n.T("TIP_REDO"));

    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_DEDUPE"))) {
        // Copies of the same bytes only, removed as one undo step.
        const int removed = RemoveAssetIds(db.FindLibraryDuplicates());
        char text[128];
        std::snprintf(text, sizeof text, i18n.T("DEDUPE_DONE_FMT"), removed);
        status = text;
    }
    Tooltip(i18n.T("TIP_DEDUPE"));

    ImGui::SameLine();
    const bool watching = !watchFolder.empty();
    // "###watch" keeps one widget id while the label changes with the state.
    const std::string watchLabel = std::string(i18n.T(watching ? "BTN_WATCH_ON" : "BTN_WATCH")) + "###watch";
    if (ImGui::Button(watchLabel.c_str())) {
        if (watching) {
            watchFolder.clear();
            watchSeen.clear();
            db.SetSetting("watch_folder", "");
        } else if (importBuf[0] != '\0') {
            watchFolder = importBuf;
            db.SetSetting("watch_folder", watchFolder);
            TakeWatchBaseline();
        }
    }
}

std::vector<int> EditorApp::SelectedRows() const {
    std::set<int> rows = multiSelection;
    if (selected >= 0) rows.insert(selected);
    // Only rows of the current list; every search clears the selection, but
    // callers index results with these.
    std::vector<int> out;
    for (int r : rows) {
        if (r >= 0 && r < static_cast<int>(results.size())) out.push_back(r);
    }
    return out;
}

void EditorApp::DrawSearchRow() {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.5f);
    if (ImGui::InputTextWithHint("##search", i18n.T("SEARCH_HINT"), searchBuf, sizeof searchBuf)) RunSearch();

    ImGui::SameLine();
    ImGui::SetNextItemWidth(110.0f);
    const char* filters[] = {i18n.T("FILTER_ALL"), i18n.T("FILTER_PROJECT"), i18n.T("FILTER_LIBRARY")};
    if (ImGui::Combo("##filter", &filter, filters, 3)) RunSearch();

    ImGui::SameLine();
    ImGui::Text(i18n.T("FMT_ASSETS"), static_cast<unsigned long long>(results.size()), searchMs);

    const std::vector<int> rows = SelectedRows();
    if (rows.size() > 1) {
        ImGui::SameLine();
        char label[160];
        std::snprintf(label, sizeof label, "%s (%d)###group_var", i18n.T("BTN_GROUP_VAR"),
                      static_cast<int>(rows.size()));
        if (ImGui::SmallButton(label)) {
            std::vector<std::string> names;
            for (int r : rows) names.push_back(results[static_cast<size_t>(r)].name);
            CopyToBuffer(groupNameBuf, ProposeVariationGroupName(names));
            groupMode = 0;
            ImGui::OpenPopup("##vargroup_popup");
        }
        if (ImGui::BeginPopup("##vargroup_popup")) {
            ImGui::SetNextItemWidth(240.0f);
            ImGui::InputTextWithHint("##vgname", i18n.T("HINT_GROUP_NAME"), groupNameBuf, sizeof groupNameBuf);
            ImGui::SetNextItemWidth(160.0f);
            const char* modes[] = {i18n.T("VAR_RANDOM"), i18n.T("VAR_RR")};
            ImGui::Combo("##vgmode", &groupMode, modes, 2);
            ImGui::SameLine();
            if (ImGui::Button(i18n.T("BTN_GROUP_VAR")) && groupNameBuf[0] != '\0') {
                if (GroupSelectionAsVariations()) ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }

    // The language menu sits at the right end of the row.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 170.0f);
    ImGui::SetNextItemWidth(170.0f);
    if (ImGui::BeginCombo("##lang", i18n.T("_name"))) {
        for (const auto& [code, display] : i18n.languages) {
            if (ImGui::Selectable(display.c_str(), code == i18n.current)) {
                i18n.SetLanguage(code);
                db.SetSetting("language", code);
            }
        }
        ImGui::EndCombo();
    }
}

bool EditorApp::GroupSelectionAsVariations() {
    const std::vector<int> rows = SelectedRows();
    if (rows.size() >= 9) {
        status = i18n.T("VAR_TOO_MANY");
        return false;
    }
    // Members are numbered in name order, whatever the table's sort.
    std::vector<std::pair<std::string, int64_t>> members;
    for (int r : rows) members.emplace_back(results[static_cast<size_t>(r)].name, results[static_cast<size_t>(r)].id);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int64_t> ids;
    for (const auto& m : members) ids.push_back(m.second);
    const int64_t keep = SelectedAssetId();
    PushUndo(ids);

    const std::string base = groupNameBuf;
    for (size_t n = 0; n < ids.size(); ++n) {
        db.RenameAsset(ids[n], VariationMemberName(base, static_cast<int>(n)));
        db.SetAssetLibrary(ids[n], false);
        if (n == 0) db.SetAssetVariation(ids[n], groupMode == 1 ? "roundrobin" : "");
    }
    char text[160];
    std::snprintf(text, sizeof text, i18n.T("VAR_GROUPED_FMT"), base.c_str(), static_cast<int>(ids.size()));
    status = text;
    CopyToBuffer(searchBuf, base);
    RunSearch();
    if (SelectAssetById(keep)) scrollToSelected = true;  // the sound being edited stays in the panel
    return true;
}

} // namespace sqed
