// Editor-side .sqb reader: ReadGameBank / ReadBank / ExtractBankEventPcm.
//
// Every read goes through BankFile::ReadAt, which refuses any range that is
// not inside the file, so hostile offsets and counts end a section instead
// of reading (or allocating) beyond what the file holds.
#include "bank/game_bank.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "sonorquill/format/regular_file.h"
#include "sonorquill/format/sqb_format.h"
#include "sonorquill/format/sqb_sections.h"
#include "codec/qoa.h"

namespace sqed {
namespace {

namespace fmt = Sonorquill;

constexpr uint32_t kMaxEvents = 100000;
constexpr uint32_t kMaxVariationGroups = 1024;
constexpr uint32_t kMaxRtpcBindings = 4096;
constexpr uint32_t kMaxLoopPoints = 100000;
constexpr uint32_t kMaxDuckRules = 64;
constexpr uint32_t kMaxStateGroups = 256;
constexpr uint32_t kMaxBusAssignments = 100000;
constexpr uint16_t kMaxNameLength = 512;

class BankFile {
 public:
  // Only a regular file is read: the open does not block (a FIFO named like
  // a bank would wait for a writer forever), and anything else is refused.
  explicit BankFile(const std::string& path) {
    const fmt::OpenedRegularFile opened = fmt::OpenRegularFile(path.c_str());
    fd_ = opened.fd;
    if (fd_ < 0) return;
    size_ = static_cast<uint64_t>(opened.status.st_size);
    ok_ = true;
  }
  ~BankFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BankFile(const BankFile&) = delete;
  BankFile& operator=(const BankFile&) = delete;
  bool Ok() const { return ok_; }
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, void* dst, uint64_t n) { return ReadAt(offset, dst, n); }

  // Reads exactly `n` bytes at `offset`; false (nothing read) when the range leaves the file.
  bool ReadAt(uint64_t offset, void* dst, uint64_t n) {
    if (!ok_ || offset > size_ || n > size_ - offset) return false;
    char* out = static_cast<char*>(dst);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, static_cast<size_t>(std::min<uint64_t>(n, 1u << 30)),
                                  static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<uint64_t>(got);
    }
    return true;
  }
  // Reads up to `count` name records from `offset` into `names`, stopping at
  // the first one that is longer than 512 bytes or cannot be read whole.
  void ReadNames(uint64_t offset, uint64_t count, std::map<uint32_t, std::string>& names) {
    // Records are read through a window of the file, refilled as the scan
    // moves on: one read per 64 KiB instead of two per name.
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    static const uint8_t kNothing = 0;
    auto bytesAt = [&](uint64_t pos, uint64_t n) -> const uint8_t* {
      if (n == 0) return pos <= size_ ? &kNothing : nullptr;
      if (pos >= windowStart && pos - windowStart <= window.size() && n <= window.size() - (pos - windowStart))
        return window.data() + (pos - windowStart);
      if (pos > size_ || n > size_ - pos) return nullptr;
      const uint64_t length = std::min<uint64_t>(size_ - pos, std::max<uint64_t>(n, 64 * 1024));
      window.resize(static_cast<std::size_t>(length));
      if (!ReadAt(pos, window.data(), length)) return nullptr;
      windowStart = pos;
      return window.data();
    };
    uint64_t pos = offset;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* head = bytesAt(pos, fmt::kSqbNameRecordHeadSize);
      if (head == nullptr) return;
      const uint32_t id = fmt::ReadLe32(head);
      const uint16_t length = fmt::ReadLe16(head + 4);
      if (length > kMaxNameLength) return;
      const uint8_t* text = bytesAt(pos + fmt::kSqbNameRecordHeadSize, length);
      if (text == nullptr) return;
      names[id].assign(reinterpret_cast<const char*>(text), length);
      pos += fmt::kSqbNameRecordHeadSize + length;
    }
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  bool ok_ = false;
};

std::string NameOf(const std::map<uint32_t, std::string>& names, uint32_t id) {
  const auto it = names.find(id);
  return it == names.end() ? std::string() : it->second;
}

using Walker = fmt::SqbWalker<BankFile>;
using Names = std::map<uint32_t, std::string>;

// A section's records, when the section is there, has `min`..`max` records
// and they can be read; `span` tells where its names start.
template <typename Record>
bool ReadSection(Walker& walker, const fmt::SqbHeader& header, uint32_t max, fmt::SqbSectionSpan& span,
                 std::vector<uint8_t>& bytes, fmt::SqbRecordView<Record>& records) {
  const fmt::SqbSection kind = fmt::SqbSectionOf<Record>::kSection;
  if (!walker.Section(header, kind, span) || span.count < 1 || span.count > max) return false;
  bytes.resize(static_cast<std::size_t>(span.RecordBytes()));
  if (!walker.ReadRecords(span, bytes.data())) return false;
  records = fmt::SqbRecordView<Record>(bytes.data(), span.count);
  return true;
}

// What the bank's table and sections say, read one section at a time.
struct BankReading {
  BankReading(BankFile& f, Walker& w, const fmt::SqbHeader& h, GameBank& b) : file(f), walker(w), header(h), bank(b) {}
  BankFile& file;
  Walker& walker;
  const fmt::SqbHeader& header;
  GameBank& bank;
  std::size_t tableCount = 0;                      // events of the event table
  std::unordered_map<uint32_t, uint64_t> frames;   // first event of each identifier
  std::unordered_set<uint32_t> members;            // table events played through a group
  std::vector<uint8_t> bytes;

  uint64_t FramesOf(uint32_t id) const {
    const auto it = frames.find(id);
    return it == frames.end() ? 0 : it->second;
  }
  // A group's entry behind the event table; it plays `firstMember`'s audio.
  void AddGroup(uint32_t id, std::string name, uint32_t firstMember, uint32_t mode) {
    GameBankEvent entry;
    entry.id = id;
    entry.name = std::move(name);
    entry.firstMember = firstMember;
    entry.frames = FramesOf(firstMember);
    entry.mode = mode;
    bank.events.push_back(std::move(entry));
  }
};

// visit(record) for each record of a section that ReadSection accepts.
template <typename Record, typename Visit>
void ForEachRecord(BankReading& r, uint32_t max, Visit visit) {
  fmt::SqbSectionSpan span;
  fmt::SqbRecordView<Record> records;
  if (!ReadSection(r.walker, r.header, max, span, r.bytes, records)) return;
  for (const Record record : records) visit(record);
}
// The same with the section's name list (as many names as it counts):
// visit(record, names).
template <typename Record, typename Visit>
void ForEachNamedRecord(BankReading& r, uint32_t max, Visit visit) {
  fmt::SqbSectionSpan span;
  fmt::SqbRecordView<Record> records;
  if (!ReadSection(r.walker, r.header, max, span, r.bytes, records)) return;
  Names names;
  r.file.ReadNames(span.NamesOffset(), span.second, names);
  for (const Record record : records) visit(record, names);
}

// Name table: event names, then variation group names.
Names ReadEventNames(BankReading& r) {
  Names names;
  if (r.header.nameTableOffset == 0) return names;
  // As many group names as the variation head counts, whether or not its
  // records can be read (no head, no group names).
  fmt::SqbSectionSpan variations;
  r.walker.Section(r.header, fmt::SqbSection::Variation, variations);
  r.file.ReadNames(r.header.nameTableOffset, uint64_t{r.header.eventCount} + variations.count, names);
  return names;
}

bool ReadEventTable(BankReading& r, const Names& names) {
  std::vector<uint8_t> table(static_cast<std::size_t>(r.header.EventTableBytes()));
  if (!r.walker.ReadEventTable(r.header, table.data())) return false;
  r.bank.events.reserve(r.header.eventCount);
  for (const fmt::SqbEvent e : fmt::SqbRecordView<fmt::SqbEvent>(table.data(), r.header.eventCount)) {
    GameBankEvent out;
    out.id = e.id;
    out.name = NameOf(names, e.id);
    out.frames = e.frames;
    out.flags = e.flags;
    out.codec = e.codec;
    out.dataOffset = e.dataOffset;
    r.bank.events.push_back(std::move(out));
  }
  // Sections are applied to the table through identifier sets and maps, so
  // even a damaged file with many repeated identifiers costs one pass over
  // the table per section, never records x events.
  r.tableCount = r.bank.events.size();
  r.frames.reserve(r.tableCount);
  for (std::size_t i = 0; i < r.tableCount; ++i) r.frames.emplace(r.bank.events[i].id, r.bank.events[i].frames);
  return true;
}

void ReadVariationGroups(BankReading& r, const Names& names) {
  ForEachRecord<fmt::SqbVariationGroup>(r, kMaxVariationGroups, [&](const fmt::SqbVariationGroup& group) {
    const uint32_t memberCount = std::min(group.memberCount, fmt::kSqbMaxVariationMembers);
    for (uint32_t m = 0; m < memberCount; ++m) r.members.insert(group.members[m]);
    r.AddGroup(group.id, NameOf(names, group.id), group.memberCount == 0 ? 0 : group.members[0], group.mode);
  });
}

void ReadCurves(BankReading& r) {
  ForEachNamedRecord<fmt::SqbRtpcEntry>(r, kMaxRtpcBindings, [&](const fmt::SqbRtpcEntry& entry, const Names& params) {
    const auto name = params.find(entry.param);
    if (name == params.end() || entry.pointCount == 0) return;
    GameRtpcBinding binding{entry.owner, name->second, entry.target, {}};
    for (uint32_t p = 0; p < std::min(entry.pointCount, fmt::kSqbMaxRtpcPoints); ++p)
      binding.points.emplace_back(entry.points[p][0], entry.points[p][1]);
    r.bank.rtpc.push_back(std::move(binding));
  });
}

void ReadLoopPoints(BankReading& r) {
  std::unordered_map<uint32_t, uint64_t> loopStarts;  // the last record for an event wins
  ForEachRecord<fmt::SqbLoopPoint>(r, kMaxLoopPoints,
                                   [&](const fmt::SqbLoopPoint& lp) { loopStarts[lp.event] = lp.loopStart; });
  for (std::size_t i = 0; i < r.tableCount; ++i) {
    const auto it = loopStarts.find(r.bank.events[i].id);
    if (it != loopStarts.end()) r.bank.events[i].loopStart = it->second;
  }
}

void ReadDuckRules(BankReading& r) {
  ForEachNamedRecord<fmt::SqbDuckRule>(r, kMaxDuckRules, [&](const fmt::SqbDuckRule& rule, const Names& buses) {
    const auto source = buses.find(rule.sourceBus);
    const auto target = buses.find(rule.targetBus);
    if (source == buses.end() || target == buses.end() || !(rule.gain > 0.0f)) return;
    // Stored as a linear gain, shown in decibels.
    r.bank.duckRules.push_back(
        {source->second, target->second, 20.0f * std::log10(rule.gain), rule.attackMs, rule.releaseMs});
  });
}

void ReadStateGroups(BankReading& r) {
  ForEachNamedRecord<fmt::SqbStateGroup>(r, kMaxStateGroups, [&](const fmt::SqbStateGroup& group,
                                                                 const Names& stateNames) {
    const auto groupName = stateNames.find(group.id);
    const uint32_t values = std::min(group.valueCount, fmt::kSqbMaxStateValues);
    for (uint32_t v = 0; v < values; ++v) {
      const auto valueName = stateNames.find(group.values[v]);
      if (groupName == stateNames.end() || valueName == stateNames.end()) continue;
      r.bank.stateByEvent[group.events[v]] = {groupName->second, valueName->second};
      r.members.insert(group.events[v]);
    }
    r.AddGroup(group.id, groupName == stateNames.end() ? std::string() : groupName->second,
               group.valueCount == 0 ? 0 : group.events[0], 0);
  });
}

void ReadBusAssignments(BankReading& r) {
  ForEachNamedRecord<fmt::SqbBusAssign>(r, kMaxBusAssignments, [&](const fmt::SqbBusAssign& assign,
                                                                   const Names& buses) {
    const auto name = buses.find(assign.bus);
    if (name != buses.end()) r.bank.busByEvent[assign.event] = name->second;
  });
}

}  // namespace

namespace {
bool ReadBankUnguarded(const std::string& path, GameBank& bank) {
  BankFile file(path);
  if (!file.Ok()) return false;
  // Section words that cannot be read are taken as absent.
  Walker walker(file);
  fmt::SqbHeader header;
  if (!walker.ReadHeader(header, false)) return false;
  if (header.eventCount < 1 || header.eventCount > kMaxEvents) return false;
  bank.path = path;
  bank.version = header.version;
  bank.sampleRate = header.sampleRate;
  bank.channels = header.channels;
  if (!walker.EventTableFits(header)) return false;

  BankReading reading(file, walker, header, bank);
  const Names names = ReadEventNames(reading);
  if (!ReadEventTable(reading, names)) return false;
  ReadVariationGroups(reading, names);
  ReadCurves(reading);
  ReadLoopPoints(reading);
  ReadDuckRules(reading);
  ReadStateGroups(reading);
  for (std::size_t i = 0; i < reading.tableCount; ++i)
    if (reading.members.count(bank.events[i].id) != 0) bank.events[i].isMember = true;
  ReadBusAssignments(reading);
  return true;
}
}  // namespace

bool ReadGameBank(const std::string& path, GameBank& out) {
  out = GameBank();
  return ReadBank(path, out);
}

bool ReadBank(const std::string& path, GameBank& bank) {
  try {
    return ReadBankUnguarded(path, bank);
  } catch (const std::exception&) {  // out of memory: a failed read, not a crash
    return false;
  }
}

namespace {
bool ExtractUnguarded(const GameBank& bank, const GameBankEvent& event, std::vector<float>& out);
}  // namespace

bool ExtractBankEventPcm(const GameBank& bank, const GameBankEvent& event, std::vector<float>& out) {
  try {
    return ExtractUnguarded(bank, event, out);
  } catch (const std::exception&) {
    return false;
  }
}

namespace {
bool ExtractUnguarded(const GameBank& bank, const GameBankEvent& event, std::vector<float>& out) {
  const GameBankEvent* source = &event;
  if (event.dataOffset == 0) {
    if (event.firstMember == 0) return false;
    source = nullptr;
    for (const GameBankEvent& e : bank.events)
      if (e.id == event.firstMember && e.dataOffset != 0) {
        source = &e;
        break;
      }
    if (source == nullptr) return false;
  }
  if (source->frames == 0 || bank.channels == 0) return false;
  BankFile file(bank.path);
  if (!file.Ok() || source->dataOffset > file.Size()) return false;
  const uint64_t available = file.Size() - source->dataOffset;

  if (source->codec == fmt::kSqbCodecPcm) {
    const uint64_t bytes = fmt::SqbPcmDataSize(source->frames, bank.channels);
    if (bytes > available) return false;
    std::vector<uint8_t> raw(static_cast<std::size_t>(bytes));
    if (!file.ReadAt(source->dataOffset, raw.data(), bytes)) return false;
    out.resize(static_cast<std::size_t>(bytes / 4));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = fmt::ReadLeF32(raw.data() + i * 4);
    return true;
  }
  if (source->codec != fmt::kSqbCodecQoa || source->frames > std::numeric_limits<uint32_t>::max()) return false;
  const uint64_t bytes = fmt::SqbQoaStreamSize(source->frames, bank.channels);
  if (bytes > available) return false;
  std::vector<uint8_t> stream(static_cast<std::size_t>(bytes));
  if (!file.ReadAt(source->dataOffset, stream.data(), bytes)) return false;
  uint32_t channels = 0, rate = 0, samples = 0;
  const std::unique_ptr<int16_t, void (*)(void*)> decoded(
      Sonorquill::qoa::Decode(stream.data(), stream.size(), channels, rate, samples), SqQoaFree);
  if (decoded == nullptr || channels != bank.channels || samples != source->frames) return false;
  out.resize(std::size_t{samples} * channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = decoded.get()[i] / 32768.0f;
  return true;
}
}  // namespace

}  // namespace sqed
