// Editor-side .sqb reader: ReadGameBank / ReadBank / ExtractBankEventPcm.
//
// Every read goes through BankFile::ReadAt, which refuses any range that is
// not inside the file, so hostile offsets and counts end a section instead
// of reading (or allocating) beyond what the file holds.
#include "bank/game_bank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "sonorquill/format/sqb_format.h"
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
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return;
    size_ = static_cast<uint64_t>(st.st_size);
    ok_ = true;
  }
  ~BankFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BankFile(const BankFile&) = delete;
  BankFile& operator=(const BankFile&) = delete;
  bool Ok() const { return ok_; }
  uint64_t Size() const { return size_; }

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
  bool ReadU32(uint64_t offset, uint32_t& v) {
    uint8_t b[4];
    if (!ReadAt(offset, b, 4)) return false;
    v = fmt::ReadLe32(b);
    return true;
  }
  bool ReadU64(uint64_t offset, uint64_t& v) {
    uint8_t b[8];
    if (!ReadAt(offset, b, 8)) return false;
    v = fmt::ReadLe64(b);
    return true;
  }
  // `count` records of `size` bytes at `offset`, read only after the range is
  // known to lie inside the file.
  bool ReadRecords(uint64_t offset, uint64_t count, uint64_t size, std::vector<uint8_t>& out) {
    if (count > std::numeric_limits<uint64_t>::max() / size) return false;
    const uint64_t bytes = count * size;
    if (offset > size_ || bytes > size_ - offset) return false;
    out.resize(static_cast<std::size_t>(bytes));
    return ReadAt(offset, out.data(), bytes);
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

// Reads a section head {u32 count, u32 second}; false when absent or unreadable.
bool ReadHead(BankFile& file, uint64_t offset, uint32_t& count, uint32_t& second) {
  return offset != 0 && file.ReadU32(offset, count) && file.ReadU32(offset + 4, second);
}

}  // namespace

namespace {
bool ReadBankUnguarded(const std::string& path, GameBank& bank) {
  BankFile file(path);
  if (!file.Ok()) return false;

  uint8_t header[fmt::kSqbFixedHeaderSize];
  if (!file.ReadAt(0, header, sizeof header)) return false;
  if (std::memcmp(header, fmt::kSqbMagic, 4) != 0) return false;
  const uint32_t version = fmt::ReadLe32(header + fmt::kSqbOffVersion);
  const uint32_t eventCount = fmt::ReadLe32(header + fmt::kSqbOffEventCount);
  if (version < fmt::kSqbMinVersion || version > fmt::kSqbMaxVersion) return false;
  if (eventCount < 1 || eventCount > kMaxEvents) return false;
  bank.path = path;
  bank.version = version;
  bank.sampleRate = fmt::ReadLe32(header + fmt::kSqbOffSampleRate);
  bank.channels = fmt::ReadLe32(header + fmt::kSqbOffChannels);
  const uint64_t nameTable = fmt::ReadLe64(header + fmt::kSqbOffNameTable);

  // Extended words: one that cannot be read leaves it and the later ones at 0.
  uint64_t section[static_cast<int>(fmt::SqbSection::Count)] = {};
  for (int s = 0; s < static_cast<int>(fmt::SqbSection::Count); ++s) {
    if (version < fmt::kSqbSectionMinVersion[s]) continue;
    if (!file.ReadU64(fmt::kSqbSectionWordOffset[s], section[s])) {
      for (int t = s; t < static_cast<int>(fmt::SqbSection::Count); ++t) section[t] = 0;
      break;
    }
  }
  const uint64_t rtpcOffset = section[static_cast<int>(fmt::SqbSection::Rtpc)];
  const uint64_t variationOffset = section[static_cast<int>(fmt::SqbSection::Variation)];
  const uint64_t busOffset = section[static_cast<int>(fmt::SqbSection::Bus)];
  const uint64_t duckOffset = section[static_cast<int>(fmt::SqbSection::Duck)];
  const uint64_t loopOffset = section[static_cast<int>(fmt::SqbSection::LoopPoints)];
  const uint64_t stateOffset = section[static_cast<int>(fmt::SqbSection::State)];

  std::vector<uint8_t> records;
  if (!file.ReadRecords(fmt::SqbHeaderSize(version), eventCount, fmt::kSqbEventSize, records)) return false;

  // Name table: event names, then variation group names.
  std::map<uint32_t, std::string> names;
  if (nameTable != 0) {
    uint32_t groupCount = 0, reserved = 0;
    if (!ReadHead(file, variationOffset, groupCount, reserved)) groupCount = 0;
    file.ReadNames(nameTable, uint64_t{eventCount} + groupCount, names);
  }

  bank.events.reserve(eventCount);
  for (uint32_t i = 0; i < eventCount; ++i) {
    const fmt::SqbEvent e = fmt::ReadSqbEvent(records.data() + std::size_t{i} * fmt::kSqbEventSize);
    GameBankEvent out;
    out.id = e.id;
    out.name = NameOf(names, e.id);
    out.frames = e.frames;
    out.flags = e.flags;
    out.codec = e.codec;
    out.dataOffset = e.dataOffset;
    bank.events.push_back(std::move(out));
  }
  // Sections are applied to the table through identifier sets and maps, so
  // even a damaged file with many repeated identifiers costs one pass over
  // the table per section, never records x events.
  const std::size_t tableCount = bank.events.size();
  std::unordered_map<uint32_t, uint64_t> firstFrames;
  firstFrames.reserve(tableCount);
  for (std::size_t i = 0; i < tableCount; ++i) firstFrames.emplace(bank.events[i].id, bank.events[i].frames);
  auto framesOf = [&](uint32_t id) -> uint64_t {
    const auto it = firstFrames.find(id);
    return it == firstFrames.end() ? 0 : it->second;
  };
  std::unordered_set<uint32_t> members;  // table events played through a group

  uint32_t count = 0, second = 0;

  // Variation groups.
  if (ReadHead(file, variationOffset, count, second) && count >= 1 && count <= kMaxVariationGroups &&
      file.ReadRecords(variationOffset + fmt::kSqbSectionHeadSize, count, sizeof(fmt::SqbVariationGroup), records)) {
    for (uint32_t g = 0; g < count; ++g) {
      const fmt::SqbVariationGroup group =
          fmt::ReadSqbVariationGroup(records.data() + std::size_t{g} * sizeof(fmt::SqbVariationGroup));
      const uint32_t memberCount = std::min(group.memberCount, fmt::kSqbMaxVariationMembers);
      for (uint32_t m = 0; m < memberCount; ++m) members.insert(group.members[m]);
      GameBankEvent entry;
      entry.id = group.id;
      entry.name = NameOf(names, group.id);
      entry.firstMember = group.memberCount == 0 ? 0 : group.members[0];
      entry.frames = framesOf(entry.firstMember);
      entry.mode = group.mode;
      bank.events.push_back(std::move(entry));
    }
  }

  // Parameter curves.
  if (ReadHead(file, rtpcOffset, count, second) && count >= 1 && count <= kMaxRtpcBindings &&
      file.ReadRecords(rtpcOffset + fmt::kSqbSectionHeadSize, count, sizeof(fmt::SqbRtpcEntry), records)) {
    std::map<uint32_t, std::string> params;
    file.ReadNames(rtpcOffset + fmt::kSqbSectionHeadSize + uint64_t{count} * sizeof(fmt::SqbRtpcEntry), second,
                   params);
    for (uint32_t b = 0; b < count; ++b) {
      const fmt::SqbRtpcEntry r = fmt::ReadSqbRtpcEntry(records.data() + std::size_t{b} * sizeof(fmt::SqbRtpcEntry));
      const auto name = params.find(r.param);
      if (name == params.end() || r.pointCount == 0) continue;
      GameRtpcBinding binding;
      binding.id = r.owner;
      binding.param = name->second;
      binding.target = r.target;
      for (uint32_t p = 0; p < std::min(r.pointCount, fmt::kSqbMaxRtpcPoints); ++p)
        binding.points.emplace_back(r.points[p][0], r.points[p][1]);
      bank.rtpc.push_back(std::move(binding));
    }
  }

  // Loop points.
  if (ReadHead(file, loopOffset, count, second) && count >= 1 && count <= kMaxLoopPoints &&
      file.ReadRecords(loopOffset + fmt::kSqbSectionHeadSize, count, sizeof(fmt::SqbLoopPoint), records)) {
    std::unordered_map<uint32_t, uint64_t> loopStarts;  // the last record for an event wins
    for (uint32_t l = 0; l < count; ++l) {
      const fmt::SqbLoopPoint lp = fmt::ReadSqbLoopPoint(records.data() + std::size_t{l} * sizeof(fmt::SqbLoopPoint));
      loopStarts[lp.event] = lp.loopStart;
    }
    for (std::size_t i = 0; i < tableCount; ++i) {
      const auto it = loopStarts.find(bank.events[i].id);
      if (it != loopStarts.end()) bank.events[i].loopStart = it->second;
    }
  }

  // Duck rules.
  if (ReadHead(file, duckOffset, count, second) && count >= 1 && count <= kMaxDuckRules &&
      file.ReadRecords(duckOffset + fmt::kSqbSectionHeadSize, count, sizeof(fmt::SqbDuckRule), records)) {
    std::map<uint32_t, std::string> buses;
    file.ReadNames(duckOffset + fmt::kSqbSectionHeadSize + uint64_t{count} * sizeof(fmt::SqbDuckRule), second, buses);
    for (uint32_t r = 0; r < count; ++r) {
      const fmt::SqbDuckRule rule = fmt::ReadSqbDuckRule(records.data() + std::size_t{r} * sizeof(fmt::SqbDuckRule));
      const auto source = buses.find(rule.sourceBus);
      const auto target = buses.find(rule.targetBus);
      if (source == buses.end() || target == buses.end() || !(rule.gain > 0.0f)) continue;
      GameBank::DuckRuleInfo info;
      info.source = source->second;
      info.target = target->second;
      info.db = 20.0f * std::log10(rule.gain);
      info.attackMs = rule.attackMs;
      info.releaseMs = rule.releaseMs;
      bank.duckRules.push_back(std::move(info));
    }
  }

  // State groups.
  if (version >= 8 && ReadHead(file, stateOffset, count, second) && count >= 1 && count <= kMaxStateGroups &&
      file.ReadRecords(stateOffset + fmt::kSqbSectionHeadSize, count, sizeof(fmt::SqbStateGroup), records)) {
    std::map<uint32_t, std::string> stateNames;
    file.ReadNames(stateOffset + fmt::kSqbSectionHeadSize + uint64_t{count} * sizeof(fmt::SqbStateGroup), second,
                   stateNames);
    for (uint32_t g = 0; g < count; ++g) {
      const fmt::SqbStateGroup group =
          fmt::ReadSqbStateGroup(records.data() + std::size_t{g} * sizeof(fmt::SqbStateGroup));
      const auto groupName = stateNames.find(group.id);
      const uint32_t values = std::min(group.valueCount, fmt::kSqbMaxStateValues);
      for (uint32_t v = 0; v < values; ++v) {
        const auto valueName = stateNames.find(group.values[v]);
        if (groupName == stateNames.end() || valueName == stateNames.end()) continue;
        bank.stateByEvent[group.events[v]] = {groupName->second, valueName->second};
        members.insert(group.events[v]);
      }
      GameBankEvent entry;
      entry.id = group.id;
      entry.name = groupName == stateNames.end() ? std::string() : groupName->second;
      entry.firstMember = group.valueCount == 0 ? 0 : group.events[0];
      entry.frames = framesOf(entry.firstMember);
      bank.events.push_back(std::move(entry));
    }
  }

  for (std::size_t i = 0; i < tableCount; ++i)
    if (members.count(bank.events[i].id) != 0) bank.events[i].isMember = true;

  // Bus assignments.
  if (ReadHead(file, busOffset, count, second) && count >= 1 && count <= kMaxBusAssignments &&
      file.ReadRecords(busOffset + fmt::kSqbSectionHeadSize, count, sizeof(fmt::SqbBusAssign), records)) {
    std::map<uint32_t, std::string> buses;
    file.ReadNames(busOffset + fmt::kSqbSectionHeadSize + uint64_t{count} * sizeof(fmt::SqbBusAssign), second, buses);
    for (uint32_t a = 0; a < count; ++a) {
      const fmt::SqbBusAssign assign =
          fmt::ReadSqbBusAssign(records.data() + std::size_t{a} * sizeof(fmt::SqbBusAssign));
      const auto name = buses.find(assign.bus);
      if (name != buses.end()) bank.busByEvent[assign.event] = name->second;
    }
  }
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
