// ResultList: references into the search index, copies only on demand.
#include "editor/result_list.h"

#include <stdexcept>
#include <utility>

namespace sqed {

// Assigning plain rows drops the index, references, ids, order and kept copies, so every later
// read takes the plain branch and reads plain_. The size becomes the vector's length.
ResultList& ResultList::operator=(std::vector<Asset> rows) {
    index_ = nullptr;
    refs_.clear();
    ids_.clear();
    order_.clear();
    kept_.clear();
    plain_ = std::move(rows);
    entries_ = plain_.size();
    return *this;
}

bool ResultList::Search(AssetDb& db, const std::string& query, AssetFilter filter, double& elapsedMs) {
    // The buffers are reused from one keystroke to the next: fresh memory
    // costs a page fault per 4 KB.
    std::vector<AssetSearchIndex::Ref> found;
    // found takes over refs_'s buffer so SearchRefs fills capacity left by the last search. On
    // failure, swapping back restores refs_, and index_, ids_ and order_ were never touched, so
    // the list is left as it was.
    found.swap(refs_);
    if (!db.SearchRefs(query, filter, found, elapsedMs)) {
        found.swap(refs_);
        return false;
    }
    // The filled buffer becomes refs_. The second swap leaves found holding what refs_ held
    // before, and it is released on return.
    found.swap(refs_);
    index_ = &db.SearchIndex();
    // The epoch the references belong to; RefOf compares it with the index's epoch to notice a
    // rewrite.
    epoch_ = index_->Epoch();
    entries_ = refs_.size();
    ids_.resize(entries_);
    // Ids are taken now, while the references are valid, because Refind can only find an entry
    // again by its id.
    for (size_t e = 0; e < entries_; ++e) ids_[e] = index_->IdOf(refs_[e]);
    order_.clear();
    kept_.clear();
    // A new search starts in search order with nothing kept. Assigning {} rather than clear() also
    // frees the plain rows' memory.
    plain_ = {};
    return true;
}

// Every entry is looked up by id in the rewritten index. One that is not found becomes kGone,
// which the readers turn into an empty row carrying only its id. It is const because refs_ and
// epoch_ are mutable.
void ResultList::Refind() const {
    for (size_t e = 0; e < entries_; ++e) {
        if (!index_->FindLive(ids_[e], refs_[e])) refs_[e] = kGone;
    }
    epoch_ = index_->Epoch();
}

AssetSearchIndex::Ref ResultList::RefOf(size_t entry) const {
    // References are refreshed lazily, all at once, by the first read after the index's epoch
    // moves on. Later reads skip the lookups until the epoch changes again.
    if (index_->Epoch() != epoch_) Refind();
    return refs_[entry];
}

const Asset* ResultList::Plain(size_t entry) const {
    if (!index_) return &plain_[entry];
    // On the usual path nothing has been kept yet, so the map is not hashed.
    if (kept_.empty()) return nullptr;
    const auto it = kept_.find(entry);
    return it == kept_.end() ? nullptr : &it->second;
}

// i is a shown position, mapped to its entry through order_. unordered_map keeps references to its
// elements valid across insertions, so a returned kept row stays put until the list is replaced.
Asset& ResultList::Row(size_t i) const {
    const size_t entry = EntryOf(i);
    if (!index_) return const_cast<Asset&>(plain_[entry]);
    auto it = kept_.find(entry);
    if (it != kept_.end()) return it->second;
    // The entry is inserted before it is filled, so any row read by position is kept from then on,
    // and InSearchOrder becomes false.
    Asset& a = kept_[entry];
    const AssetSearchIndex::Ref ref = RefOf(entry);
    if (ref == kGone) a.id = ids_[entry];
    else index_->Materialise(ref, a);
    return a;
}

Asset& ResultList::at(size_t i) const {
    if (i >= entries_) throw std::out_of_range("ResultList::at");
    return Row(i);
}

// Goes through Peek rather than Row, so an export copies rows into the vector without adding them
// to kept_.
ResultList::operator std::vector<Asset>() const {
    std::vector<Asset> out;
    out.reserve(entries_);
    for (size_t i = 0; i < entries_; ++i) {
        Asset scratch;
        out.push_back(Peek(i, scratch));
    }
    return out;
}

// The result points into kept_, plain_ or scratch, so it is valid only as long as the caller's
// scratch is.
const Asset& ResultList::Peek(size_t i, Asset& scratch) const {
    const size_t entry = EntryOf(i);
    if (const Asset* a = Plain(entry)) return *a;
    scratch = Asset();  // the index fills only what the row has
    const AssetSearchIndex::Ref ref = RefOf(entry);
    if (ref == kGone) scratch.id = ids_[entry];
    else index_->Materialise(ref, scratch);
    return scratch;
}

int64_t ResultList::IdAt(size_t i) const {
    const size_t entry = EntryOf(i);
    if (const Asset* a = Plain(entry)) return a->id;
    // Ids do not change when the index is rewritten, so the id is read without RefOf or a Refind.
    return ids_[entry];
}

// The keys read the kept copy when there is one (it may hold edits),
// otherwise the index row in place.
template <typename T, typename FromAsset, typename FromIndex>
T ResultList::KeyAt(size_t i, FromAsset fromAsset, FromIndex fromIndex) const {
    const size_t entry = EntryOf(i);
    if (const Asset* a = Plain(entry)) return fromAsset(*a);
    const AssetSearchIndex::Ref ref = RefOf(entry);
    // A deleted row gives T(): false, an empty view or 0.
    return ref == kGone ? T() : fromIndex(*index_, ref);
}

bool ResultList::LibraryAt(size_t i) const {
    return KeyAt<bool>(i, [](const Asset& a) { return a.library; },
                       [](const AssetSearchIndex& x, AssetSearchIndex::Ref r) { return x.LibraryOf(r); });
}

std::string_view ResultList::NameAt(size_t i) const {
    // The view refers to the kept copy, plain_ or the index's own data, not to a copy of the name.
    return KeyAt<std::string_view>(i, [](const Asset& a) { return std::string_view(a.name); },
                                   [](const AssetSearchIndex& x, AssetSearchIndex::Ref r) { return x.NameOf(r); });
}

std::string_view ResultList::CategoryAt(size_t i) const {
    return KeyAt<std::string_view>(
        i, [](const Asset& a) { return std::string_view(a.category); },
        [](const AssetSearchIndex& x, AssetSearchIndex::Ref r) { return x.CategoryOf(r); });
}

std::string_view ResultList::PathAt(size_t i) const {
    return KeyAt<std::string_view>(i, [](const Asset& a) { return std::string_view(a.path); },
                                   [](const AssetSearchIndex& x, AssetSearchIndex::Ref r) { return x.PathOf(r); });
}

double ResultList::DurationAt(size_t i) const {
    return KeyAt<double>(i, [](const Asset& a) { return a.durationSec; },
                         [](const AssetSearchIndex& x, AssetSearchIndex::Ref r) { return x.DurationOf(r); });
}

int32_t ResultList::SampleRateAt(size_t i) const {
    return KeyAt<int32_t>(i, [](const Asset& a) { return a.sampleRate; },
                          [](const AssetSearchIndex& x, AssetSearchIndex::Ref r) { return x.SampleRateOf(r); });
}

int32_t ResultList::ChannelsAt(size_t i) const {
    return KeyAt<int32_t>(i, [](const Asset& a) { return a.channels; },
                          [](const AssetSearchIndex& x, AssetSearchIndex::Ref r) { return x.ChannelsOf(r); });
}

bool ResultList::MarkDuplicateNames(std::vector<bool>& flags) const {
    // A stale epoch is not refreshed here. The call declines instead, since refs_ would point into
    // the old layout.
    if (!InSearchOrder() || index_->Epoch() != epoch_) return false;
    index_->MarkDuplicateNames(refs_, flags);
    return true;
}

// Composes with the current order, because order holds shown positions that EntryOf turns into
// entries. Example: order_ = {2,0,1} and order = {1,2,0} give next = {order_[1], order_[2],
// order_[0]} = {0,1,2}.
void ResultList::Permute(const std::vector<uint32_t>& order) {
    std::vector<uint32_t> next(order.size());
    for (size_t k = 0; k < order.size(); ++k) next[k] = static_cast<uint32_t>(EntryOf(order[k]));
    order_.swap(next);
}

} // namespace sqed
