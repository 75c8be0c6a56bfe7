// The library panel's state: what the search and import rows hold, the rows
// the list shows (with their duplicate flags and sort order), the selection,
// and the figures the status bar reports for the last search and import.
#pragma once

#include "editor/result_list.h"
#include "library/asset.h"
#include "library/import_batch.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace sqed {

struct LibraryState {
    char searchBuf[256] = {};
    char importBuf[512] = {};
    char categoryBuf[64] = {};
    ResultList results;  // the shown rows; copied out of the search index only when asked for
    std::vector<bool> dupFlags;
    int filter = static_cast<int>(AssetFilter::All);
    int sortColumn = -1;
    bool sortAscending = true;
    int selected = -1;
    std::set<int> multiSelection;
    char groupNameBuf[64] = {};
    int groupMode = 0;
    bool scrollToSelected = false;

    std::set<std::string> projectNames;
    // What projectNames and the game project's backup names were last
    // brought up to date from, so that a search redoes neither unless they
    // changed (library_ops.cpp).
    uint64_t projectNamesVersion = 0;

    double searchMs = 0.0;
    double importTotalMs = 0.0;
    int importCount = 0;
    std::vector<ImportFailure> lastImportFailures;  // of the last import

    // Sorts the shown rows by sortColumn (stable; the duplicate flags move
    // with their rows); nothing to do without a sort column.
    void SortResults();
    // Marks the project rows whose name another shown project row shares.
    void RefreshDuplicateFlags();

    // Rows of the selection: multiSelection plus the primary row, ascending.
    // Only rows of the current list; every search clears the selection, but
    // callers index results with these.
    std::vector<int> SelectedRows() const {
        std::set<int> rows = multiSelection;
        if (selected >= 0) rows.insert(selected);
        std::vector<int> out;
        for (int r : rows) {
            if (r >= 0 && r < static_cast<int>(results.size())) out.push_back(r);
        }
        return out;
    }
    // Id of the primary selection, -1 when none.
    int64_t SelectedAssetId() const {
        if (selected < 0 || selected >= static_cast<int>(results.size())) return -1;
        return results.IdAt(static_cast<size_t>(selected));
    }
};

} // namespace sqed
