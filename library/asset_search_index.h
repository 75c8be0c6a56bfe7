// AssetSearchIndex: every asset row held in memory in search order, so that
// AssetDb::Search answers each keystroke without a query.
//
//   AssetDb::Search -> AssetDb syncs the index with the file (hooks on its
//   own writes, data and schema versions for everybody else's) -> Search here
//
// Rows are kept sorted by name (byte order, rows without a name first), then
// id: the order of the search statement. Each row's name, category and
// description sit one after another, NUL-terminated, in one buffer in that
// same order; a query's longest literal piece is looked for across the whole
// buffer at once, and only the rows where it occurs are compared with the
// full LIKE pattern. The other texts are packed in a second buffer. A row
// takes 72 bytes plus its texts, well under two copies of the text it holds.
//
// Not thread-safe; owned by AssetDb and used from its thread.
#pragma once

#include "library/asset.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace sqed {

class AssetSearchIndex {
public:
    // A row as read from the database, with which of the three searched
    // columns were NULL (a NULL column matches no pattern).
    struct Entry {
        Asset asset;
        bool nameNull = false;
        bool categoryNull = false;
        bool descriptionNull = false;
    };

    void Clear();
    size_t Size() const { return rows_.size(); }

    // Replaces the whole content: BeginLoad, Add for every row, FinishLoad.
    // Add fails when the texts outgrow the index's 4 GB offsets; the index
    // is then empty and the caller searches with SQL.
    void BeginLoad(size_t expectedRows);
    bool Add(const Entry& e);
    bool FinishLoad();

    // Removes every row whose id is in `ids` (sorted, unique), then adds
    // `fresh` (rows re-read for some of those ids). `missing` receives the
    // ids of `ids` that were not in the index. False as for Load.
    bool Replace(const std::vector<int64_t>& ids, std::vector<Entry>& fresh, std::vector<int64_t>& missing);

    // The rows the search statement returns for LIKE '%' || query || '%' on
    // name, category or description with `filter`, in its order.
    std::vector<Asset> Search(const std::string& query, AssetFilter filter) const;

    // Names of the project rows an empty project search lists.
    void ProjectNames(std::set<std::string>& out) const;

    // Bytes the index holds (capacities), and the bytes of text in its rows.
    size_t MemoryBytes() const;
    size_t TextBytes() const { return textBytes_; }

private:
    struct Row {
        int64_t id;
        int64_t frameCount;
        uint64_t fileSize;
        double durationSec;
        double lufs;
        double loopStartMs;
        int32_t sampleRate;
        int32_t channels;
        int32_t priority;
        uint32_t searchOff;  // name\0category\0description\0 in search_
        uint32_t extraOff;   // lengths, path, variation, bus, state group, state value in extra_
        uint8_t flags;
    };
    // The three searched texts of a row.
    struct Texts {
        const char* name;
        size_t nameLen;
        const char* category;
        size_t categoryLen;
        const char* description;
        size_t descriptionLen;
        const unsigned char* rest;  // in extra_, at the path's length
    };

    bool Append(const Entry& e, std::vector<Row>& into, std::string& search, std::string& extra);
    Texts TextsOf(const Row& r, const std::string& search) const;
    bool Less(const Row& a, const std::string& searchA, const Row& b, const std::string& searchB) const;
    bool RowMatches(const Row& r, const char* pattern) const;
    void Materialise(const Row& r, Asset& out) const;
    bool Reorder(std::string& search);
    void CollectProjectNames(std::set<std::string>& out) const;

    std::vector<Row> rows_;
    std::string search_;  // in rows_ order (rows added since the last reorder at the end)
    std::string extra_;   // in insertion order; rebuilt when half of it is stale
    size_t extraLive_ = 0;
    size_t textBytes_ = 0;
    std::vector<uint32_t> oddRows_;  // rows whose search text is not plain UTF-8, in order
    // The project names, kept until the rows change: copying them costs the
    // number of distinct names, reading them again the number of rows.
    mutable std::set<std::string> projectNames_;
    mutable bool projectNamesValid_ = false;
};

} // namespace sqed
