// AssetSearchIndex: packing rows, keeping them in search order, and the
// search itself (a wide byte scan for the query's longest literal piece,
// then the full LIKE on the rows it lands in).
#include "library/asset_search_index.h"

#include "dsp/memory_hint.h"
#include "library/folded_find.h"
#include "library/like_pattern.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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
    kOdd = 1 << 7,  // search text not plain UTF-8 or with a NUL inside: the byte scan cannot stand in for LIKE
};

constexpr size_t kOffsetLimit = std::numeric_limits<uint32_t>::max();

// A row passes the list filter when (flags & mask) == want: every row, only
// library rows, or only project rows. Read without a branch per row.
struct FilterBits {
    uint8_t mask;
    uint8_t want;
};
constexpr FilterBits FilterBitsOf(AssetFilter filter) {
    return {static_cast<uint8_t>(filter == AssetFilter::All ? 0 : kLibrary),
            static_cast<uint8_t>(filter == AssetFilter::Library ? kLibrary : 0)};
}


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

// One bit per byte value, with ASCII capitals folded: a..z have a bit of
// their own, every other byte shares one of six. A row holds a byte only if
// its letter bits include the byte's bit; for a..z the converse holds too.
inline uint32_t CharBit(unsigned char c) {
    c = Fold(c);
    if (c >= 'a' && c <= 'z') return 1u << (c - 'a');
    return 1u << (26 + c % 6);
}
constexpr bool OwnBit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct LetterTable {
    uint32_t bits[256];
    LetterTable() {
        for (int c = 0; c < 256; ++c) bits[c] = CharBit(static_cast<unsigned char>(c));
    }
};

// The letter bits of `text`; `unusual` is set when it holds a NUL or a
// byte past ASCII.
uint32_t LettersOf(std::string_view text, bool& unusual) {
    static const LetterTable table;
    uint32_t bits = 0;
    unsigned char odd = 0;
    for (unsigned char c : text) {
        bits |= table.bits[c];
        odd |= static_cast<unsigned char>((c & 0x80) | (c == 0));
    }
    unusual |= odd != 0;
    return bits;
}

// Room for `more` bytes or rows past the end. A load grows its buffers to
// hundreds of megabytes: each step doubles, and the new block is advised
// for huge pages before anything is copied in, so it is faulted in 2 MB at
// a time rather than 4 KB.
// Between loads a write adds a row or a few: an eighth more is room for
// thousands, without doubling the largest buffers for one rename.
template <typename Buffer>
void Reserve(Buffer& b, size_t more, bool loading) {
    if (b.size() + more <= b.capacity()) return;
    const size_t grown = loading ? b.capacity() * 2 : b.capacity() + b.capacity() / 8;
    const size_t want = std::max({grown, b.size() + more, size_t{4096}});
    Buffer larger;
    larger.reserve(want);
    sqdsp::AdviseHugePages(larger.data(), larger.capacity() * sizeof(b[0]));
    larger.insert(larger.end(), b.begin(), b.end());
    b.swap(larger);
}

// Drops a buffer's spare room (counted as the index's memory) once it is
// more than a sixteenth, by one advised copy.
template <typename Buffer>
void Trim(Buffer& b) {
    if (b.capacity() - b.size() <= b.size() / 16) return;
    Buffer exact;
    exact.reserve(b.size());
    sqdsp::AdviseHugePages(exact.data(), exact.capacity() * sizeof(b[0]));
    exact.insert(exact.end(), b.begin(), b.end());
    b.swap(exact);
}

} // namespace

void AssetSearchIndex::Clear() {
    projectNames_ = {};
    RestartNameLog();
    rows_ = {};
    hot_ = {};
    search_ = {};
    extra_ = {};
    oddRows_ = {};
    sortedById_ = {};
    appendedById_ = {};
    appendedGroups_ = {};
    sortedRows_ = liveRows_ = deadRows_ = 0;
    extraLive_ = 0;
    textBytes_ = 0;
    ++epoch_;
}

AssetSearchIndex::RowView AssetSearchIndex::ViewOf(const Entry& e) {
    const Asset& a = e.asset;
    RowView v;
    v.id = a.id;
    v.path = a.path;
    v.name = a.name;
    v.category = a.category;
    v.description = a.description;
    v.variation = a.variation;
    v.bus = a.bus;
    v.stateGroup = a.stateGroup;
    v.stateValue = a.stateValue;
    v.durationSec = a.durationSec;
    v.sampleRate = a.sampleRate;
    v.channels = a.channels;
    v.frameCount = a.frameCount;
    v.looping = a.looping;
    v.streaming = a.streaming;
    v.compressed = a.compressed;
    v.library = a.library;
    v.loopStartMs = a.loopStartMs;
    v.priority = a.priority;
    v.lufs = a.lufs;
    v.fileSize = a.fileSize;
    v.nameNull = e.nameNull;
    v.categoryNull = e.categoryNull;
    v.descriptionNull = e.descriptionNull;
    return v;
}

bool AssetSearchIndex::Append(const RowView& a, std::vector<Row>& into, std::string& search, std::string& extra) {
    const size_t searchBytes = a.name.size() + a.category.size() + a.description.size() + 3;
    const size_t restBytes =
        a.path.size() + a.variation.size() + a.bus.size() + a.stateGroup.size() + a.stateValue.size();
    const size_t extraBytes = restBytes + 8 * 10;
    if (search.size() + searchBytes > kOffsetLimit || extra.size() + extraBytes > kOffsetLimit) return false;
    const bool loading = sortedRows_ == 0;
    Reserve(search, searchBytes, loading);
    Reserve(extra, extraBytes, loading);
    Reserve(into, 1, loading);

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
                                   (a.nameNull ? kNameNull : 0) | (a.categoryNull ? kCategoryNull : 0) |
                                   (a.descriptionNull ? kDescriptionNull : 0));
    // A NULL column matches nothing: its bytes (there are none) add no bits.
    // The same pass notes bytes outside plain ASCII or a NUL; only then are
    // the texts checked further.
    bool unusual = false;
    r.letters = (a.nameNull ? 0 : LettersOf(a.name, unusual)) | (a.categoryNull ? 0 : LettersOf(a.category, unusual)) |
                (a.descriptionNull ? 0 : LettersOf(a.description, unusual));
    if (a.nameNull || a.categoryNull || a.descriptionNull) unusual = true;
    // A NUL inside a text ends it for LIKE, but not for the byte scan.
    auto hasNul = [](std::string_view t) { return !t.empty() && std::memchr(t.data(), '\0', t.size()) != nullptr; };
    if (unusual && (!IsPlainUtf8(a.name.data(), a.name.size()) || !IsPlainUtf8(a.category.data(), a.category.size()) ||
                    !IsPlainUtf8(a.description.data(), a.description.size()) || hasNul(a.name) ||
                    hasNul(a.category) || hasNul(a.description)))
        r.flags |= kOdd;
    r.searchOff = static_cast<uint32_t>(search.size());
    search.append(a.name).push_back('\0');
    search.append(a.category).push_back('\0');
    search.append(a.description).push_back('\0');

    r.extraOff = static_cast<uint32_t>(extra.size());
    PutLength(extra, a.name.size());
    PutLength(extra, a.category.size());
    PutLength(extra, a.description.size());
    for (const std::string_view* t : {&a.path, &a.variation, &a.bus, &a.stateGroup, &a.stateValue}) {
        PutLength(extra, t->size());
        extra.append(*t);
    }
    extraLive_ += extra.size() - r.extraOff;
    textBytes_ += searchBytes - 3 + restBytes;
    into.push_back(r);
    ++liveRows_;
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

// Rewrites the live rows in search order with their search texts after one
// another (the scan maps positions to rows through them), and the extra
// texts when more than half of them are stale. Appended rows are merged in.
void AssetSearchIndex::Compact() {
    auto less = [&](const Row& a, const Row& b) { return Less(a, search_, b, search_); };
    std::vector<Row> merged;
    bool textsInOrder = false;
    if (sortedRows_ == 0 && deadRows_ == 0) {
        // A load: every row is appended, and rows read from the file come in
        // search order already, their texts too.
        textsInOrder = std::is_sorted(rows_.begin(), rows_.end(), less);
        if (!textsInOrder) std::sort(rows_.begin(), rows_.end(), less);
        merged.swap(rows_);
    } else {
        std::vector<Row> appended;
        for (size_t i = sortedRows_; i < rows_.size(); ++i) {
            if (!rows_[i].dead) appended.push_back(rows_[i]);
        }
        std::sort(appended.begin(), appended.end(), less);
        merged.reserve(liveRows_);
        std::vector<Row> sorted;
        sorted.reserve(liveRows_ - appended.size());
        std::copy_if(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(sortedRows_),
                     std::back_inserter(sorted), [](const Row& r) { return !r.dead; });
        std::merge(sorted.begin(), sorted.end(), appended.begin(), appended.end(), std::back_inserter(merged), less);
    }

    if (textsInOrder) {
        Trim(search_);
    } else {
        std::string ordered;
        size_t bytes = 0;
        for (const Row& r : merged) {
            const Texts t = TextsOf(r, search_);
            bytes += t.nameLen + t.categoryLen + t.descriptionLen + 3;
        }
        ordered.reserve(bytes);
        sqdsp::AdviseHugePages(ordered.data(), ordered.capacity());
        for (Row& r : merged) {
            const Texts t = TextsOf(r, search_);
            const size_t n = t.nameLen + t.categoryLen + t.descriptionLen + 3;
            const uint32_t off = static_cast<uint32_t>(ordered.size());
            ordered.append(t.name, n);
            r.searchOff = off;
        }
        search_.swap(ordered);
    }
    rows_.swap(merged);
    merged = {};
    Trim(rows_);

    if (textsInOrder && extra_.size() <= 2 * extraLive_) {
        Trim(extra_);
    } else if (extra_.size() > 2 * extraLive_ || extra_.capacity() > extra_.size() + extra_.size() / 4) {
        std::string packed;
        packed.reserve(extraLive_);
        sqdsp::AdviseHugePages(packed.data(), packed.capacity());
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

    uint32_t group = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (i != 0 && NameView(rows_[i - 1]) != NameView(rows_[i])) ++group;
        rows_[i].nameGroup = group;
    }
    nextGroup_ = group + 1;
    appendedGroups_ = {};
    hot_.resize(rows_.size());
    hot_.shrink_to_fit();
    for (size_t i = 0; i < rows_.size(); ++i) hot_[i] = HotOf(rows_[i]);

    sortedRows_ = rows_.size();
    deadRows_ = 0;
    oddRows_.clear();
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].flags & kOdd) oddRows_.push_back(static_cast<uint32_t>(i));
    }
    oddRows_.shrink_to_fit();
    SortById();
    appendedById_ = {};
    ++epoch_;
}

void AssetSearchIndex::SortById() {
    const size_t n = rows_.size();
    sortedById_.resize(n);
    sortedById_.shrink_to_fit();
    bool small = true;  // every id in [0, 2^32): the usual row ids
    for (size_t i = 0; i < n; ++i) small &= static_cast<uint64_t>(rows_[i].id) <= 0xffffffffu;
    if (!small) {
        // Sorted as pairs side by side: far fewer cache misses than sorting
        // positions by the ids they point at.
        std::vector<std::pair<int64_t, uint32_t>> byId(n);
        for (size_t i = 0; i < n; ++i) byId[i] = {rows_[i].id, static_cast<uint32_t>(i)};
        std::sort(byId.begin(), byId.end());
        for (size_t i = 0; i < n; ++i) sortedById_[i] = byId[i].second;
        return;
    }
    // Id above, position below, in one word: two counting passes over the
    // id's 16-bit halves put them in order (ids are unique), a tenth of a
    // comparison sort's time at a million rows.
    std::vector<uint64_t> keys(n), spare(n);
    for (size_t i = 0; i < n; ++i) keys[i] = static_cast<uint64_t>(rows_[i].id) << 32 | i;
    std::vector<uint32_t> counts(65536);
    for (int shift : {32, 48}) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (uint64_t k : keys) ++counts[(k >> shift) & 0xffff];
        uint32_t at = 0;
        for (uint32_t& c : counts) {
            const uint32_t here = c;
            c = at;
            at += here;
        }
        for (uint64_t k : keys) spare[counts[(k >> shift) & 0xffff]++] = k;
        keys.swap(spare);
    }
    for (size_t i = 0; i < n; ++i) sortedById_[i] = static_cast<uint32_t>(keys[i]);
}

void AssetSearchIndex::BeginLoad(size_t expectedRows) {
    Clear();
    expectedRows_ = expectedRows;
    rows_.reserve(expectedRows);
    sqdsp::AdviseHugePages(rows_.data(), rows_.capacity() * sizeof(Row));
}

bool AssetSearchIndex::Add(const RowView& v) {
    // Once the first rows show how much text a row brings, the text buffers
    // are sized for the expected rows at once: growing them step by step
    // copies and faults in their memory twice over.
    if (rows_.size() == kSampleRows && expectedRows_ > 2 * kSampleRows) {
        const double scale = 1.05 * static_cast<double>(expectedRows_) / static_cast<double>(kSampleRows);
        const auto room = [scale](size_t bytes) {
            return static_cast<size_t>(std::min(static_cast<double>(kOffsetLimit), scale * static_cast<double>(bytes)));
        };
        Reserve(search_, room(search_.size()) - search_.size(), true);
        Reserve(extra_, room(extra_.size()) - extra_.size(), true);
    }
    if (Append(v, rows_, search_, extra_)) return true;
    Clear();
    return false;
}

bool AssetSearchIndex::FinishLoad() {
    // Every row came in as appended; rows are usually read in search order
    // already, and Compact then only rewrites them.
    Compact();
    projectNames_.clear();
    RestartNameLog();
    // Rows come in name order: equal names are neighbours, and each name
    // goes in once, at the end.
    const uint8_t allNull = kNameNull | kCategoryNull | kDescriptionNull;
    auto last = projectNames_.end();
    for (const Row& r : rows_) {
        if ((r.flags & kLibrary) || (r.flags & allNull) == allNull) continue;
        const std::string_view name = NameView(r);
        if (last != projectNames_.end() && last->first == name) ++last->second;
        else last = projectNames_.emplace_hint(projectNames_.end(), std::string(name), 1u);
    }
    return true;
}

size_t AssetSearchIndex::RowExtraBytes(const Row& r) const {
    const auto* begin = reinterpret_cast<const unsigned char*>(extra_.data()) + r.extraOff;
    const unsigned char* p = begin;
    GetLength(p);
    GetLength(p);
    GetLength(p);
    for (int k = 0; k < 5; ++k) SkipText(p);
    return static_cast<size_t>(p - begin);
}

size_t AssetSearchIndex::RowTextBytes(const Row& r) const {
    const Texts t = TextsOf(r, search_);
    const unsigned char* p = t.rest;
    size_t restBytes = 0;
    for (int k = 0; k < 5; ++k) {
        const size_t n = GetLength(p);
        restBytes += n;
        p += n;
    }
    return t.nameLen + t.categoryLen + t.descriptionLen + restBytes;
}

bool AssetSearchIndex::FindLive(int64_t id, Ref& out) const {
    const auto it = std::lower_bound(sortedById_.begin(), sortedById_.end(), id,
                                     [&](uint32_t row, int64_t key) { return rows_[row].id < key; });
    if (it != sortedById_.end() && rows_[*it].id == id && !rows_[*it].dead) {
        out = *it;
        return true;
    }
    const auto at = std::lower_bound(appendedById_.begin(), appendedById_.end(), std::make_pair(id, uint32_t{0}));
    if (at != appendedById_.end() && at->first == id) {
        out = at->second;
        return true;
    }
    return false;
}

bool AssetSearchIndex::Replace(const std::vector<int64_t>& ids, std::vector<Entry>& fresh,
                               std::vector<int64_t>& missing) {
    missing.clear();
    for (int64_t id : ids) {
        Ref ref = 0;
        if (!FindLive(id, ref)) {
            missing.push_back(id);
            continue;
        }
        Row& r = rows_[ref];
        CountName(r, -1);
        extraLive_ -= RowExtraBytes(r);
        textBytes_ -= RowTextBytes(r);
        r.dead = true;
        hot_[ref].dead = true;
        --liveRows_;
        ++deadRows_;
        if (ref >= sortedRows_) {
            appendedById_.erase(
                std::lower_bound(appendedById_.begin(), appendedById_.end(), std::make_pair(id, uint32_t{0})));
        }
    }

    // The fresh rows and their texts go after everything else until the
    // next compaction; their order is settled when a search finds them.
    for (const Entry& e : fresh) {
        const size_t at = rows_.size();
        if (!Append(ViewOf(e), rows_, search_, extra_)) {
            Clear();
            return false;
        }
        Row& r = rows_[at];
        r.nameGroup = GroupFor(r);
        hot_.push_back(HotOf(r));
        if (r.flags & kOdd) oddRows_.push_back(static_cast<uint32_t>(at));
        const auto pos = std::lower_bound(appendedById_.begin(), appendedById_.end(),
                                          std::make_pair(r.id, uint32_t{0}));
        appendedById_.insert(pos, {r.id, static_cast<uint32_t>(at)});
        CountName(r, +1);
    }
    const size_t stale = deadRows_ + (rows_.size() - sortedRows_);
    if (stale > std::max<size_t>(1024, liveRows_ / 8)) Compact();
    return true;
}

std::string_view AssetSearchIndex::NameView(const Row& r) const {
    const Texts t = TextsOf(r, search_);
    return {t.name, t.nameLen};
}

uint32_t AssetSearchIndex::GroupFor(const Row& r) {
    const std::string_view name = NameView(r);
    // The sorted rows ascend by name bytes (a missing name reads as "").
    const auto sortedEnd = rows_.begin() + static_cast<std::ptrdiff_t>(sortedRows_);
    const auto it = std::partition_point(rows_.begin(), sortedEnd, [&](const Row& x) { return NameView(x) < name; });
    if (it != sortedEnd && NameView(*it) == name) return it->nameGroup;
    const auto [at, added] = appendedGroups_.try_emplace(std::string(name), nextGroup_);
    if (added) ++nextGroup_;
    return at->second;
}

void AssetSearchIndex::MarkDuplicateNames(const std::vector<Ref>& refs, std::vector<bool>& flags) const {
    const size_t n = refs.size();
    flags.assign(n, false);
    // Equal names are neighbours in search order.
    for (size_t i = 0; i < n;) {
        const uint32_t group = hot_[refs[i]].nameGroup;
        size_t project = (hot_[refs[i]].flags & kLibrary) ? 0 : 1;
        size_t end = i + 1;
        for (; end < n && hot_[refs[end]].nameGroup == group; ++end) project += (hot_[refs[end]].flags & kLibrary) ? 0 : 1;
        if (project > 1) {
            for (size_t k = i; k < end; ++k) flags[k] = (hot_[refs[k]].flags & kLibrary) == 0;
        }
        i = end;
    }
}

void AssetSearchIndex::CountName(const Row& r, int delta) {
    const uint8_t allNull = kNameNull | kCategoryNull | kDescriptionNull;
    if ((r.flags & kLibrary) || (r.flags & allNull) == allNull) return;
    const Texts t = TextsOf(r, search_);
    const std::string_view name(t.name, t.nameLen);
    auto it = projectNames_.find(name);
    if (delta > 0) {
        if (it == projectNames_.end()) {
            projectNames_.emplace_hint(it, std::string(name), 1u);
            LogName(name, true);
        } else {
            ++it->second;
        }
    } else if (it != projectNames_.end() && --it->second == 0) {
        projectNames_.erase(it);
        LogName(name, false);
    }
}

void AssetSearchIndex::LogName(std::string_view name, bool added) {
    // Past this many changes a fresh copy is cheaper than replaying them.
    if (nameLog_.size() >= 65536) RestartNameLog();
    nameLog_.emplace_back(std::string(name), added);
}

void AssetSearchIndex::RestartNameLog() {
    nameLogStart_ += nameLog_.size() + 1;
    nameLog_.clear();
    nameLog_.shrink_to_fit();
}

bool AssetSearchIndex::RowMatches(const Row& r, const char* pattern) const {
    const Texts t = TextsOf(r, search_);
    return (!(r.flags & kNameNull) && LikeMatch(pattern, t.name)) ||
           (!(r.flags & kCategoryNull) && LikeMatch(pattern, t.category)) ||
           (!(r.flags & kDescriptionNull) && LikeMatch(pattern, t.description));
}

void AssetSearchIndex::MaterialiseRow(const Row& r, Asset& a) const {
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

void AssetSearchIndex::Materialise(Ref ref, Asset& out) const { MaterialiseRow(rows_[ref], out); }

bool AssetSearchIndex::LibraryOf(Ref ref) const { return (rows_[ref].flags & kLibrary) != 0; }

std::string_view AssetSearchIndex::NameOf(Ref ref) const {
    const Texts t = TextsOf(rows_[ref], search_);
    return {t.name, t.nameLen};
}

std::string_view AssetSearchIndex::CategoryOf(Ref ref) const {
    const Texts t = TextsOf(rows_[ref], search_);
    return {t.category, t.categoryLen};
}

std::string_view AssetSearchIndex::PathOf(Ref ref) const {
    const unsigned char* p = TextsOf(rows_[ref], search_).rest;
    const size_t n = GetLength(p);
    return {reinterpret_cast<const char*>(p), n};
}

std::vector<Asset> AssetSearchIndex::Search(const std::string& query, AssetFilter filter) const {
    std::vector<Ref> hits;
    SearchRefs(query, filter, hits);
    // A large result is fresh memory written once: huge pages spare most of
    // its page faults.
    std::vector<Asset> out;
    out.reserve(hits.size());
    sqdsp::AdviseHugePages(out.data(), out.capacity() * sizeof(Asset));
    for (Ref i : hits) {
        out.emplace_back();
        MaterialiseRow(rows_[i], out.back());
    }
    return out;
}

void AssetSearchIndex::SearchRefs(const std::string& query, AssetFilter filter, std::vector<Ref>& hits) const {
    hits.clear();
    if (query.size() + 2 > kLikePatternLimit) return;  // SQLite fails such a comparison
    const std::string patternText = "%" + query + "%";
    // Like SQLite, the pattern ends at its first NUL byte.
    const char* pattern = patternText.c_str();
    const size_t patternLen = std::strlen(pattern);

    auto inFilter = [filter](const Row& r) {
        if (r.dead) return false;
        if (filter == AssetFilter::Project) return (r.flags & kLibrary) == 0;
        if (filter == AssetFilter::Library) return (r.flags & kLibrary) != 0;
        return true;
    };
    const bool onlyPercent = std::all_of(pattern, pattern + patternLen, [](char c) { return c == '%'; });
    const std::vector<std::string> literals =
        IsPlainUtf8(pattern, patternLen) ? Literals(pattern) : std::vector<std::string>();
    // "%text%" (any number of %, no _): in plain text, finding the text is
    // the match, and the full compare can be skipped.
    // (A NUL in the query ends the pattern early, and with it the last %.)
    const bool foundIsMatch = literals.size() == 1 && std::memchr(pattern, '_', patternLen) == nullptr &&
                              pattern[0] == '%' && pattern[patternLen - 1] == '%';

    if (onlyPercent) {
        // Matches every text, the empty one too; only NULL columns do not.
        // Branch-free over the Hot parts: every row is written, the taken
        // ones advance.
        const uint8_t allNull = kNameNull | kCategoryNull | kDescriptionNull;
        const auto [libraryMask, libraryWant] = FilterBitsOf(filter);
        const size_t n = hot_.size();
        hits.resize(n);
        Ref* out = hits.data();
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            const Hot h = hot_[i];
            out[k] = static_cast<Ref>(i);
            k += static_cast<size_t>(!h.dead & ((h.flags & libraryMask) == libraryWant) & ((h.flags & allNull) != allNull));
        }
        hits.resize(k);
    } else if (foundIsMatch && literals.front().size() == 1) {
        SearchByLetters(pattern, literals, filter, hits);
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
            if (inFilter(r) && (oddRow ? RowMatches(r, pattern)
                                       : foundIsMatch || (holdsOthers(r.searchOff, rowEnd) && RowMatches(r, pattern))))
                hits.push_back(static_cast<uint32_t>(row));
            if (row + 1 >= n) break;
            pos = rowEnd;
        }
        takeOddBefore(n);
    }

    // Hits among the appended rows come in insertion order: sort them and
    // merge them in.
    const auto firstAppended =
        std::lower_bound(hits.begin(), hits.end(), static_cast<Ref>(sortedRows_));
    if (firstAppended != hits.end()) {
        auto less = [&](Ref a, Ref b) { return Less(rows_[a], search_, rows_[b], search_); };
        std::sort(firstAppended, hits.end(), less);
        // They are few: each finds its place by binary search, and the sorted
        // hits after it move up once, in place (a merge buffer as large as
        // the result would cost more in fresh pages than the merge itself).
        const std::vector<Ref> appended(firstAppended, hits.end());
        const size_t sortedCount = static_cast<size_t>(firstAppended - hits.begin());
        size_t end = sortedCount;  // sorted hits not yet moved: [0, end)
        size_t out = hits.size();
        for (size_t k = appended.size(); k-- > 0;) {
            const size_t at = static_cast<size_t>(
                std::upper_bound(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end), appended[k], less) -
                hits.begin());
            out -= end - at;
            std::memmove(hits.data() + out, hits.data() + at, (end - at) * sizeof(Ref));
            hits[--out] = appended[k];
            end = at;
        }
    }
}

void AssetSearchIndex::SearchByLetters(const char* pattern, const std::vector<std::string>& literals,
                                       AssetFilter filter, std::vector<Ref>& hits) const {
    // Only "%c%" (any number of %) comes here: one literal of one byte.
    const unsigned char c = static_cast<unsigned char>(literals.front()[0]);
    const uint32_t need = CharBit(c);
    const auto [libraryMask, libraryWant] = FilterBitsOf(filter);
    const size_t n = hot_.size();
    hits.resize(n);
    Ref* out = hits.data();
    size_t k = 0;
    if (OwnBit(c)) {
        // The bit alone answers; rows whose text LIKE may read differently
        // from its bytes are compared in full (they are rare).
        for (size_t i = 0; i < n; ++i) {
            const Hot h = hot_[i];
            const bool take = !h.dead & ((h.flags & libraryMask) == libraryWant) & ((h.letters & need) != 0);
            if (h.flags & kOdd) {
                if (!h.dead && (h.flags & libraryMask) == libraryWant && RowMatches(rows_[i], pattern)) out[k++] = static_cast<Ref>(i);
                continue;
            }
            out[k] = static_cast<Ref>(i);
            k += static_cast<size_t>(take);
        }
    } else {
        // The bit is shared with other bytes: the rows that have it are
        // looked through for the byte itself.
        for (size_t i = 0; i < n; ++i) {
            const Hot h = hot_[i];
            if (h.dead || (h.flags & libraryMask) != libraryWant || (h.letters & need) == 0) continue;
            bool match;
            if (h.flags & kOdd) {
                match = RowMatches(rows_[i], pattern);
            } else {
                const size_t begin = rows_[i].searchOff;
                const size_t end = i + 1 < n ? rows_[i + 1].searchOff : search_.size();
                match = std::memchr(search_.data() + begin, c, end - begin) != nullptr;
            }
            if (match) out[k++] = static_cast<Ref>(i);
        }
    }
    hits.resize(k);
}

void AssetSearchIndex::ProjectNames(std::set<std::string>& out) const {
    out.clear();
    for (const auto& [name, rows] : projectNames_) out.emplace_hint(out.end(), name);
}

void AssetSearchIndex::SyncProjectNames(uint64_t& version, std::set<std::string>& names) const {
    const uint64_t now = nameLogStart_ + nameLog_.size();
    if (version >= nameLogStart_ && version <= now) {
        for (size_t i = static_cast<size_t>(version - nameLogStart_); i < nameLog_.size(); ++i) {
            if (nameLog_[i].second) names.insert(nameLog_[i].first);
            else names.erase(nameLog_[i].first);
        }
    } else {
        ProjectNames(names);
    }
    version = now;
}

size_t AssetSearchIndex::MemoryBytes() const {
    size_t names = 0;
    for (const auto& [name, rows] : projectNames_) {
        // A tree node (three links and a colour) around the string and its
        // count, and the string's own block when it does not fit inside it.
        names += 4 * sizeof(void*) + sizeof(std::string) + sizeof(uint32_t) +
                 (name.size() > 15 ? name.capacity() + 1 : 0);
    }
    for (const auto& [name, added] : nameLog_) names += sizeof(nameLog_[0]) + (name.size() > 15 ? name.capacity() + 1 : 0);
    for (const auto& [name, group] : appendedGroups_) names += 4 * sizeof(void*) + sizeof(name) + (name.size() > 15 ? name.capacity() + 1 : 0);
    return rows_.capacity() * sizeof(Row) + hot_.capacity() * sizeof(Hot) + search_.capacity() + extra_.capacity() +
           oddRows_.capacity() * sizeof(uint32_t) + sortedById_.capacity() * sizeof(uint32_t) +
           appendedById_.capacity() * sizeof(appendedById_[0]) + names;
}

} // namespace sqed
