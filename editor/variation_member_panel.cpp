// Members of a variation group other than its head. The bank builds one
// event per group and takes every setting (flags, bus, priority, loop start,
// state, chain, curves) from the lowest-numbered member, so edits made on
// any other member would be stored and never heard. Such a member shows the
// group's settings read-only and a button that selects the row holding them.
#include "editor/editor_app.h"

#include "bank/bank_description.h"

#include <imgui.h>

#include <cstdio>
#include <string>

namespace sqed {

bool EditorApp::FindVariationHead(const Asset& member, Asset& head) {
    EditState::VariationHeadCache& c = edit.variationHeadCache;
    if (c.memberId == member.id && c.memberName == member.name && c.listed == library.results.size()) {
        if (c.found) head = c.head;
        return c.found;
    }
    c.memberId = member.id;
    c.memberName = member.name;
    c.listed = library.results.size();
    c.found = false;

    std::string base;
    int index = 0;
    if (member.library || !ParseVariationName(member.name, base, index)) return false;
    // The group is every project row of the base name, whether listed or not:
    // the game's bank holds them all.
    double ms = 0.0;
    int headIndex = -1;
    int members = 0;
    for (const Asset& a : db.Search(base, AssetFilter::Project, ms)) {
        std::string otherBase;
        int otherIndex = 0;
        if (!ParseVariationName(a.name, otherBase, otherIndex) || otherBase != base) continue;
        ++members;
        if (headIndex < 0 || otherIndex < headIndex || (otherIndex == headIndex && a.id < c.head.id)) {
            headIndex = otherIndex;
            c.head = a;
        }
    }
    c.found = members > 1 && c.head.id != member.id;
    if (c.found) head = c.head;
    return c.found;
}

void EditorApp::SelectVariationHead(const Asset& head) {
    if (SelectAssetById(head.id)) {
        library.scrollToSelected = true;
        return;
    }
    // Hidden by the search or the filter: show the group.
    std::string base;
    int index = 0;
    if (!ParseVariationName(head.name, base, index)) base = head.name;
    std::snprintf(library.searchBuf, sizeof library.searchBuf, "%s", base.c_str());
    library.filter = static_cast<int>(AssetFilter::All);
    RunSearch();
    if (SelectAssetById(head.id)) library.scrollToSelected = true;
}

void EditorApp::DrawVariationMember(const Asset& member, const Asset& head) {
    std::string base;
    int index = 0;
    ParseVariationName(member.name, base, index);
    ImGui::TextDisabled(i18n.T("FMT_VAR_MEMBER"), base.c_str());
    ImGui::TextWrapped(i18n.T("VAR_HEAD_FMT"), head.name.c_str());
    if (ImGui::Button(i18n.T("BTN_SELECT_HEAD"))) {
        SelectVariationHead(head);
        return;
    }

    // The head's settings as the bank takes them; nothing here can change.
    ImGui::BeginDisabled();
    bool looping = head.looping, streaming = head.streaming, compressed = head.compressed;
    ImGui::Checkbox(i18n.T("PROP_LOOP"), &looping);
    ImGui::SameLine();
    ImGui::Checkbox(i18n.T("PROP_STREAM"), &streaming);
    ImGui::SameLine();
    ImGui::Checkbox(i18n.T("PROP_COMPRESS"), &compressed);
    ImGui::EndDisabled();
    if (!head.bus.empty()) ImGui::TextDisabled("%s: %s", i18n.T("HINT_BUS"), head.bus.c_str());
    ImGui::TextDisabled("%s: %d", i18n.T("HINT_PRIORITY"), head.priority);
    if (head.looping && head.loopStartMs > 0.0)
        ImGui::TextDisabled("%s: %.0f", i18n.T("HINT_LOOPSTART"), head.loopStartMs);
    if (!head.stateGroup.empty())
        ImGui::TextDisabled("%s: %s = %s", i18n.T("HINT_STATE_GROUP"), head.stateGroup.c_str(), head.stateValue.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(i18n.T("TTL_CHAIN"));
    sqdsp::ProcessorChain headChain;
    if (sqdsp::ProcessorChain::FromJsonString(db.GetChain(head.id), headChain)) {
        for (size_t i = 0; i < headChain.processors.size(); ++i)
            ImGui::TextDisabled("%d. %s", static_cast<int>(i + 1), headChain.processors[i]->Type());
    }
}

} // namespace sqed
