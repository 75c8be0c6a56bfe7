// The import row and the search row above the asset table: import, undo and
// redo, library de-duplication, the watched folder, the search with its
// filter, variation grouping of the selection, and the language choice.
#include "editor/editor_app.h"

#include "editor/row_layout.h"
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
    // The path field takes what the buttons leave (half the row at most);
    // when even its smallest width does not fit, the buttons wrap.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const bool watching = !watchFolder.empty();
    const char* const buttons[] = {"BTN_IMPORT_LIB", "BTN_UNDO", "BTN_REDO", "BTN_DEDUPE",
                                   watching ? "BTN_WATCH_ON" : "BTN_WATCH"};
    float buttonsW = 0.0f;
    for (const char* key : buttons) buttonsW += ButtonWidth(i18n.T(key)) + spacing;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float categoryW = std::min(150.0f, std::max(avail * 0.2f, 60.0f));
    ImGui::SetNextItemWidth(std::clamp(avail - buttonsW - categoryW - spacing, 160.0f, std::max(avail * 0.5f, 160.0f)));
    ImGui::InputTextWithHint("##import", i18n.T("IMPORT_HINT"), library.importBuf, sizeof library.importBuf);
    SameLineIfFits(categoryW);
    ImGui::SetNextItemWidth(categoryW);
    ImGui::InputTextWithHint("##category", i18n.T("CATEGORY_HINT"), library.categoryBuf, sizeof library.categoryBuf);

    SameLineIfFits(ButtonWidth(i18n.T("BTN_IMPORT_LIB")));
    if (ImGui::Button(i18n.T("BTN_IMPORT_LIB")) && library.importBuf[0] != '\0') ImportPath(library.importBuf, true);
    Tooltip(i18n.T("TIP_IMPORT_LIB"));

    SameLineIfFits(ButtonWidth(i18n.T("BTN_UNDO")));
    ImGui::BeginDisabled(undoStack.empty());
    if (ImGui::Button(i18n.T("BTN_UNDO"))) ApplyUndoRedo(false);
    ImGui::EndDisabled();
    Tooltip(i18n.T("TIP_UNDO"));
    SameLineIfFits(ButtonWidth(i18n.T("BTN_REDO")));
    ImGui::BeginDisabled(redoStack.empty());
    if (ImGui::Button(i18n.T("BTN_REDO"))) ApplyUndoRedo(true);
    ImGui::EndDisabled();
    Tooltip(i18n.T("TIP_REDO"));

    SameLineIfFits(ButtonWidth(i18n.T("BTN_DEDUPE")));
    if (ImGui::Button(i18n.T("BTN_DEDUPE"))) {
        // Copies of the same bytes only, removed as one undo step.
        const int removed = RemoveAssetIds(db.FindLibraryDuplicates());
        char text[128];
        std::snprintf(text, sizeof text, i18n.N("DEDUPE_DONE_FMT", removed), removed);
        ReportSuccess(text);
    }
    Tooltip(i18n.T("TIP_DEDUPE"));

    // "###watch" keeps one widget id while the label changes with the state.
    const std::string watchLabel = std::string(i18n.T(watching ? "BTN_WATCH_ON" : "BTN_WATCH")) + "###watch";
    SameLineIfFits(ButtonWidth(watchLabel.c_str()));
    if (ImGui::Button(watchLabel.c_str())) {
        if (watching) {
            watchFolder.clear();
            watchSeen.clear();
            db.SetSetting("watch_folder", "");
        } else if (library.importBuf[0] != '\0') {
            watchFolder = library.importBuf;
            db.SetSetting("watch_folder", watchFolder);
            TakeWatchBaseline();
        }
    }
}

void EditorApp::DrawSearchRow() {
    // The search field takes what the rest of the row leaves (half the row
    // at most); the rest wraps when even its smallest width does not fit.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float langW = 170.0f;
    const float filterW = 110.0f;
    char count[96];
    std::snprintf(count, sizeof count, i18n.N("FMT_ASSETS", static_cast<long long>(library.results.size())),
                  static_cast<unsigned long long>(library.results.size()), library.searchMs);
    const std::vector<int> rows = library.SelectedRows();
    char label[160];
    std::snprintf(label, sizeof label, "%s (%d)###group_var", i18n.T("BTN_GROUP_VAR"), static_cast<int>(rows.size()));
    float restW = filterW + ImGui::CalcTextSize(count).x + langW + 3.0f * spacing;
    if (rows.size() > 1) restW += ButtonWidth(label) + spacing;
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetNextItemWidth(std::clamp(avail - restW, 160.0f, std::max(avail * 0.5f, 160.0f)));
    if (ImGui::InputTextWithHint("##search", i18n.T("SEARCH_HINT"), library.searchBuf, sizeof library.searchBuf))
        RunSearch();

    SameLineIfFits(filterW);
    ImGui::SetNextItemWidth(filterW);
    const char* filters[] = {i18n.T("FILTER_ALL"), i18n.T("FILTER_PROJECT"), i18n.T("FILTER_LIBRARY")};
    if (ImGui::Combo("##filter", &library.filter, filters, 3)) RunSearch();

    SameLineIfFits(ImGui::CalcTextSize(count).x);
    ImGui::TextUnformatted(count);

    if (rows.size() > 1) {
        SameLineIfFits(ButtonWidth(label));
        if (ImGui::SmallButton(label)) {
            std::vector<std::string> names;
            for (int r : rows) names.push_back(library.results[static_cast<size_t>(r)].name);
            CopyToBuffer(library.groupNameBuf, ProposeVariationGroupName(names));
            library.groupMode = 0;
            ImGui::OpenPopup("##vargroup_popup");
        }
        if (ImGui::BeginPopup("##vargroup_popup")) {
            ImGui::SetNextItemWidth(240.0f);
            ImGui::InputTextWithHint("##vgname", i18n.T("HINT_GROUP_NAME"), library.groupNameBuf,
                                     sizeof library.groupNameBuf);
            ImGui::SetNextItemWidth(160.0f);
            const char* modes[] = {i18n.T("VAR_RANDOM"), i18n.T("VAR_RR")};
            ImGui::Combo("##vgmode", &library.groupMode, modes, 2);
            ImGui::SameLine();
            if (ImGui::Button(i18n.T("BTN_GROUP_VAR")) && library.groupNameBuf[0] != '\0') {
                if (GroupSelectionAsVariations()) ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }

    // The language menu sits at the right end of the row, or of the next one
    // when the row is full.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + spacing + langW <= right) {
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - langW);
    } else {
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - langW);
    }
    ImGui::SetNextItemWidth(langW);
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
    const std::vector<int> rows = library.SelectedRows();
    if (rows.size() >= 9) {
        ReportFailure(i18n.T("VAR_TOO_MANY"));
        return false;
    }
    // Members are numbered in name order, whatever the table's sort.
    std::vector<std::pair<std::string, int64_t>> members;
    for (int r : rows)
        members.emplace_back(library.results[static_cast<size_t>(r)].name, library.results[static_cast<size_t>(r)].id);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int64_t> ids;
    for (const auto& m : members) ids.push_back(m.second);
    const int64_t keep = library.SelectedAssetId();
    PushUndo(ids);

    const std::string base = library.groupNameBuf;
    for (size_t n = 0; n < ids.size(); ++n) {
        db.RenameAsset(ids[n], VariationMemberName(base, static_cast<int>(n)));
        db.SetAssetLibrary(ids[n], false);
        if (n == 0) db.SetAssetVariation(ids[n], library.groupMode == 1 ? "roundrobin" : "");
    }
    char text[160];
    std::snprintf(text, sizeof text, i18n.T("VAR_GROUPED_FMT"), base.c_str(), static_cast<int>(ids.size()));
    ReportSuccess(text);
    CopyToBuffer(library.searchBuf, base);
    RunSearch();
    if (SelectAssetById(keep)) library.scrollToSelected = true;  // the sound being edited stays in the panel
    return true;
}

} // namespace sqed
