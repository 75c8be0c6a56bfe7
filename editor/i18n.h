#pragma once
// Interface texts by key. Every text the editor draws is looked up here at
// the moment it is drawn; the texts come from one JSON file per language in
// the language folder ("en.json", "ja.json", ...).
//
// Keys beginning with "FMT_" or ending in "_FMT" hold printf formats; each
// language must keep the argument order and conversions of the English text.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sqed {

class I18n {
public:
    // Language code -> (key -> text).
    std::map<std::string, std::map<std::string, std::string>> tables;
    // (code, display name) of every loaded language, in display order:
    // "en", "ja", then the other codes in byte order.
    std::vector<std::pair<std::string, std::string>> languages;
    // Code of the current language.
    std::string current = "en";

    // Discards every table and reloads from the files directly in `dir`.
    // True when an "en" table was loaded. `current` is left as it is.
    bool LoadDir(const std::string& dir);

    // Selects `code` when a table for it is loaded, otherwise "en".
    void SetLanguage(const std::string& code);

    // Text of `key` in the current language, else in English, else `key`
    // itself. The pointer stays valid until the next LoadDir.
    const char* T(const char* key) const;
};

}  // namespace sqed
