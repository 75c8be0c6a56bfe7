// ResultList: the rows the asset table shows, in the order shown.
//
// After a search the list holds references into the database's search index
// rather than copies: a keystroke that lists 100,000 rows copies none of
// them. A row is copied out when something asks for it by position
// (operator[]), and that copy is kept until the list is replaced, so edits
// made to it in memory stay, as they did when the list held copies. The
// table reads the rows it draws with Peek, which keeps nothing; sorting and
// the duplicate flags read the keys in place (NameAt, ...).
//
// A list can also hold plain rows (assigned from a vector: the SQL fallback
// and tests). When the index is rewritten after the search (its epoch moves
// on), the references are found again by id; a row deleted since reads as
// an empty row with its id.
#pragma once

#include "library/asset.h"
#include "library/asset_db.h"
#include "library/asset_search_index.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sqed {

class ResultList {
public:
    class Iterator {
    public:
        Iterator(const ResultList* list, size_t at) : list_(list), at_(at) {}
        Asset& operator*() const { return list_->Row(at_); }
        Asset* operator->() const { return &list_->Row(at_); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return at_ == o.at_; }
        bool operator!=(const Iterator& o) const { return at_ != o.at_; }

    private:
        const ResultList* list_;
        size_t at_;
    };

    ResultList() = default;
    ResultList& operator=(std::vector<Asset> rows);

    // Runs the search into the list as references. False when the database
    // answers with SQL instead; the list is then left as it was.
    bool Search(AssetDb& db, const std::string& query, AssetFilter filter, double& elapsedMs);

    size_t size() const { return entries_; }
    bool empty() const { return entries_ == 0; }
    Asset& operator[](size_t i) { return Row(i); }
    const Asset& operator[](size_t i) const { return Row(i); }
    Asset& at(size_t i) const;
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, entries_); }
    // Rows copied out and kept (asked for by position since the search).
    size_t KeptRows() const { return index_ ? kept_.size() : 0; }
    // Every row, for the exports that take the whole shown list.
    operator std::vector<Asset>() const;

    // The row at `i` without keeping a copy: the kept copy when there is
    // one, otherwise `scratch` filled with it.
    const Asset& Peek(size_t i, Asset& scratch) const;

    // Keys of the row at `i`, read in place.
    int64_t IdAt(size_t i) const;
    bool LibraryAt(size_t i) const;
    std::string_view NameAt(size_t i) const;
    std::string_view CategoryAt(size_t i) const;
    std::string_view PathAt(size_t i) const;
    double DurationAt(size_t i) const;
    int32_t SampleRateAt(size_t i) const;
    int32_t ChannelsAt(size_t i) const;

    // Duplicate-name flags of the project rows, read from the index while
    // the rows are in search order; false (flags untouched) otherwise.
    bool MarkDuplicateNames(std::vector<bool>& flags) const;

    // Shows at position k what position order[k] showed.
    void Permute(const std::vector<uint32_t>& order);
    // Rows from the index, in the order the search gave, none copied out:
    // equal names are neighbours.
    bool InSearchOrder() const { return index_ != nullptr && order_.empty() && kept_.empty(); }

private:
    static constexpr AssetSearchIndex::Ref kGone = ~AssetSearchIndex::Ref{0};

    Asset& Row(size_t i) const;
    size_t EntryOf(size_t i) const { return order_.empty() ? i : order_[i]; }
    // The index row of an entry (kGone when deleted), or null when the list
    // holds plain rows; the entry's own copy when it has one.
    const Asset* Plain(size_t entry) const;
    AssetSearchIndex::Ref RefOf(size_t entry) const;
    void Refind() const;
    template <typename T, typename FromAsset, typename FromIndex>
    T KeyAt(size_t i, FromAsset fromAsset, FromIndex fromIndex) const;

    size_t entries_ = 0;
    const AssetSearchIndex* index_ = nullptr;  // null: the rows are in plain_
    mutable uint64_t epoch_ = 0;
    mutable std::vector<AssetSearchIndex::Ref> refs_;  // entry -> index row
    std::vector<int64_t> ids_;                          // entry -> id, to find rows after a rewrite
    std::vector<uint32_t> order_;                       // position -> entry; empty: the same
    std::vector<Asset> plain_;
    mutable std::unordered_map<size_t, Asset> kept_;    // entry -> its copy
};

} // namespace sqed
