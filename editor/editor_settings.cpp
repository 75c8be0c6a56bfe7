#include "editor/editor_settings.h"
#include "dsp/json_depth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace sqed {

float SettingToSize(const std::string& text, float lo, float hi) {
    const double v = std::atof(text.c_str());
    // NaN compares false both ways; treat it like any other unreadable value.
    if (!(v == v)) return lo;
    return static_cast<float>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

int SettingToInt(const std::string& text, int lo, int hi) {
    // strtol rather than atoi: the same value for every in-range text, and a
    // huge one saturates instead of wrapping.
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp(v, static_cast<long>(lo), static_cast<long>(hi)));
}

bool SettingToFlag(const std::string& text) { return text == "1"; }

std::set<std::string> SettingToNameSet(const std::string& text) {
    std::set<std::string> names;
    const nlohmann::json doc = sqdsp::ParseStoredJson(text);
    if (doc.is_discarded() || !doc.is_array()) return names;
    for (const auto& element : doc) {
        if (element.is_string()) names.insert(element.get_ref<const std::string&>());
    }
    return names;
}

std::string SizeToSetting(float value) { return std::to_string(static_cast<long long>(value)); }

} // namespace sqed
