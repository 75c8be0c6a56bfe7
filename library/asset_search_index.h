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
// takes 80 bytes plus its texts, well under two copies of the text it holds.
//
// The broad queries (an empty field, the first letter typed) list most rows:
// they are answered from a compact side array (Hot, 12 bytes a row: flags,
// name group and a bit per letter the row's texts hold), branch-free, with
// no text read.
//
// A write does not rewrite the buffers: the row's old version is only marked
// dead, and the new one is appended after the sorted rows, with its texts
// after theirs. The scan covers both parts; the appended rows' hits are put
// in order and merged in. Once the appended and dead rows reach an eighth of
// the rows, everything is rewritten in order again (Compact), so a write
// costs about the same, spread out, as any other.
//
// The rows a search found are handed out as references (Ref) that stay
// valid, the dead versions too, until the index is compacted or reloaded
// (Epoch changes); the caller materialises only the rows it needs.
//
// Not thread-safe; owned by AssetDb and used from its thread.
#pragma once

#include "library/asset.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

    // A row as read from the file, its texts still in the reader's memory:
    // a load copies each text once, into the index's own buffers.
    struct RowView {
        int64_t id = 0;
        std::string_view path, name, category, description, variation, bus, stateGroup, stateValue;
        double durationSec = 0.0;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int64_t frameCount = 0;
        bool looping = false;
        bool streaming = false;
        bool compressed = false;
        bool library = false;
        double loopStartMs = 0.0;
        int32_t priority = 50;
        double lufs = 999.0;
        uint64_t fileSize = 0;
        bool nameNull = false;
        bool categoryNull = false;
        bool descriptionNull = false;
    };
    static RowView ViewOf(const Entry& e);

    // A row of the index, valid while Epoch() stays the same.
    using Ref = uint32_t;

    void Clear();
    size_t Size() const { return liveRows_; }

    // Replaces the whole content: BeginLoad, Add for every row, FinishLoad.
    // `expectedRows` (an estimate, 0 when unknown) sizes the buffers.
    // Add fails when the texts outgrow the index's 4 GB offsets; the index
    // is then empty and the caller searches with SQL.
    void BeginLoad(size_t expectedRows);
    bool Add(const Entry& e) { return Add(ViewOf(e)); }
    bool Add(const RowView& v);
    bool FinishLoad();

    // Removes every row whose id is in `ids` (sorted, unique), then adds
    // `fresh` (rows re-read for some of those ids). `missing` receives the
    // ids of `ids` that were not in the index. False as for Load.
    bool Replace(const std::vector<int64_t>& ids, std::vector<Entry>& fresh, std::vector<int64_t>& missing);

    // The rows the search statement returns for LIKE '%' || query || '%' on
    // name, category or description with `filter`, in its order.
    std::vector<Asset> Search(const std::string& query, AssetFilter filter) const;
    // The same rows as references, in the same order.
    void SearchRefs(const std::string& query, AssetFilter filter, std::vector<Ref>& out) const;

    // Sets flags[i] for the project rows of `refs` (in search order, as
    // SearchRefs gives them) whose name another project row of `refs` has.
    void MarkDuplicateNames(const std::vector<Ref>& refs, std::vector<bool>& flags) const;

    // Changes whenever references handed out before become invalid.
    uint64_t Epoch() const { return epoch_; }
    // The row `ref` refers to, as it was when it was found.
    void Materialise(Ref ref, Asset& out) const;
    int64_t IdOf(Ref ref) const { return rows_[ref].id; }
    bool LibraryOf(Ref ref) const;
    double DurationOf(Ref ref) const { return rows_[ref].durationSec; }
    int32_t SampleRateOf(Ref ref) const { return rows_[ref].sampleRate; }
    int32_t ChannelsOf(Ref ref) const { return rows_[ref].channels; }
    // Texts of a row, in the index's own memory (valid as the reference).
    std::string_view NameOf(Ref ref) const;
    std::string_view CategoryOf(Ref ref) const;
    std::string_view PathOf(Ref ref) const;
    // The current version of the row with this id; false when there is none.
    bool FindLive(int64_t id, Ref& out) const;

    // Names of the project rows an empty project search lists.
    void ProjectNames(std::set<std::string>& out) const;
    // Brings `names` (a copy of ProjectNames taken at `version`) up to date
    // by the names added and removed since, or copies them all again when
    // the changes since then are no longer known. `version` is updated.
    void SyncProjectNames(uint64_t& version, std::set<std::string>& names) const;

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
        bool dead;           // replaced or deleted since the last compaction
        uint32_t nameGroup;  // equal for rows whose names are equal
        uint32_t letters;    // CharBits of every byte of the searched texts
    };
    // What the passes over every row read, side by side (a twelfth of the
    // rows' size): a broad query's pass touches only this.
    struct Hot {
        uint32_t letters;
        uint32_t nameGroup;
        uint8_t flags;
        bool dead;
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

    bool Append(const RowView& v, std::vector<Row>& into, std::string& search, std::string& extra);
    Texts TextsOf(const Row& r, const std::string& search) const;
    bool Less(const Row& a, const std::string& searchA, const Row& b, const std::string& searchB) const;
    bool RowMatches(const Row& r, const char* pattern) const;
    static Hot HotOf(const Row& r) { return Hot{r.letters, r.nameGroup, r.flags, r.dead}; }
    // A query whose every literal piece is one byte long: the rows holding
    // those bytes are found from their letter bits, with no text read.
    void SearchByLetters(const char* pattern, const std::vector<std::string>& literals, AssetFilter filter, std::vector<Ref>& hits) const;
    void MaterialiseRow(const Row& r, Asset& out) const;
    // Fills sortedById_ from rows_.
    void SortById();
    // Rewrites the rows and their search texts in order, live rows only.
    void Compact();
    size_t RowTextBytes(const Row& r) const;
    size_t RowExtraBytes(const Row& r) const;
    std::string_view NameView(const Row& r) const;
    // The name group of an appended row: that of a row with the same name.
    uint32_t GroupFor(const Row& r);
    // Counts a live row's name in (or out of) the project names.
    void CountName(const Row& r, int delta);
    void LogName(std::string_view name, bool added);
    void RestartNameLog();

    std::vector<Row> rows_;   // the sorted rows, then the appended ones in insertion order
    std::vector<Hot> hot_;    // the same rows' Hot parts
    size_t sortedRows_ = 0;   // rows_[0, sortedRows_) are in search order
    size_t expectedRows_ = 0; // rows a load expects, when it knows
    static constexpr size_t kSampleRows = 4096;
    size_t liveRows_ = 0;
    size_t deadRows_ = 0;
    std::string search_;      // search texts in rows_ order
    std::string extra_;       // in insertion order; rebuilt when half of it is stale
    size_t extraLive_ = 0;
    size_t textBytes_ = 0;
    std::vector<uint32_t> oddRows_;  // rows whose search text is not plain UTF-8, in order
    std::vector<uint32_t> sortedById_;  // rows_[0, sortedRows_) by id, for FindLive
    std::vector<std::pair<int64_t, uint32_t>> appendedById_;  // live appended rows by id
    uint64_t epoch_ = 1;
    uint32_t nextGroup_ = 0;
    std::unordered_map<std::string, uint32_t> appendedGroups_;  // names only appended rows have

    // Project rows per name, kept as rows change; the log of names that
    // came or went lets a copy of the set follow without copying it again.
    std::map<std::string, uint32_t, std::less<>> projectNames_;
    std::vector<std::pair<std::string, bool>> nameLog_;
    uint64_t nameLogStart_ = 1;  // version before the log's first entry
};

} // namespace sqed
