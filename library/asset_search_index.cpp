// AssetSearchIndex: packing rows, keeping them in search order, and the
// search itself (a wide byte scan for the query's longest literal piece,
// then the full LIKE on the rows it lands in).
#include "library/asset_search_index.h"

#include "dsp/memory_hint.h"
#include "library/folded_find.h"
#include "library/like_pattern.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace sqed {

namespace {

enum : uint8_t {
    kLooping = 1 << 0,
    kStreaming = 1 << 1,
    kCompressed = 1 << 2,
    kLibrary = 1 << 3,
    kNameNull = 1 << 4,
    kCategoryNull = 1 << 5,
    kDescriptionNull = 1 << 6,
    kOdd = 1 << 7,  // search text not plain UTF-8: the byte scan cannot stand in for LIKE
};

constexpr size_t kOffsetLimit = std::numeric_limits<uint32_t>::max();

void PutLength(std::string& out, size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

size_t GetLength(const unsigned char*& p) {
    size_t n = 0;
    int shift = 0;
    while (*p & 0x80) {
        n |= static_cast<size_t>(*p++ & 0x7f) << shift;
        shift += 7;
    }
    n |= static_cast<size_t>(*p++) << shift;
    return n;
}

// Reads one length-prefixed text of the extra buffer and advances past it.
void GetText(const unsigned char*& p, std::string& out) {
    const size_t n = GetLength(p);
    if (n != 0) out = std::string(reinterpret_cast<const char*>(p), n);
    p += n;
}

void SkipText(const unsigned char*& p) { p += GetLength(p); }

inline unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The runs of the pattern without % or _, ASCII capitals folded, longest
// first. Every text that matches the pattern holds each of them.
std::vector<std::string> Literals(const char* pattern) {
    std::vector<std::string> runs;
    std::string run;
    for (const char* p = pattern;; ++p) {
        if (*p == '%' || *p == '_' || *p == '\0') {
            if (!run.empty()) runs.push_back(run);
            run.clear();
            if (*p == '\0') break;
        } else {
            run.push_back(static_cast<char>(Fold(static_cast<unsigned char>(*p))));
        }
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return runs;
}

size_t TextBytesOf(const Asset& a) {
    return a.path.size() + a.name.size() + a.category.size() + a.description.size() + a.variation.size() +
           a.bus.size() + a.stateGroup.size() + a.stateValue.size();
}

} // namespace

void AssetSearchIndex::Clear() {
    projectNames_ = {};
    projectNamesValid_ = false;
    rows_ = {};
    search_ = {};
    extra_ = {};
    oddRows_ = {};
    extraLive_ = 0;
    textBytes_ = 0;
}

bool AssetSearchIndex::Append(const Entry& e, std::vector<Row>& into, std::string& search, std::string& extra) {
    const Asset& a = e.asset;
    const size_t searchBytes = a.name.size() + a.category.size() + a.description.size() + 3;
    const size_t extraBytes = TextBytesOf(a) - searchBytes + 3 + 8 * 10;
    if (search.size() + searchBytes > kOffsetLimit || extra.size() + extraBytes > kOffsetLimit) return false;

    Row r{};
    r.id = a.id;
    r.frameCount = a.frameCount;
    r.fileSize = a.fileSize;
    r.durationSec = a.durationSec;
    r.lufs = a.lufs;
    r.loopStartMs = a.loopStartMs;
    r.sampleRate = a.sampleRate;
    r.channels = a.channels;
    r.priority = a.priority;
    r.flags = static_cast<uint8_t>((a.looping ? kLooping : 0) | (a.streaming ? kStreaming : 0) |
                                   (a.compressed ? kCompressed : 0) | (a.library ? kLibrary : 0) |
                                   (e.nameNull ? kNameNull : 0) | (e.categoryNull ? kCategoryNull : 0) |
                                   (e.descriptionNull ? kDescriptionNull : 0));
    if (!IsPlainUtf8(a.name.data(), a.name.size()) || !IsPlainUtf8(a.category.data(), a.category.size()) ||
        !IsPlainUtf8(a.description.data(), a.description.size()))
        r.flags |= kOdd;

    r.searchOff = static_cast<uint32_t>(search.size());
    search.append(a.name).push_back('\0');
    search.append(a.category).push_back('\0');
    search.append(a.description).push_back('\0');

    r.extraOff = static_cast<uint32_t>(extra.size());
    PutLength(extra, a.name.size());
    PutLength(extra, a.category.size());
    PutLength(extra, a.description.size());
    for (const std::string* s : {&a.path, &a.variation, &a.bus, &a.stateGroup, &a.stateValue}) {
        PutLength(extra, s->size());
        extra.append(*s);
    }
    extraLive_ += extra.size() - r.extraOff;
    textBytes_ += TextBytesOf(a);
    into.push_back(r);
    return true;
}

AssetSearchIndex::Texts AssetSearchIndex::TextsOf(const Row& r, const std::string& search) const {
    Texts t{};
    const auto* p = reinterpret_cast<const unsigned char*>(extra_.data()) + r.extraOff;
    t.nameLen = GetLength(p);
    t.categoryLen = GetLength(p);
    t.descriptionLen = GetLength(p);
    t.rest = p;
    t.name = search.data() + r.searchOff;
    t.category = t.name + t.nameLen + 1;
    t.description = t.category + t.categoryLen + 1;
    return t;
}

// Search order: rows without a name first (SQL sorts NULL lowest), then the
// name's bytes, then the id.
bool AssetSearchIndex::Less(const Row& a, const std::string& searchA, const Row& b,
                            const std::string& searchB) const {
    const bool nullA = (a.flags & kNameNull) != 0;
    const bool nullB = (b.flags & kNameNull) != 0;
    if (nullA != nullB) return nullA;
    const Texts ta = TextsOf(a, searchA);
    const Texts tb = TextsOf(b, searchB);
    const int c = std::memcmp(ta.name, tb.name, std::min(ta.nameLen, tb.nameLen));
    if (c != 0) return c < 0;
    if (ta.nameLen != tb.nameLen) return ta.nameLen < tb.nameLen;
    return a.id < b.id;
}

// Rewrites search_ in row order (the scan maps positions to rows through
// it), and the extra texts when more than half of them are stale.
bool AssetSearchIndex::Reorder(std::string& search) {
    projectNamesValid_ = false;  // every change of the rows ends here
    projectNames_.clear();
    std::string ordered;
    size_t bytes = 0;
    for (const Row& r : rows_) {
        const Texts t = TextsOf(r, search);
        bytes += t.nameLen + t.categoryLen + t.descriptionLen + 3;
    }
    ordered.reserve(bytes);
    for (Row& r : rows_) {
        const Texts t = TextsOf(r, search);
        const size_t n = t.nameLen + t.categoryLen + t.descriptionLen + 3;
        const uint32_t off = static_cast<uint32_t>(ordered.size());
        ordered.append(t.name, n);
        r.searchOff = off;
    }
    search_.swap(ordered);
    if (&search != &search_) search = std::string();

    if (extra_.size() > 2 * extraLive_ || extra_.capacity() > extra_.size() + extra_.size() / 4) {
        std::string packed;
        packed.reserve(extraLive_);
        for (Row& r : rows_) {
            const unsigned char* begin = reinterpret_cast<const unsigned char*>(extra_.data()) + r.extraOff;
            const unsigned char* p = begin;
            GetLength(p);
            GetLength(p);
            GetLength(p);
            for (int k = 0; k < 5; ++k) SkipText(p);
            r.extraOff = static_cast<uint32_t>(packed.size());
            packed.append(reinterpret_cast<const char*>(begin), static_cast<size_t>(p - begin));
        }
        extra_.swap(packed);
    }

    oddRows_.clear();
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].flags & kOdd) oddRows_.push_back(static_cast<uint32_t>(i));
    }
    oddRows_.shrink_to_fit();
    return true;
}

void AssetSearchIndex::BeginLoad(size_t expectedRows) {
    Clear();
    rows_.reserve(expectedRows);
}

bool AssetSearchIndex::Add(const Entry& e) {
    if (Append(e, rows_, search_, extra_)) return true;
    Clear();
    return false;
}

bool AssetSearchIndex::FinishLoad() {
    auto less = [&](const Row& a, const Row& b) { return Less(a, search_, b, search_); };
    // Rows are usually read in search order already.
    if (!std::is_sorted(rows_.begin(), rows_.end(), less)) std::stable_sort(rows_.begin(), rows_.end(), less);
    rows_.shrink_to_fit();
    return Reorder(search_);
}

bool AssetSearchIndex::Replace(const std::vector<int64_t>& ids, std::vector<Entry>& fresh,
                               std::vector<int64_t>& missing) {
    missing.clear();
    std::vector<bool> seen(ids.size(), false);
    size_t kept = 0;
    for (const Row& r : rows_) {
        const auto it = std::lower_bound(ids.begin(), ids.end(), r.id);
        if (it != ids.end() && *it == r.id) {
            seen[static_cast<size_t>(it - ids.begin())] = true;
            const Texts t = TextsOf(r, search_);
            const unsigned char* p = t.rest;
            size_t restBytes = 0;
            for (int k = 0; k < 5; ++k) {
                const size_t n = GetLength(p);
                restBytes += n;
                p += n;
            }
            extraLive_ -= static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(extra_.data()) - r.extraOff);
            textBytes_ -= t.nameLen + t.categoryLen + t.descriptionLen + restBytes;
            continue;
        }
        rows_[kept++] = r;
    }
    rows_.resize(kept);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!seen[i]) missing.push_back(ids[i]);
    }

    // The fresh rows' searched texts go after the ordered ones until Reorder.
    std::vector<Row> added;
    added.reserve(fresh.size());
    for (const Entry& e : fresh) {
        if (!Append(e, added, search_, extra_)) {
            Clear();
            return false;
        }
    }
    auto less = [&](const Row& a, const Row& b) { return Less(a, search_, b, search_); };
    std::sort(added.begin(), added.end(), less);
    std::vector<Row> merged;
    merged.reserve(rows_.size() + added.size());
    std::merge(rows_.begin(), rows_.end(), added.begin(), added.end(), std::back_inserter(merged), less);
    rows_.swap(merged);
    return Reorder(search_);
}

bool AssetSearchIndex::RowMatches(const Row& r, const char* pattern) const {
    const Texts t = TextsOf(r, search_);
    return (!(r.flags & kNameNull) && LikeMatch(pattern, t.name)) ||
           (!(r.flags & kCategoryNull) && LikeMatch(pattern, t.category)) ||
           (!(r.flags & kDescriptionNull) && LikeMatch(pattern, t.description));
}

void AssetSearchIndex::Materialise(const Row& r, Asset& a) const {
    const Texts t = TextsOf(r, search_);
    a.id = r.id;
    // `a` is fresh: its strings are empty, and constructing in place is
    // cheaper than assigning.
    a.name = std::string(t.name, t.nameLen);
    if (t.categoryLen != 0) a.category = std::string(t.category, t.categoryLen);
    if (t.descriptionLen != 0) a.description = std::string(t.description, t.descriptionLen);
    const unsigned char* p = t.rest;
    GetText(p, a.path);
    GetText(p, a.variation);
    GetText(p, a.bus);
    GetText(p, a.stateGroup);
    GetText(p, a.stateValue);
    a.durationSec = r.durationSec;
    a.sampleRate = r.sampleRate;
    a.channels = r.channels;
    a.frameCount = r.frameCount;
    a.looping = (r.flags & kLooping) != 0;
    a.streaming = (r.flags & kStreaming) != 0;
    a.compressed = (r.flags & kCompressed) != 0;
    a.library = (r.flags & kLibrary) != 0;
    a.loopStartMs = r.loopStartMs;
    a.priority = r.priority;
    a.lufs = r.lufs;
    a.fileSize = r.fileSize;
}

std::vector<Asset> AssetSearchIndex::Search(const std::string& query, AssetFilter filter) const {
    std::vector<Asset> out;
    if (query.size() + 2 > kLikePatternLimit) return out;  // SQLite fails such a comparison
    const std::string patternText = "%" + query + "%";
    // Like SQLite, the pattern ends at its first NUL byte.
    const char* pattern = patternText.c_str();
    const size_t patternLen = std::strlen(pattern);

    auto inFilter = [filter](const Row& r) {
        if (filter == AssetFilter::Project) return (r.flags & kLibrary) == 0;
        if (filter == AssetFilter::Library) return (r.flags & kLibrary) != 0;
        return true;
    };
    std::vector<uint32_t> hits;
    const bool onlyPercent = std::all_of(pattern, pattern + patternLen, [](char c) { return c == '%'; });
    const std::vector<std::string> literals =
        IsPlainUtf8(pattern, patternLen) ? Literals(pattern) : std::vector<std::string>();

    if (onlyPercent) {
        // Matches every text, the empty one too; only NULL columns do not.
        const uint8_t allNull = kNameNull | kCategoryNull | kDescriptionNull;
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Row& r = rows_[i];
            if (inFilter(r) && (r.flags & allNull) != allNull) hits.push_back(static_cast<uint32_t>(i));
        }
    } else if (literals.empty()) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (inFilter(rows_[i]) && RowMatches(rows_[i], pattern)) hits.push_back(static_cast<uint32_t>(i));
        }
    } else {
        // Rows whose text the byte scan cannot judge are compared in full,
        // merged into the scan's hits in row order.
        size_t odd = 0;
        auto takeOddBefore = [&](size_t limit) {
            for (; odd < oddRows_.size() && oddRows_[odd] < limit; ++odd) {
                const Row& r = rows_[oddRows_[odd]];
                if (inFilter(r) && RowMatches(r, pattern)) hits.push_back(oddRows_[odd]);
            }
        };
        // The longest literal is looked for across all rows; a row where it
        // occurs must also hold the other literals before the full compare.
        const size_t n = rows_.size();
        const FindKernel kernel = BestFindKernel();
        const std::string& needle = literals.front();
        auto holdsOthers = [&](size_t begin, size_t end) {
            for (size_t k = 1; k < literals.size(); ++k) {
                const std::string& lit = literals[k];
                if (FindFolded(search_.data(), end, begin, lit.data(), lit.size(), kernel) >= end) return false;
            }
            return true;
        };
        size_t row = 0;
        size_t pos = 0;
        for (;;) {
            const size_t found = FindFolded(search_.data(), search_.size(), pos, needle.data(), needle.size(), kernel);
            if (found >= search_.size()) break;
            while (row + 1 < n && rows_[row + 1].searchOff <= found) ++row;
            takeOddBefore(row);
            // An odd row is compared in full here instead of in its turn.
            const bool oddRow = odd < oddRows_.size() && oddRows_[odd] == row;
            if (oddRow) ++odd;
            const size_t rowEnd = row + 1 < n ? rows_[row + 1].searchOff : search_.size();
            const Row& r = rows_[row];
            if (inFilter(r) && (oddRow || holdsOthers(r.searchOff, rowEnd)) && RowMatches(r, pattern))
                hits.push_back(static_cast<uint32_t>(row));
            if (row + 1 >= n) break;
            pos = rowEnd;
        }
        takeOddBefore(n);
    }

    // A large result is fresh memory written once: huge pages spare most of
    // its page faults.
    out.reserve(hits.size());
    sqdsp::AdviseHugePages(out.data(), out.capacity() * sizeof(Asset));
    for (uint32_t i : hits) {
        out.emplace_back();
        Materialise(rows_[i], out.back());
    }
    return out;
}

void AssetSearchIndex::ProjectNames(std::set<std::string>& out) const {
    if (!projectNamesValid_) {
        CollectProjectNames(projectNames_);
        projectNamesValid_ = true;
    }
    out = projectNames_;
}

void AssetSearchIndex::CollectProjectNames(std::set<std::string>& out) const {
    out.clear();
    const uint8_t allNull = kNameNull | kCategoryNull | kDescriptionNull;
    std::string name;
    bool any = false;
    for (const Row& r : rows_) {
        if ((r.flags & kLibrary) || (r.flags & allNull) == allNull) continue;
        const Texts t = TextsOf(r, search_);
        // Rows come in name order: equal names are neighbours.
        if (any && name.size() == t.nameLen && std::memcmp(name.data(), t.name, t.nameLen) == 0) continue;
        name.assign(t.name, t.nameLen);
        out.emplace_hint(out.end(), name);
        any = true;
    }
}

size_t AssetSearchIndex::MemoryBytes() const {
    size_t names = 0;
    for (const std::string& name : projectNames_) {
        // A tree node (three links and a colour) around the string, and the
        // string's own block when it does not fit inside it.
        names += 4 * sizeof(void*) + sizeof(std::string) + (name.size() > 15 ? name.capacity() + 1 : 0);
    }
    return rows_.capacity() * sizeof(Row) + search_.capacity() + extra_.capacity() +
           oddRows_.capacity() * sizeof(uint32_t) + names;
}

} // namespace sqed
