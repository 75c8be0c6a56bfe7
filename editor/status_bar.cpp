// The bottom row of the main window: the status line with the timing
// figures, and the action buttons at the right end.
#include "editor/editor_app.h"

#include <imgui.h>

#include <algorithm>

namespace sqed {

namespace {
const ImVec4 kStatusColour(1.0f, 0.5f, 0.4f, 1.0f);
} // namespace

void EditorApp::ReportSuccess(const std::string& text) {
    status = text;
    statusSuccess = text;
}

void EditorApp::ReportFailure(const std::string& text) {
    status = text;
    statusSuccess.clear();
}

void EditorApp::DrawStatusBar() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* const labels[] = {"BTN_DUCK", "BTN_FEEDBACK", "BTN_EXPORT", "BTN_KIT", "BTN_BUILD"};
    float buttonsW = 0.0f;
    for (const char* key : labels)
        buttonsW += ImGui::CalcTextSize(i18n.T(key)).x + 2.0f * style.FramePadding.x + style.ItemSpacing.x;

    const float width = std::max(ImGui::GetContentRegionAvail().x - buttonsW - style.ItemSpacing.x, 60.0f);
    ImGui::BeginChild("##statusline", ImVec2(width, ImGui::GetFrameHeight()), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (!status.empty()) {
        if (StatusIsFailure())
            ImGui::TextColored(kStatusColour, "%s", status.c_str());
        else
            ImGui::TextUnformatted(status.c_str());
        ImGui::SameLine();
    }
    // The format comes from the language file; its arguments are fixed.
    ImGui::TextDisabled(i18n.N("FMT_IOPROF", library.importCount), library.searchMs, edit.peaksMs, library.importCount,
                        library.importTotalMs, audioOk ? "" : i18n.T("NO_AUDIO"));
    ImGui::EndChild();
    if (!status.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.c_str());

    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - buttonsW);
    if (ImGui::Button(i18n.T("BTN_FEEDBACK"))) OpenFeedback();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n.T("TIP_FEEDBACK"));
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_DUCK"))) ImGui::OpenPopup("##duck_popup");
    // The popup grows upward from the button: opened where the pointer was, at
    // the bottom of the window, each added rule pushed the last row and the
    // add button off the screen.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMax().x, ImGui::GetItemRectMin().y), ImGuiCond_Always,
                            ImVec2(1.0f, 1.0f));
    DrawDuckPopup();
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_EXPORT"))) ExportBankDescription();
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_KIT"))) WriteKit();
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_BUILD"))) BuildSqb();
}

} // namespace sqed
