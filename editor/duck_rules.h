// The "duck_rules" setting: a JSON array of at most eight rules
//   {"attackMs":100.0,"db":-6.0,"releaseMs":400.0,"source":"Voice","target":"BGM"}
// read without exceptions and written compactly with sorted members.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace sqed {

constexpr size_t kMaxDuckRules = 8;

// The stored text as an array; anything that is not an array gives [].
nlohmann::json ParseDuckRules(const std::string& text);

// Compact text with each object's members sorted by name.
std::string DuckRulesText(const nlohmann::json& rules);

// The rule the add button appends.
nlohmann::json DefaultDuckRule();

// A member read for display: its string or number, else the fallback (a
// member of the wrong type is shown as the fallback and kept until edited).
std::string DuckRuleString(const nlohmann::json& rule, const char* key);
double DuckRuleNumber(const nlohmann::json& rule, const char* key, double fallback);

} // namespace sqed
