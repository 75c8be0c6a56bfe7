// The bottom row of the main window: the status line with the timing figures.
#include "editor/editor_app.h"

#include <imgui.h>

#include <algorithm>

namespace sqed {

namespace {
const ImVec4 kStatusColour(1.0f, 0.5f, 0.4f, 1.0f);
} // namespace

void EditorApp::DrawStatusBar() {
    // The action buttons (duck rules, feedback, export, kit, build) take the
    // right end of this row once the bank and kit writers exist.
    const float buttonsW = 0.0f;
    const float width = std::max(ImGui::GetContentRegionAvail().x - buttonsW -
                                     ImGui::GetStyle().ItemSpacing.x,
                                 60.0f);
    ImGui::BeginChild("##statusline", ImVec2(width, ImGui::GetFrameHeight()), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (!status.empty()) {
        ImGui::TextColored(kStatusColour, "%s", status.c_str());
        ImGui::SameLine();
    }
    // The format comes from the language file; its arguments are fixed.
    ImGui::TextDisabled(i18n.T("FMT_IOPROF"), searchMs, peaksMs, importCount, importTotalMs,
                        audioOk ? "" : i18n.T("NO_AUDIO"));
    ImGui::EndChild();
    if (!status.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.c_str());
}

} // namespace sqed
