// The popup that edits the ducking rules between buses. The rules are one
// setting, re-read every frame the popup is open and written on every change;
// they are not part of undo.
#include "editor/editor_app.h"

#include "editor/duck_rules.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

namespace sqed {

namespace {

// A 24-byte text field over a rule's string member; true when edited.
bool RuleText(const char* id, const char* hint, nlohmann::json& rule, const char* key) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s", DuckRuleString(rule, key).c_str());
    ImGui::SetNextItemWidth(100.0f);
    if (!ImGui::InputTextWithHint(id, hint, buf, sizeof buf)) return false;
    rule[key] = buf;
    return true;
}

// A number field without step buttons or limits; true when edited.
bool RuleNumber(const char* label, const char* format, nlohmann::json& rule, const char* key, double fallback) {
    float value = static_cast<float>(DuckRuleNumber(rule, key, fallback));
    ImGui::SetNextItemWidth(70.0f);
    if (!ImGui::InputFloat(label, &value, 0.0f, 0.0f, format)) return false;
    // "inf" or "nan" would be written as null and lose the rule's value.
    if (!std::isfinite(value)) return false;
    rule[key] = static_cast<double>(value);
    return true;
}

} // namespace

void EditorApp::DrawDuckPopup() {
    if (!ImGui::BeginPopup("##duck_popup")) return;
    nlohmann::json rules = ParseDuckRules(db.GetSetting("duck_rules", "[]"));
    ImGui::TextDisabled("%s", i18n.T("DUCK_HELP"));

    bool changed = false;
    int remove = -1;
    for (size_t i = 0; i < rules.size(); ++i) {
        ImGui::PushID(static_cast<int>(2000 + i));
        nlohmann::json& rule = rules[i];
        if (rule.is_object()) {
            changed |= RuleText("##src", i18n.T("DUCK_SRC_HINT"), rule, "source");
            ImGui::SameLine();
            changed |= RuleText("##dst", i18n.T("DUCK_DST_HINT"), rule, "target");
            ImGui::SameLine();
            changed |= RuleNumber("dB", "%.1f", rule, "db", -6.0);
            ImGui::SameLine();
            changed |= RuleNumber("atk", "%.0f", rule, "attackMs", 100.0);
            ImGui::SameLine();
            changed |= RuleNumber("rel", "%.0f", rule, "releaseMs", 400.0);
        } else {
            // Not written by this editor: shown as it stands and kept, so that
            // editing the other rules does not drop it.
            const std::string text = rule.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            ImGui::TextDisabled("%.60s", text.c_str());
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("x")) remove = static_cast<int>(i);
        ImGui::PopID();
    }
    if (remove >= 0) {
        rules.erase(static_cast<size_t>(remove));
        changed = true;
    }
    if (rules.size() < kMaxDuckRules && ImGui::SmallButton(i18n.T("BTN_ADD"))) {
        rules.push_back(DefaultDuckRule());
        changed = true;
    }
    if (changed) db.SetSetting("duck_rules", DuckRulesText(rules));
    ImGui::EndPopup();
}

} // namespace sqed
