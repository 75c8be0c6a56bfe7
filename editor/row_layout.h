// Rows of widgets that must stay on screen in a narrow window: the width a
// button takes, and SameLine only where the next widget still fits.
#pragma once

#include <imgui.h>

namespace sqed {

// Width of a button labelled `label` (the part after "##" is not shown).
inline float ButtonWidth(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// SameLine, unless a widget `width` wide would not fit in the rest of the
// row: the row wraps instead of pushing it past the window's edge.
inline void SameLineIfFits(float width) {
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right) ImGui::SameLine();
}

} // namespace sqed
