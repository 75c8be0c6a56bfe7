#include "editor/variation_naming.h"

namespace sqed {

std::string ProposeVariationGroupName(const std::vector<std::string>& names) {
    if (names.empty()) return "var_group";
    std::string prefix = names.front();
    for (size_t i = 1; i < names.size(); ++i) {
        const std::string& other = names[i];
        size_t n = 0;
        while (n < prefix.size() && n < other.size() && prefix[n] == other[n]) ++n;
        prefix.resize(n);
    }
    // A byte-wise prefix may end inside a multi-byte character; drop the
    // partial character rather than propose a name that is not UTF-8.
    size_t cut = prefix.size();
    while (cut > 0 && cut < names.front().size() &&
           (static_cast<unsigned char>(names.front()[cut]) & 0xC0) == 0x80)
        --cut;
    prefix.resize(cut);
    while (!prefix.empty()) {
        const char c = prefix.back();
        if ((c >= '0' && c <= '9') || c == '-' || c == '_') prefix.pop_back();
        else break;
    }
    return prefix.empty() ? "var_group" : prefix;
}

std::string VariationMemberName(const std::string& base, int index) {
    return base + "__v" + std::to_string(index);
}

} // namespace sqed
