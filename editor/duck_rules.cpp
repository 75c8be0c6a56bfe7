#include "editor/duck_rules.h"
#include "dsp/json_depth.h"

namespace sqed {

using json = nlohmann::json;

json ParseDuckRules(const std::string& text) {
    json parsed = sqdsp::ParseStoredJson(text);
    if (!parsed.is_array()) return json::array();
    return parsed;
}

std::string DuckRulesText(const json& rules) {
    // nlohmann's objects keep their keys sorted; a source or target cut inside
    // a UTF-8 sequence is replaced, not thrown.
    return rules.dump(-1, ' ', false, json::error_handler_t::replace);
}

json DefaultDuckRule() {
    return json{{"source", "Voice"}, {"target", "BGM"}, {"db", -6.0}, {"attackMs", 100.0}, {"releaseMs", 400.0}};
}

std::string DuckRuleString(const json& rule, const char* key) {
    if (!rule.is_object()) return std::string();
    auto it = rule.find(key);
    return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double DuckRuleNumber(const json& rule, const char* key, double fallback) {
    if (!rule.is_object()) return fallback;
    auto it = rule.find(key);
    return it != rule.end() && it->is_number() ? it->get<double>() : fallback;
}

} // namespace sqed
