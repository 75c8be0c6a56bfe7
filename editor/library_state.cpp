// The library panel's sort and duplicate marks: work on the shown rows
// alone, without the database or the GUI.
#include "editor/library_state.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace sqed {

void LibraryState::SortResults() {
    const size_t n = results.size();
    if (sortColumn < 0 || n == 0) return;
    // Keys read in place (no string copies), then one stable sort of the
    // positions by them; the duplicate flags follow their rows.
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    auto sortBy = [&](const auto& keys) {
        if (sortAscending) {
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        } else {
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[b] < keys[a]; });
        }
    };
    auto textKeys = [&](std::string_view (ResultList::*key)(size_t) const) {
        std::vector<std::string_view> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = (results.*key)(i);
        sortBy(keys);
    };
    switch (sortColumn) {
    case 0: textKeys(&ResultList::NameAt); break;
    case 1: textKeys(&ResultList::CategoryAt); break;
    case 2: {
        std::vector<double> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = results.DurationAt(i);
        sortBy(keys);
        break;
    }
    case 3:
    case 4: {
        std::vector<uint32_t> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = static_cast<uint32_t>(sortColumn == 3 ? results.SampleRateAt(i)
                                                                    : results.ChannelsAt(i));
        sortBy(keys);
        break;
    }
    case 5: textKeys(&ResultList::PathAt); break;
    default: return;
    }
    results.Permute(order);
    if (dupFlags.size() == n) {
        std::vector<bool> flags(n);
        for (size_t k = 0; k < n; ++k) flags[k] = dupFlags[order[k]];
        dupFlags.swap(flags);
    }
}

void LibraryState::RefreshDuplicateFlags() {
    // Names compared as bytes, counted over the shown project rows only.
    const size_t n = results.size();
    if (results.MarkDuplicateNames(dupFlags)) return;
    dupFlags.assign(n, false);
    std::unordered_map<std::string_view, int> counts;
    counts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (!results.LibraryAt(i)) ++counts[results.NameAt(i)];
    }
    for (size_t i = 0; i < n; ++i)
        dupFlags[i] = !results.LibraryAt(i) && counts.find(results.NameAt(i))->second > 1;
}

} // namespace sqed
