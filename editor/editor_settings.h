// Conversions of stored settings texts into layout values. A damaged value
// never fails: numbers that do not parse read as 0 and are then clamped.
#pragma once

#include <set>
#include <string>

namespace sqed {

// atof of the text, clamped to lo..hi.
float SettingToSize(const std::string& text, float lo, float hi);
// atoi of the text, clamped to lo..hi.
int SettingToInt(const std::string& text, int lo, int hi);
// True exactly when the text is "1".
bool SettingToFlag(const std::string& text);
// Every string element of a JSON array; anything else gives an empty set.
std::set<std::string> SettingToNameSet(const std::string& text);
// Whole-number text of a size (truncated), as splitters store it.
std::string SizeToSetting(float value);

} // namespace sqed
