/*
 * Loads per-language key/text tables from the JSON files in one folder and answers text lookups
 * with fallback. LoadDir clears both tables and the language list, keeps the string members of
 * each readable ".json" file whose top level is an object, files them under the file's stem as the
 * language code, and records a display name. SetLanguage picks only a loaded code, and T then
 * tries the current language, then "en", then returns the key.
 */
#include "editor/i18n.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sqed {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// English first, Japanese second, every other code after them. Only the
// exact codes are ranked, so "en-GB" or "eng" sort among the others.
int LanguageRank(const std::string& code) {
    if (code == "en") return 0;
    if (code == "ja") return 1;
    return 2;
}

// False when the file cannot be opened or the read fails, so an unreadable file is skipped rather
// than loaded empty.
bool ReadWholeFile(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = text.str();
    return true;
}

}  // namespace

bool I18n::LoadDir(const std::string& dir) {
    tables.clear();
    languages.clear();

    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;

    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;  // the listing itself failed part-way: keep what was read
        const fs::directory_entry& entry = *it;
        std::error_code typeEc;
        if (!entry.is_regular_file(typeEc) || typeEc) continue;
        const fs::path& path = entry.path();
        if (path.extension().string() != ".json") continue;  // exact, case-sensitive

        std::string text;
        if (!ReadWholeFile(path, text)) continue;
        // Parsing without exceptions yields a discarded value for malformed text, so one broken
        // file is skipped and the rest still load.
        const json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) continue;

        const std::string code = path.stem().string();
        // Numbers, arrays and nested objects are dropped; only string members become texts.
        std::map<std::string, std::string>& table = tables[code];
        for (auto member = doc.begin(); member != doc.end(); ++member) {
            if (member.value().is_string()) {
                table[member.key()] = member.value().get_ref<const std::string&>();
            }
        }
        const auto name = table.find("_name");
        // A file with no string "_name" member is listed under its bare code.
        languages.emplace_back(code, name != table.end() ? name->second : code);
    }

    std::sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) {
        const int ra = LanguageRank(a.first);
        const int rb = LanguageRank(b.first);
        if (ra != rb) return ra < rb;
        return a.first < b.first;  // char_traits<char> compares as unsigned bytes
    });
    // A folder holding only "ja.json" returns false yet keeps the Japanese table.
    return tables.count("en") != 0;
}

void I18n::SetLanguage(const std::string& code) {
    // SetLanguage("fr") with no "fr" table selects "en" even when that is not loaded either; T
    // then returns keys unchanged.
    current = tables.count(code) != 0 ? code : std::string("en");
}

const char* I18n::T(const char* key) const {
    if (key == nullptr) return "";
    // With nothing loaded, each key is drawn as itself.
    if (tables.empty()) return key;
    const auto lookup = [this, key](const std::string& code) -> const char* {
        const auto table = tables.find(code);
        if (table == tables.end()) return nullptr;
        const auto text = table->second.find(key);
        return text != table->second.end() ? text->second.c_str() : nullptr;
    };
    if (const char* text = lookup(current)) return text;
    if (const char* text = lookup("en")) return text;
    return key;
}

}  // namespace sqed
