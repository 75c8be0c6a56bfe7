// LoadBank / UnloadBank / UnloadAllBanks: validate a whole .sqb file and the
// engine's free capacity before anything changes, decode its in-memory sounds
// into one sample block, then publish its records tagged with the bank handle.
//
// Sections: [file access] [validation] [publication] [unloading]
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "sonorquill/format/regular_file.h"
#include "sonorquill/format/sqb_format.h"
#include "sonorquill/format/sqb_sections.h"
#include "allocation.h"
#include "audio_device.h"
#include "bank_reload.h"
#include "engine_state.h"
#include "finite_samples.h"
#include "sound_record.h"
#include "stable_names.h"

namespace Sonorquill {
namespace {

// ----------------------------------------------------------- [file access]

// A counted scratch allocation freed on scope exit.
struct Scratch {
  // Null until Allocate succeeds; the destructor and each later Allocate free the block, so a
  // Scratch can be refilled many times and still releases only its last block.
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { detail::TrackedFree(data); }
  // Returns false and leaves size at 0 when allocation fails. The previous block is freed first in
  // either case.
  bool Allocate(std::size_t bytes) {
    detail::TrackedFree(data);
    // Asking for one byte when zero are wanted keeps a null result meaning failure only, so an
    // empty read still yields a usable, non-null buffer.
    data = static_cast<std::uint8_t*>(detail::TrackedMalloc(bytes == 0 ? 1 : bytes));
    size = data != nullptr ? bytes : 0;
    return data != nullptr;
  }
};

// `path` as a stream, only when it is a regular file.
std::FILE* OpenBankStream(const char* path) {
  // A negative descriptor covers both a path that cannot be opened and one that is not a regular
  // file.
  const int fd = OpenRegularFile(path).fd;
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  // On success the stream owns the descriptor and fclose will close it; on failure nothing owns
  // it, so it is closed here.
  if (file == nullptr) ::close(fd);
  return file;
}

// Owns the stream until Release. `size` is not read from the stream: the caller fills it, from the
// end position (LoadBank) or from the file signature (PrepareBank).
struct BankFile {
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
  ~BankFile() {
    if (file != nullptr) std::fclose(file);
  }
  // Hands the stream over so the destructor no longer closes it. A bank with streamed sounds keeps
  // its file open this way.
  std::FILE* Release() {
    std::FILE* f = file;
    file = nullptr;
    return f;
  }
  std::uint64_t Size() const { return size; }
  // Written so that offset + bytes is never computed and cannot wrap: with size 100, offset 90 and
  // 20 bytes, the test is 20 <= 10, which is false.
  bool Contains(std::uint64_t offset, std::uint64_t bytes) const {
    return offset <= size && bytes <= size - offset;
  }
  // Reads exactly `bytes` at `offset`.
  bool Read(std::uint64_t offset, void* destination, std::uint64_t bytes) const {
    if (!Contains(offset, bytes)) return false;
    // A zero-length range inside the file succeeds without seeking, so an empty section never
    // touches the stream.
    if (bytes == 0) return true;
    // fseeko takes an off_t, so offsets past 2 GB work where off_t is 64-bit; each read seeks
    // first because reads come in any order.
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(destination, 1, bytes, file) == bytes;
  }
  bool ReadInto(Scratch& scratch, std::uint64_t offset, std::uint64_t bytes) const {
    // The size_t limit matters only where size_t is narrower than 64 bits, since Allocate takes a
    // size_t.
    if (!Contains(offset, bytes) || bytes > std::numeric_limits<std::size_t>::max()) return false;
    // Any earlier contents of `scratch` are freed and replaced by this range.
    return scratch.Allocate(static_cast<std::size_t>(bytes)) && Read(offset, scratch.data, bytes);
  }
};

using BankWalker = SqbWalker<const BankFile>;

// A name list read from `start` up to `end` (clipped to the file): its whole
// records, at most `limit`.
struct NameList {
  // The raw bytes of the name list, read from the file in one piece.
  Scratch bytes;
  SqbNameRecords records;

  // Returns true with no records when the range is empty or starts at or past the end of the file.
  // An absent or empty name list is therefore not an error; only a failed read is.
  bool Load(const BankFile& file, std::uint64_t start, std::uint64_t end, std::uint32_t limit) {
    if (start >= end || start >= file.size) return true;
    if (end > file.size) end = file.size;
    if (!file.ReadInto(bytes, start, end - start)) return false;
    // `limit` caps how many records are taken from the bytes.
    records = SqbNameRecords(bytes.data, bytes.size, limit);
    return true;
  }
  // visit(id, text, length) for each record.
  template <typename Visit>
  void ForEach(Visit visit) const {
    records.ForEach(visit);
  }
  // On a miss, returns false and leaves `name` and `length` as they were. The scan is linear over
  // every record.
  bool Find(std::uint32_t id, const char*& name, std::size_t& length) const {
    bool found = false;
    ForEach([&](std::uint32_t recordId, const char* text, std::size_t size) {
      // The `!found` test keeps the first record with this id when ids repeat.
      if (!found && recordId == id) {
        found = true;
        name = text;
        length = size;
      }
    });
    return found;
  }
};

// A section: its head, its fixed-size records and its name list.
struct Section {
  // Set as soon as the header gives the section an offset, even when loading it then fails.
  bool present = false;
  std::uint32_t count = 0;
  SqbSectionSpan span;
  Scratch records;
  NameList names;
  // The records as `Record`s; none when they are of another section.
  template <typename Record>
  SqbRecordView<Record> Records() const {
    // Guards against asking for the wrong record type: a mismatch yields an empty view instead of
    // reinterpreting the bytes.
    if (span.section != SqbSectionOf<Record>::kSection) return {};
    return SqbRecordView<Record>(records.data, count);
  }
};

// A section the header names must lie in the file; its names run at most up
// to the sample data.
bool LoadSection(BankWalker& walker, const BankFile& file, const SqbHeader& header, SqbSection kind,
                 Section& section) {
  // A zero offset in the header means the bank has no such section. That is valid, and `present`
  // stays false.
  if (header.SectionOffset(kind) == 0) return true;
  section.present = true;
  SqbSectionSpan& span = section.span;
  // The walker checks the section head against the file and fills `span`; on failure the whole
  // bank is rejected.
  if (!walker.Section(header, kind, span)) return false;
  section.count = span.count;
  if (!file.ReadInto(section.records, span.RecordsOffset(), span.RecordBytes())) return false;
  // Some kinds carry no name list, and their records alone complete the section.
  if (!kSqbSectionHasNames[static_cast<int>(kind)]) return true;
  // The names may run at most to the start of sample data, and at most span.second records are
  // taken.
  return section.names.Load(file, span.NamesOffset(), header.sampleDataOffset, span.second);
}

// ------------------------------------------------------------ [validation]

bool IsFinite(float value) { return std::isfinite(value); }

// A linear pass over every sound record. Load and reload both require one free record per event
// before they start.
std::uint32_t CountFreeSounds(const EngineState& s) {
  std::uint32_t free = 0;
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    if (IsFreeSound(s.sounds[i])) ++free;
  }
  return free;
}

// Small set of identifiers (bounded by the engine's table sizes).
struct IdSet {
  // Ids kept unsorted in a Scratch buffer. Contains and Add are linear scans, which suits sets
  // bounded by small table sizes.
  Scratch storage;
  std::uint32_t count = 0;
  std::uint32_t capacity = 0;
  // Capacity 0 is valid: Reserve still allocates, and then Add of any new id fails.
  bool Reserve(std::uint32_t n) {
    capacity = n;
    // Four bytes per id plus four more, so a zero-sized set still gets a real block.
    return storage.Allocate(static_cast<std::size_t>(n) * 4 + 4);
  }
  bool Contains(std::uint32_t id) const {
    const auto* ids = reinterpret_cast<const std::uint32_t*>(storage.data);
    for (std::uint32_t i = 0; i < count; ++i)
      if (ids[i] == id) return true;
    return false;
  }
  // Adds if new; false once the set would exceed its capacity.
  bool Add(std::uint32_t id) {
    // An id already in the set is accepted without using capacity. Only distinct new ids count
    // toward the limit.
    if (Contains(id)) return true;
    if (count >= capacity) return false;
    reinterpret_cast<std::uint32_t*>(storage.data)[count++] = id;
    return true;
  }
};

// Everything read from the file during validation, kept for sample loading and publication. Each
// Section and NameList owns its own bytes.
struct ParsedBank {
  std::uint32_t version = 0;
  std::uint32_t eventCount = 0;
  std::uint64_t nameTableOffset = 0;
  std::uint64_t sampleDataOffset = 0;
  Scratch events;  // the event table's bytes
  NameList eventNames;
  Section rtpc, variation, bus, duck, loop, state;
  bool anyStreamed = false;
  // Copies the record by value out of the raw event bytes. `i` must be below eventCount.
  SqbEvent Event(std::uint32_t i) const { return SqbRecordView<SqbEvent>(events.data, eventCount)[i]; }
  bool HasEvent(std::uint32_t id) const {
    for (std::uint32_t i = 0; i < eventCount; ++i)
      if (Event(i).id == id) return true;
    return false;
  }
  // Returns -1 when no event has this id. Loop validation relies on that to reject loops on
  // unknown events.
  int EventIndex(std::uint32_t id) const {
    for (std::uint32_t i = 0; i < eventCount; ++i)
      if (Event(i).id == id) return static_cast<int>(i);
    return -1;
  }
};

// `engineChecks` off: the file alone is judged (a reload, checked against the
// engine's tables later under the bank mutex).
bool ValidateHeaderAndEvents(const EngineState& s, const BankFile& file, ParsedBank& bank, bool engineChecks = true) {
  // Everything the walker reads goes through `file`, so every range it touches is checked with
  // Contains.
  BankWalker walker(file);
  SqbHeader header;
  if (!walker.ReadHeader(header, true)) return false;
  // The bank must match the channel count the format fixes and the engine's sample rate exactly.
  // Nothing is resampled.
  if (header.channels != kSqbChannels || header.sampleRate != s.config.sampleRate) return false;
  // A bank with no events is rejected.
  if (header.eventCount == 0) return false;
  bank.version = header.version;
  bank.eventCount = header.eventCount;
  bank.nameTableOffset = header.nameTableOffset;
  bank.sampleDataOffset = header.sampleDataOffset;
  // The event table starts right after the header, at offset header.size.
  if (!walker.EventTableFits(header) || !file.ReadInto(bank.events, header.size, header.EventTableBytes()))
    return false;
  // This is checked before any event is examined, so a full sound table rejects the bank cheaply.
  if (engineChecks && CountFreeSounds(s) < bank.eventCount) return false;

  for (std::uint32_t i = 0; i < bank.eventCount; ++i) {
    const SqbEvent e = bank.Event(i);
    if (e.codec != kSqbCodecPcm && e.codec != kSqbCodecQoa) return false;
    // Sample data must start on a 4-byte boundary and inside the file; an event with zero frames
    // is invalid.
    if (e.frames == 0 || e.dataOffset > file.size || e.dataOffset % 4 != 0) return false;
    // The subtraction is safe because dataOffset <= file.size was just checked, so an oversized
    // event cannot wrap the bound.
    if (SqbEventDataSize(e) > file.size - e.dataOffset) return false;
    const bool streamed = (e.flags & kSqbFlagStreamed) != 0;
    if (streamed && bank.version < SqbFeatureVersion(SqbFeature::Streaming)) return false;
    // The whole-stream decoder counts samples in 32 bits.
    if (!streamed && e.codec == kSqbCodecQoa && e.frames > 0xFFFFFFFFull) return false;
    // On load, an id already live in the engine rejects the bank. A reload skips this and checks
    // ownership in ClaimReloadRecords instead.
    if (engineChecks && FindActiveSound(s, e.id) != nullptr) return false;
    // Compares each event with all earlier ones, so the cost grows with the square of eventCount.
    for (std::uint32_t j = 0; j < i; ++j) {
      if (bank.Event(j).id == e.id) return false;  // identifiers are unique
    }
    bank.anyStreamed = bank.anyStreamed || streamed;
  }

  // Names are read only when the header points to a table. At most one name is taken per event.
  if (bank.nameTableOffset != 0 &&
      !bank.eventNames.Load(file, bank.nameTableOffset, bank.sampleDataOffset, bank.eventCount)) {
    return false;
  }
  // The array's order must follow the SqbSection values, since index k is cast to the section
  // kind.
  Section* const sections[kSqbSectionCount] = {&bank.rtpc, &bank.variation, &bank.bus,
                                               &bank.duck, &bank.loop,      &bank.state};
  for (int k = 0; k < kSqbSectionCount; ++k) {
    if (!LoadSection(walker, file, header, static_cast<SqbSection>(k), *sections[k])) return false;
  }
  return true;
}

// `capacityChecks` off: the sections' own consistency only (a reload replaces
// the bank's own table entries; their room is checked as it builds them).
bool ValidateSections(const EngineState& s, ParsedBank& bank, bool capacityChecks = true) {
  // RTPC: bindings and the parameters they would add.
  if (bank.rtpc.present) {
    const Section& sec = bank.rtpc;
    // A curve section must hold 1 to 1024 bindings, whatever the engine's capacity.
    if (sec.count < 1 || sec.count > 1024) return false;
    if (capacityChecks && s.rtpcBindingCount.load() + sec.count > s.config.maxRtpcBindings) return false;
    IdSet newParameters;
    // The parameters still free in the engine. Each name or binding that refers to an unknown
    // parameter uses one slot, and repeats use none.
    const std::uint32_t room = s.config.maxParameters - s.parameterCount.load();
    if (!newParameters.Reserve(room)) return false;
    bool fits = true;
    // Example: with room 2, names {5, 7} and binding parameters {5, 9}, ids 5 and 7 fill the set,
    // 5 repeats and 9 overflows, so `fits` becomes false.
    sec.names.ForEach([&](std::uint32_t id, const char*, std::size_t) {
      if (FindParameter(s, id) < 0 && !newParameters.Add(id)) fits = false;
    });
    for (const SqbRtpcEntry r : sec.Records<SqbRtpcEntry>()) {
      // The target, the point count and every used point are validated even when capacity checks
      // are off.
      if (r.target > kSqbTargetPitch || r.pointCount < 1 || r.pointCount > kSqbMaxRtpcPoints) return false;
      for (std::uint32_t k = 0; k < r.pointCount; ++k) {
        if (!SqbCurvePointValid(r.points[k][0], r.points[k][1])) return false;
      }
      if (FindParameter(s, r.param) < 0 && !newParameters.Add(r.param)) fits = false;
    }
    // A shortage of parameters is ignored for a reload here. ReloadShortage reports it instead.
    if (capacityChecks && !fits) return false;
  }
  if (bank.variation.present) {
    const Section& sec = bank.variation;
    // A group's member ids must all be events of this same bank.
    if (sec.count < 1 || sec.count > kVariationGroupCapacity) return false;
    if (capacityChecks && s.variationGroupCount.load() + sec.count > kVariationGroupCapacity) return false;
    for (const SqbVariationGroup g : sec.Records<SqbVariationGroup>()) {
      if (g.mode > kSqbModeRoundRobin) return false;
      if (g.memberCount < kSqbMinVariationMembers || g.memberCount > kSqbMaxVariationMembers) return false;
      for (std::uint32_t m = 0; m < g.memberCount; ++m)
        if (!bank.HasEvent(g.members[m])) return false;
    }
  }
  // Buses named by the bus and duck sections that are new must fit.
  IdSet newBuses;
  // The room left in the bus table, counting only buses not already known to the engine.
  if (!newBuses.Reserve(s.config.maxBuses - s.busCount.load())) return false;
  bool busesFit = true;
  const auto addBus = [&](std::uint32_t id) {
    // Bus 0 is never counted, so it never needs room.
    if (id != 0 && FindBus(s, id) < 0 && !newBuses.Add(id)) busesFit = false;
  };
  if (bank.bus.present) {
    const Section& sec = bank.bus;
    // At most one bus assignment per event in the bank.
    if (sec.count < 1 || sec.count > bank.eventCount) return false;
    sec.names.ForEach([&](std::uint32_t id, const char*, std::size_t) { addBus(id); });
    for (const SqbBusAssign a : sec.Records<SqbBusAssign>()) addBus(a.bus);
  }
  if (bank.duck.present) {
    const Section& sec = bank.duck;
    // On load, one section may not hold more rules than the engine's whole duck table.
    if (sec.count < 1 || (capacityChecks && sec.count > s.config.maxDuckRules)) return false;
    if (capacityChecks && s.duckRuleCount.load() + sec.count > s.config.maxDuckRules) return false;
    sec.names.ForEach([&](std::uint32_t id, const char*, std::size_t) { addBus(id); });
    for (const SqbDuckRule r : sec.Records<SqbDuckRule>()) {
      // Both buses of a rule must be named; a rule with bus 0 on either side is invalid.
      if (r.sourceBus == 0 || r.targetBus == 0) return false;
      // The test is written negated so that a NaN gain, which fails every comparison, is rejected
      // too.
      if (!(r.gain >= 0.0f && r.gain <= 1.0f)) return false;
      // Non-finite times would turn the envelope into NaN for good.
      if (!IsFinite(r.attackMs) || !IsFinite(r.releaseMs)) return false;
      addBus(r.sourceBus);
      addBus(r.targetBus);
    }
  }
  if (capacityChecks && !busesFit) return false;
  if (bank.loop.present) {
    const Section& sec = bank.loop;
    if (sec.count < 1 || sec.count > bank.eventCount) return false;
    for (const SqbLoopPoint p : sec.Records<SqbLoopPoint>()) {
      const int index = bank.EventIndex(p.event);
      // The loop start must fall inside its own event's frames, and the event must belong to this
      // bank.
      if (index < 0 || p.loopStart >= bank.Event(static_cast<std::uint32_t>(index)).frames) return false;
    }
  }
  if (bank.state.present) {
    const Section& sec = bank.state;
    if (sec.count < 1) return false;
    // The sum is taken in 64 bits, so a large count from the file cannot wrap past maxStateGroups.
    if (capacityChecks &&
        s.stateGroups.load()->count.load() + static_cast<std::uint64_t>(sec.count) > s.config.maxStateGroups)
      return false;
    for (const SqbStateGroup g : sec.Records<SqbStateGroup>()) {
      if (g.valueCount < 1 || g.valueCount > kSqbMaxStateValues) return false;
      // A state group id may not also be an event id of this bank. On load it may not be a live
      // sound's id either.
      if ((capacityChecks && FindActiveSound(s, g.id) != nullptr) || bank.HasEvent(g.id)) return false;
      if (!IsFinite(g.fadeMs)) return false;
      for (std::uint32_t v = 0; v < g.valueCount; ++v)
        if (!bank.HasEvent(g.events[v])) return false;
    }
  }
  return true;
}

// A bank's duck rule and variation group as the engine's tables hold them,
// owned by the bank `handle`; load and reload fill them alike. A new rule
// starts unducked (a reload's mixer carries the current envelope over), a
// new group at its first member.
void FillDuckRule(DuckRule& rule, const SqbDuckRule& r, std::uint32_t handle) {
  // Envelope 1.0 is the unducked state.
  rule = DuckRule{r.sourceBus, r.targetBus, r.gain, r.attackMs, r.releaseMs, 1.0f, handle};
}

// A state group starts at its initial state (a reload's mixer carries the
// state the game set over where the group still has it).
void FillStateGroup(StateGroup& group, const SqbStateGroup& g, std::uint32_t handle) {
  group.id = g.id;
  group.valueCount = g.valueCount;
  group.fadeMs = g.fadeMs;
  std::memcpy(group.values, g.values, sizeof group.values);
  std::memcpy(group.events, g.events, sizeof group.events);
  // Both values start at the initial state.
  group.currentValue = g.initialValue;
  group.appliedValue = g.initialValue;
  // The owner tag is what RemoveOwned and CopyOthers match on unload and reload.
  group.ownerBank = handle;
}

void FillVariationGroup(VariationGroup& group, const SqbVariationGroup& g, std::uint32_t handle) {
  group.id = g.id;
  group.mode = g.mode;
  group.count = g.memberCount;
  std::memcpy(group.members, g.members, sizeof group.members);
  group.ownerBank = handle;
  // Round-robin and last-member state restart at the first member.
  group.roundRobin = 0;
  group.lastMember = 0;
}

// A curve record's points and target as a binding takes them (target 1 pitch).
struct CurvePoints {
  // Only the pitch target maps to 1; every other valid target becomes 0.
  explicit CurvePoints(const SqbRtpcEntry& r) : target(r.target == kSqbTargetPitch ? 1u : 0u) {
    // All kSqbMaxRtpcPoints points are copied, including those past pointCount; the binding gets
    // pointCount as well.
    for (std::uint32_t k = 0; k < kSqbMaxRtpcPoints; ++k) points[k] = RtpcPoint{r.points[k][0], r.points[k][1]};
  }
  RtpcPoint points[kSqbMaxRtpcPoints];
  std::uint32_t target;
};

// Reads every in-memory event into one block, 16-byte aligned per event.
bool LoadSamples(const EngineState& s, const BankFile& file, const ParsedBank& bank, float*& block,
                 std::uint64_t* placement) {
  // Offsets come first in one pass, so a single allocation can hold every in-memory event.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < bank.eventCount; ++i) {
    const SqbEvent e = bank.Event(i);
    // A streamed event takes no room but still gets the current offset. FillRecord ignores it,
    // because its samples stay null.
    placement[i] = total;
    if ((e.flags & kSqbFlagStreamed) != 0) continue;
    // Sizes were checked against the file, so this cannot saturate.
    total += SqbAlign16(SqbPcmDataSize(e.frames));
  }
  block = nullptr;
  // A bank whose events all stream gets no block; success with a null block is expected.
  if (total == 0) return true;
  // Guards the size_t conversion where size_t is 32-bit.
  if (total > std::numeric_limits<std::size_t>::max()) return false;
  block = static_cast<float*>(detail::TrackedMalloc(static_cast<std::size_t>(total)));
  if (block == nullptr) return false;
  // Only a hint. The block is valid whatever the system decides.
  if (s.config.hugePages) detail::AdviseHugePages(block, static_cast<std::size_t>(total));
  for (std::uint32_t i = 0; i < bank.eventCount; ++i) {
    const SqbEvent e = bank.Event(i);
    if ((e.flags & kSqbFlagStreamed) != 0) continue;
    auto* destination = reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(block) + placement[i]);
    bool ok;
    if (e.codec == kSqbCodecPcm) {
      ok = file.Read(e.dataOffset, destination, SqbPcmDataSize(e.frames));
      // Frames are stereo, so frames * 2 samples are scanned, and any non-finite sample becomes
      // zero.
      if (ok) ZeroNonFiniteSamples(destination, e.frames * 2);
    } else {
      Scratch encoded;
      ok = file.ReadInto(encoded, e.dataOffset, SqbQoaStreamSize(e.frames));
      std::uint32_t channels = 0;
      std::uint32_t rate = 0;
      std::uint32_t samples = 0;
      // The decoder allocates through SqQoaMalloc, so its output is counted and is freed with
      // SqQoaFree.
      std::int16_t* decoded = ok ? qoa::Decode(encoded.data, encoded.size, channels, rate, samples) : nullptr;
      // The decoded stream must be stereo and hold exactly the event's frame count.
      ok = decoded != nullptr && channels == 2 && samples == e.frames;
      if (ok) {
        // Dividing by 32768 maps int16 onto [-1, 1): -32768 becomes -1.0 and 32767 becomes just
        // under 1.0.
        for (std::uint64_t k = 0; k < e.frames * 2; ++k) destination[k] = static_cast<float>(decoded[k]) / 32768.0f;
      }
      // Freed on every path; when decoding failed the pointer is null, which TrackedFree passes to
      // std::free, a no-op.
      SqQoaFree(decoded);
    }
    // One failed event discards the whole block, so no partial bank is ever published.
    if (!ok) {
      detail::TrackedFree(block);
      block = nullptr;
      return false;
    }
  }
  return true;
}

// ----------------------------------------------------------- [publication]

// Fills a free record with event i of the bank (inactive; the caller makes it
// live). Name changes must be open (BeginNameChange).
void FillRecord(SoundRecord* record, const ParsedBank& bank, std::uint32_t i, std::uint32_t handle, float* block,
                const std::uint64_t* placement, std::FILE* file, std::uint32_t generation) {
  // The record is filled while inactive; the caller decides when it goes live.
  const SqbEvent e = bank.Event(i);
  SoundFields f;
  f.id = e.id;
  f.streamed = (e.flags & kSqbFlagStreamed) != 0;
  f.samples = f.streamed ? nullptr : reinterpret_cast<float*>(reinterpret_cast<std::uint8_t*>(block) + placement[i]);
  f.frames = e.frames;
  f.looping = (e.flags & kSqbFlagLooping) != 0;
  f.bank = handle;
  f.fileOffset = e.dataOffset;
  f.codec = e.codec;
  // The first bus assignment naming this event wins. Without one, f.bus keeps its SoundFields
  // default.
  for (const SqbBusAssign a : bank.bus.Records<SqbBusAssign>()) {
    if (a.event == e.id) {
      f.bus = a.bus;
      break;
    }
  }
  // Likewise, only the first loop point for the event is used.
  for (const SqbLoopPoint p : bank.loop.Records<SqbLoopPoint>()) {
    if (p.event == e.id) {
      f.loopStart = p.loopStart;
      break;
    }
  }
  f.priority = static_cast<std::uint8_t>(SqbFlagsPriority(e.flags));
  // Only streamed sounds keep a file pointer. In-memory sounds read from the block.
  f.file = f.streamed ? file : nullptr;
  f.generation = generation;
  // A missing name leaves f.name and f.nameLength at their defaults.
  bank.eventNames.Find(e.id, f.name, f.nameLength);
  FillSound(*record, f);
}

// Returns the lowest-index free record, or null when none is free.
SoundRecord* FirstFreeSound(EngineState& s) {
  for (std::uint32_t k = 0; k < s.config.maxSounds; ++k) {
    if (IsFreeSound(s.sounds[k])) return &s.sounds[k];
  }
  return nullptr;
}

// Publication, one section after the other; each table's count is stored
// once its new entries are written.
void PublishSounds(EngineState& s, const ParsedBank& bank, std::uint32_t handle, float* block,
                   const std::uint64_t* placement, std::FILE* file, std::uint32_t generation) {
  // Records freed by an unload are reused here while the profiler may still
  // be copying their old identity.
  BeginNameChange(s);
  for (std::uint32_t i = 0; i < bank.eventCount; ++i) {
    SoundRecord* record = FirstFreeSound(s);
    // Validation made sure there is a free record for every event.
    if (record == nullptr) break;  // cannot happen: capacity was checked
    FillRecord(record, bank, i, handle, block, placement, file, generation);
    // The record is marked active only once filled, and indexed only after that.
    record->active.store(1, std::memory_order_seq_cst);
    IndexSound(s, *record);
  }
  EndNameChange(s);
}

void PublishCurves(EngineState& s, const Section& sec, std::uint32_t handle) {
  // Names go first, so parameters get their names before the bindings find or add them by id.
  sec.names.ForEach([&](std::uint32_t id, const char* text, std::size_t length) {
    char name[kNameCapacity];
    CopyName(name, text, length);
    FindOrAddParam(s, id, name, 0.0f);
  });
  for (const SqbRtpcEntry r : sec.Records<SqbRtpcEntry>()) {
    const CurvePoints curve(r);
    // AddBinding gets the parameter id; room for it was checked in ValidateSections.
    AddBinding(s, r.owner, r.param, curve.target, curve.points, r.pointCount, handle);
  }
}

void PublishBusNames(EngineState& s, const Section& sec) {
  sec.names.ForEach([&](std::uint32_t id, const char* text, std::size_t length) {
    char name[kNameCapacity];
    CopyName(name, text, length);
    // A name record with id 0 creates no bus.
    if (id != 0) FindOrAddBus(s, id, name);
  });
}

void PublishBuses(EngineState& s, const Section& sec) {
  PublishBusNames(s, sec);
  for (const SqbBusAssign a : sec.Records<SqbBusAssign>()) {
    // Buses named only by an assignment are added without a name, or found if they already exist.
    if (a.bus != 0) FindOrAddBus(s, a.bus, nullptr);
  }
}

void PublishDuckRules(EngineState& s, const Section& sec, std::uint32_t handle) {
  PublishBusNames(s, sec);
  // The count is read once and stored back only after every new rule is written, so a reader never
  // sees an unwritten entry.
  std::uint32_t count = s.duckRuleCount.load();
  for (const SqbDuckRule r : sec.Records<SqbDuckRule>()) {
    FindOrAddBus(s, r.sourceBus, nullptr);
    FindOrAddBus(s, r.targetBus, nullptr);
    FillDuckRule(s.duckRules[count++], r, handle);
  }
  s.duckRuleCount.store(count, std::memory_order_seq_cst);
}

void PublishStateGroups(EngineState& s, const Section& sec, std::uint32_t handle) {
  StateGroupTable& table = *s.stateGroups.load();
  std::uint32_t count = table.count.load();
  // The new groups go after the existing ones in the live table.
  for (const SqbStateGroup g : sec.Records<SqbStateGroup>()) FillStateGroup(table.groups[count++], g, handle);
  table.count.store(count, std::memory_order_seq_cst);
}

void PublishVariationGroups(EngineState& s, const Section& sec, std::uint32_t handle) {
  std::uint32_t count = s.variationGroupCount.load();
  for (const SqbVariationGroup g : sec.Records<SqbVariationGroup>()) {
    FillVariationGroup(s.variationGroups[count++], g, handle);
  }
  s.variationGroupCount.store(count, std::memory_order_seq_cst);
}

// Sounds are published before the other tables. Each helper's capacity was checked in
// ValidateSections, because nothing is rechecked here.
void Publish(EngineState& s, const ParsedBank& bank, std::uint32_t handle, float* block,
             const std::uint64_t* placement, std::FILE* file, std::uint32_t generation) {
  PublishSounds(s, bank, handle, block, placement, file, generation);
  if (bank.rtpc.present) PublishCurves(s, bank.rtpc, handle);
  if (bank.bus.present) PublishBuses(s, bank.bus);
  if (bank.duck.present) PublishDuckRules(s, bank.duck, handle);
  if (bank.state.present) PublishStateGroups(s, bank.state, handle);
  if (bank.variation.present) PublishVariationGroups(s, bank.variation, handle);
}

// Removes the entries of `table` owned by `bank`, keeping the others in order.
template <typename T>
void RemoveOwned(T* table, std::atomic<std::uint32_t>& count, std::uint32_t bank) {
  // Compacts in place, in order. Owners [1, 2, 1, 3] with bank 1 become [2, 3] and the count
  // becomes 2; entries past the new count are left untouched.
  const std::uint32_t n = count.load();
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (table[i].ownerBank == bank) continue;
    if (kept != i) table[kept] = table[i];
    ++kept;
  }
  count.store(kept, std::memory_order_seq_cst);
}

}  // namespace

std::uint32_t Engine::LoadBank(const char* path) {
  EngineState* state = g_engine.load();
  if (path == nullptr || state == nullptr) return 0;
  EngineState& s = *state;
  // maxBanks marks "no free slot". The handle returned is the slot index plus one, so 0 can mean
  // failure.
  std::uint32_t slotIndex = s.config.maxBanks;
  for (std::uint32_t i = 0; i < s.config.maxBanks; ++i) {
    if (!s.banks[i].inUse) {
      slotIndex = i;
      break;
    }
  }
  if (slotIndex == s.config.maxBanks) return 0;
  // No reload may claim records or rewrite the index meanwhile.
  std::lock_guard<std::mutex> bankLock(s.bankMutex);

  BankFile file;
  file.file = OpenBankStream(path);
  if (file.file == nullptr) return 0;
  // Stdio buffering is turned off, so each seek and read goes straight to the file.
  std::setvbuf(file.file, nullptr, _IONBF, 0);
  // The file size is taken from the end position. Every later read is checked against it.
  if (fseeko(file.file, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(file.file);
  if (end < 0) return 0;
  file.size = static_cast<std::uint64_t>(end);

  ParsedBank bank;
  // Both validations finish before anything is allocated for samples or changed in the engine.
  // Every early return below leaves the engine untouched, and the destructors release what was
  // read.
  if (!ValidateHeaderAndEvents(s, file, bank) || !ValidateSections(s, bank)) return 0;
  Scratch placementStorage;
  if (!placementStorage.Allocate(static_cast<std::size_t>(bank.eventCount) * sizeof(std::uint64_t))) return 0;
  auto* placement = reinterpret_cast<std::uint64_t*>(placementStorage.data);
  float* block = nullptr;
  // On failure LoadSamples has already freed its block, and the Scratch and BankFile destructors
  // release the rest.
  if (!LoadSamples(s, file, bank, block, placement)) return 0;

  const std::uint32_t handle = slotIndex + 1;
  // Each load gets a fresh generation, which is stored in both the slot and its records.
  const std::uint32_t generation = ++s.generationCounter;
  std::FILE* kept = nullptr;
  {
    // The slot first: a streamed sound posted the moment it is published
    // must find its file.
    std::lock_guard<std::mutex> lock(s.streamMutex);
    BankSlot& slot = s.banks[slotIndex];
    NoteLoadedBank(s, slot, path, file.file);
    slot.memory = block;
    // The stream is kept only when some sound streams. Otherwise `file` still owns it and closes
    // it when LoadBank returns.
    kept = bank.anyStreamed ? file.Release() : nullptr;
    slot.file = kept;
    slot.generation = generation;
    slot.inUse = 1;
  }
  // Publication runs under bankMutex only. The stream lock is released by now, because the slot is
  // already complete.
  Publish(s, bank, handle, block, placement, kept, generation);
  return handle;
}

// -------------------------------------------------------------- [unloading]

void Engine::UnloadBank(std::uint32_t bankHandle) {
  EngineState* state = g_engine.load();
  // Handles run from 1 to maxBanks; 0 and anything larger are ignored.
  if (state == nullptr || bankHandle == 0 || bankHandle > state->config.maxBanks) return;
  EngineState& s = *state;
  std::lock_guard<std::mutex> bankLock(s.bankMutex);
  BankSlot& slot = s.banks[bankHandle - 1];
  if (!slot.inUse) return;

  // With the device stopped the mixer callback is not running, so voices, records and tables can
  // be changed without racing it until Start below.
  hal::AudioDeviceStop();
  {
    std::lock_guard<std::mutex> lock(s.streamMutex);
    for (std::uint32_t i = 0; i < s.config.maxVoices; ++i) {
      Voice& voice = s.voices[i];
      // Voices that play any sound of this bank stop at once.
      if (voice.active.Load() && voice.sound != nullptr && voice.sound->bank == bankHandle) StopVoiceNow(voice);
    }
    for (std::uint32_t i = 0; i < s.config.maxStreams; ++i) {
      StreamSlot& stream = s.streamSlots[i];
      if (stream.sound != nullptr && stream.sound->bank == bankHandle) {
        // Stream slots that feed this bank's sounds are detached and set idle.
        stream.sound = nullptr;
        stream.state.store(kStreamIdle, std::memory_order_seq_cst);
      }
    }
    for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
      SoundRecord& sound = s.sounds[i];
      // Records of earlier loads that voices were finishing go too.
      if ((sound.active.load() || sound.held) && sound.bank == bankHandle) {
        sound.active.store(0, std::memory_order_seq_cst);
        sound.samples = nullptr;
        sound.file = nullptr;
        sound.held = 0;
      }
    }
    ReleaseRetiredLoads(s, bankHandle);
    ReindexSounds(s);
    RemoveOwned(s.rtpcBindings, s.rtpcBindingCount, bankHandle);
    // The bump follows the binding removal, so a change in generation means the binding table has
    // changed.
    s.rtpcBindingGeneration.fetch_add(1, std::memory_order_seq_cst);
    RemoveOwned(s.duckRules, s.duckRuleCount, bankHandle);
    // The state table is reached through its current pointer, and that table is compacted in
    // place.
    RemoveOwned(s.stateGroups.load()->groups, s.stateGroups.load()->count, bankHandle);
    RemoveOwned(s.variationGroups, s.variationGroupCount, bankHandle);
    if (slot.file != nullptr) std::fclose(slot.file);
    detail::TrackedFree(slot.memory);
    detail::TrackedFree(slot.path);
    // Resetting the slot frees it for the next LoadBank.
    slot = BankSlot{};
  }
  hal::AudioDeviceStart();
}

// -------------------------------------------------------------- [reloading]

struct PreparedBank {
  // The destructor frees `block` unless TakeBankData took it, and BankFile closes the stream
  // unless it was released.
  BankFile file;
  ParsedBank bank;
  Scratch placement;
  float* block = nullptr;
  ~PreparedBank() { detail::TrackedFree(block); }
};

PreparedBank* PrepareBank(const EngineState& s, const char* path, FileSignature& signature) {
  // The PreparedBank itself is a counted allocation, built in place. DiscardPreparedBank must undo
  // both steps.
  void* memory = detail::TrackedMalloc(sizeof(PreparedBank));
  if (memory == nullptr) return nullptr;
  auto* prepared = new (memory) PreparedBank();
  BankFile& file = prepared->file;
  ParsedBank& bank = prepared->bank;
  // The signature supplies the file size as well as whatever identifies the file.
  bool ok = (file.file = OpenBankStream(path)) != nullptr && SignatureOf(fileno(file.file), signature);
  if (ok) {
    std::setvbuf(file.file, nullptr, _IONBF, 0);
    file.size = signature.size;
    // File-only checks here; engine capacity is judged later, by ReloadShortage and
    // BuildReloadTables.
    ok = ValidateHeaderAndEvents(s, file, bank, false) && ValidateSections(s, bank, false) &&
         prepared->placement.Allocate(static_cast<std::size_t>(bank.eventCount) * sizeof(std::uint64_t)) &&
         LoadSamples(s, file, bank, prepared->block, reinterpret_cast<std::uint64_t*>(prepared->placement.data));
  }
  if (!ok) {
    // Destroys whatever part of the bank was already built.
    DiscardPreparedBank(prepared);
    return nullptr;
  }
  return prepared;
}

// Accepts null. It runs the destructor, then frees the memory through the same counter that
// allocated it.
void DiscardPreparedBank(PreparedBank* bank) {
  if (bank == nullptr) return;
  bank->~PreparedBank();
  detail::TrackedFree(bank);
}

std::uint32_t PreparedEventCount(const PreparedBank& bank) { return bank.bank.eventCount; }

bool ClaimReloadRecords(EngineState& s, const PreparedBank& prepared, std::uint32_t handle,
                        std::uint32_t generation) {
  const ParsedBank& bank = prepared.bank;
  // The old load's records stay live, so the new ones need free records of their own.
  if (CountFreeSounds(s) < bank.eventCount) return false;
  for (std::uint32_t i = 0; i < bank.eventCount; ++i) {
    const SoundRecord* owner = FindActiveSound(s, bank.Event(i).id);
    // An event id may already exist only if this same bank owns it.
    if (owner != nullptr && owner->bank != handle) return false;
  }
  std::FILE* file = bank.anyStreamed ? prepared.file.file : nullptr;
  const auto* placement = reinterpret_cast<const std::uint64_t*>(prepared.placement.data);
  BeginNameChange(s);
  for (std::uint32_t i = 0; i < s.config.maxSounds; ++i) {
    SoundRecord& sound = s.sounds[i];
    // Every live record of this bank is marked held before the new records are claimed.
    if (sound.bank == handle && sound.active.load(std::memory_order_acquire) != 0) sound.held = 1;
  }
  for (std::uint32_t i = 0; i < bank.eventCount; ++i) {
    SoundRecord* record = FirstFreeSound(s);
    // The new records are marked held as well. FillRecord leaves them inactive.
    record->held = 1;
    FillRecord(record, bank, i, handle, prepared.block, placement, file, generation);
  }
  EndNameChange(s);
  return true;
}

// Moves the block and, for a bank with streamed sounds, the stream out of `prepared`, so its
// destructor frees neither.
void TakeBankData(PreparedBank& prepared, void*& memory, std::FILE*& file) {
  memory = prepared.block;
  prepared.block = nullptr;
  file = prepared.bank.anyStreamed ? prepared.file.Release() : nullptr;
}

namespace {

// A record's fields but those the mixer writes as it plays (it carries them
// over itself at the swap; reading them here would race with it).
void CopyFixed(const VariationGroup& from, VariationGroup& to) {
  to.id = from.id;
  to.mode = from.mode;
  to.count = from.count;
  std::memcpy(to.members, from.members, sizeof to.members);
  to.ownerBank = from.ownerBank;
  // Round-robin and last-member state are reset here, because the mixer carries them over at the
  // swap.
  to.roundRobin = 0;
  to.lastMember = 0;
}
// A binding has no fields the mixer writes, so it is copied whole.
void CopyFixed(const RtpcBinding& from, RtpcBinding& to) { to = from; }
void CopyFixed(const DuckRule& from, DuckRule& to) {
  to.sourceBus = from.sourceBus;
  to.targetBus = from.targetBus;
  to.gain = from.gain;
  to.attackMs = from.attackMs;
  to.releaseMs = from.releaseMs;
  // The copied rule starts unducked; the mixer supplies the live envelope at the swap.
  to.envelope = 1.0f;
  to.ownerBank = from.ownerBank;
}
void CopyFixed(const StateGroup& from, StateGroup& to) {
  to.id = from.id;
  to.valueCount = from.valueCount;
  to.fadeMs = from.fadeMs;
  std::memcpy(to.values, from.values, sizeof to.values);
  std::memcpy(to.events, from.events, sizeof to.events);
  // The current value is taken through Current(), and the applied value starts at 0.
  to.currentValue = from.Current();
  to.appliedValue = 0;
  to.ownerBank = from.ownerBank;
}

// The records of `table` that `bank` did not add, in their order.
template <typename T>
std::uint32_t CopyOthers(const T* table, std::uint32_t count, std::uint32_t bank, T* into) {
  // Keeps the order of the entries it copies; `into` needs room for `count` entries.
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (table[i].ownerBank != bank) CopyFixed(table[i], into[kept++]);
  }
  return kept;
}

void AddBusNames(EngineState& s, const Section& sec) {
  sec.names.ForEach([&](std::uint32_t id, const char* text, std::size_t length) {
    char name[kNameCapacity];
    CopyName(name, text, length);
    // Uses the Locked variant, which reload calls need because they run with the bank tables
    // already locked.
    if (id != 0) FindOrAddBusLocked(s, id, name);
  });
}

}  // namespace

namespace {

template <typename T>
std::uint32_t CountOthers(const T* table, std::uint32_t count, std::uint32_t bank) {
  std::uint32_t others = 0;
  // Counts the entries that stay, because this bank's own entries are replaced by the reload.
  for (std::uint32_t i = 0; i < count; ++i) others += table[i].ownerBank != bank ? 1 : 0;
  return others;
}

// Whether the identifiers `named` calls `visit` with that `known` does not
// find number at most `room`.
template <typename Known, typename Named>
bool NewIdsFit(std::uint32_t room, Known known, Named named) {
  IdSet added;
  if (!added.Reserve(room)) return false;
  bool fits = true;
  named([&](std::uint32_t id) {
    // Id 0 is skipped, as are ids `known` finds; only distinct new ids use `room`.
    if (id != 0 && !known(id) && !added.Add(id)) fits = false;
  });
  return fits;
}

}  // namespace

// Returns the setting that is too small for the reload, or null when everything fits. The checks
// run in a fixed order, and the first shortage found is the one reported.
const char* ReloadShortage(const EngineState& s, const PreparedBank& prepared, std::uint32_t handle) {
  const ParsedBank& bank = prepared.bank;
  // The old load's records stay live until the swap: the new ones need free ones.
  if (CountFreeSounds(s) < bank.eventCount) return "a larger EngineConfig::maxSounds";
  const bool parametersFit =
      NewIdsFit(s.config.maxParameters - s.parameterCount.load(),
                [&](std::uint32_t id) { return FindParameter(s, id) >= 0; },
                [&](auto add) {
                  if (!bank.rtpc.present) return;
                  bank.rtpc.names.ForEach([&](std::uint32_t id, const char*, std::size_t) { add(id); });
                  for (std::uint32_t i = 0; i < bank.rtpc.count; ++i)
                    add(bank.rtpc.Records<SqbRtpcEntry>()[i].param);
                });
  if (!parametersFit) return "a larger EngineConfig::maxParameters";
  const bool busesFit = NewIdsFit(
      s.config.maxBuses - s.busCount.load(), [&](std::uint32_t id) { return FindBus(s, id) >= 0; },
      [&](auto add) {
        if (bank.bus.present) {
          bank.bus.names.ForEach([&](std::uint32_t id, const char*, std::size_t) { add(id); });
          for (std::uint32_t i = 0; i < bank.bus.count; ++i) add(bank.bus.Records<SqbBusAssign>()[i].bus);
        }
        if (bank.duck.present) {
          bank.duck.names.ForEach([&](std::uint32_t id, const char*, std::size_t) { add(id); });
          for (std::uint32_t i = 0; i < bank.duck.count; ++i) {
            const SqbDuckRule r = bank.duck.Records<SqbDuckRule>()[i];
            add(r.sourceBus);
            add(r.targetBus);
          }
        }
      });
  if (!busesFit) return "a larger EngineConfig::maxBuses";
  // Example: with maxDuckRules 8 and 6 rules of which 2 are this bank's, others is 4, and a new
  // section of 4 rules fits exactly.
  const auto fits = [&](const Section& section, std::uint32_t others, std::uint64_t capacity) {
    return !section.present || others + static_cast<std::uint64_t>(section.count) <= capacity;
  };
  if (!fits(bank.rtpc, CountOthers(s.rtpcBindings, s.rtpcBindingCount.load(), handle), s.config.maxRtpcBindings))
    return "a larger EngineConfig::maxRtpcBindings";
  if (!fits(bank.duck, CountOthers(s.duckRules, s.duckRuleCount.load(), handle), s.config.maxDuckRules))
    return "a larger EngineConfig::maxDuckRules";
  const StateGroupTable& states = *s.stateGroups.load();
  if (!fits(bank.state, CountOthers(states.groups, states.count.load(), handle), s.config.maxStateGroups))
    return "a larger EngineConfig::maxStateGroups";
  if (!fits(bank.variation, CountOthers(s.variationGroups, s.variationGroupCount.load(), handle),
            kVariationGroupCapacity))
    return "fewer variation groups in all loaded banks";
  return nullptr;
}

// Builds the post-swap tables in `swap`: the other banks' entries first, then this bank's new
// ones. Parameters and buses are added to the live tables on the way.
bool BuildReloadTables(EngineState& s, const PreparedBank& prepared, std::uint32_t handle, BankSwap& swap) {
  const ParsedBank& bank = prepared.bank;
  std::uint32_t n = CopyOthers(s.variationGroups, s.variationGroupCount.load(), handle, swap.variationGroups);
  // The capacity checks repeat ReloadShortage's, because the tables may have changed since then.
  if (bank.variation.present && n + bank.variation.count > kVariationGroupCapacity) return false;
  for (std::uint32_t i = 0; bank.variation.present && i < bank.variation.count; ++i) {
    const SqbVariationGroup g = bank.variation.Records<SqbVariationGroup>()[i];
    FillVariationGroup(swap.variationGroups[n++], g, handle);
  }
  swap.variationGroupCount = n;

  n = CopyOthers(s.rtpcBindings, s.rtpcBindingCount.load(), handle, swap.rtpcBindings);
  if (bank.rtpc.present) {
    if (n + bank.rtpc.count > s.config.maxRtpcBindings) return false;
    bool named = true;
    bank.rtpc.names.ForEach([&](std::uint32_t id, const char* text, std::size_t length) {
      char name[kNameCapacity];
      CopyName(name, text, length);
      // A parameter that cannot be found or added fails the whole build.
      if (FindOrAddParamLocked(s, id, name, 0.0f) < 0) named = false;
    });
    if (!named) return false;
    for (std::uint32_t i = 0; i < bank.rtpc.count; ++i) {
      const SqbRtpcEntry r = bank.rtpc.Records<SqbRtpcEntry>()[i];
      const int parameter = FindOrAddParamLocked(s, r.param, nullptr, 0.0f);
      // Each binding needs its parameter index, and a curve with no points is rejected.
      if (parameter < 0 || r.pointCount == 0) return false;
      const CurvePoints curve(r);
      FillBinding(swap.rtpcBindings[n++], r.owner, static_cast<std::uint32_t>(parameter), curve.target, curve.points,
                  r.pointCount, handle);
    }
  }
  swap.rtpcBindingCount = n;

  if (bank.bus.present) {
    AddBusNames(s, bank.bus);
    for (std::uint32_t i = 0; i < bank.bus.count; ++i) {
      const std::uint32_t bus = bank.bus.Records<SqbBusAssign>()[i].bus;
      if (bus != 0) FindOrAddBusLocked(s, bus, nullptr);
    }
  }
  n = CopyOthers(s.duckRules, s.duckRuleCount.load(), handle, swap.duckRules);
  if (bank.duck.present) {
    if (n + bank.duck.count > s.config.maxDuckRules) return false;
    AddBusNames(s, bank.duck);
    for (std::uint32_t i = 0; i < bank.duck.count; ++i) {
      const SqbDuckRule r = bank.duck.Records<SqbDuckRule>()[i];
      FindOrAddBusLocked(s, r.sourceBus, nullptr);
      FindOrAddBusLocked(s, r.targetBus, nullptr);
      // FillDuckRule starts each new rule unducked.
      FillDuckRule(swap.duckRules[n++], r, handle);
    }
  }
  swap.duckRuleCount = n;

  const StateGroupTable& live = *s.stateGroups.load();
  n = CopyOthers(live.groups, live.count.load(), handle, swap.stateTable->groups);
  if (bank.state.present) {
    if (n + static_cast<std::uint64_t>(bank.state.count) > s.config.maxStateGroups) return false;
    for (std::uint32_t i = 0; i < bank.state.count; ++i) {
      const SqbStateGroup g = bank.state.Records<SqbStateGroup>()[i];
      // A group is posted like an event: its name must not be another bank's event.
      const SoundRecord* owner = FindActiveSound(s, g.id);
      // A group's id is posted like an event, so it must not belong to another bank's live sound.
      if (owner != nullptr && owner->bank != handle) return false;
      FillStateGroup(swap.stateTable->groups[n++], g, handle);
    }
  }
  // The count is stored only after all the groups are written.
  swap.stateTable->count.store(n, std::memory_order_relaxed);
  return true;
}

void Engine::UnloadAllBanks() {
  EngineState* state = g_engine.load();
  if (state == nullptr) return;
  // Handles of unused slots return early inside UnloadBank, and each bank that is unloaded stops
  // and restarts the device on its own.
  for (std::uint32_t handle = 1; handle <= state->config.maxBanks; ++handle) UnloadBank(handle);
}

}  // namespace Sonorquill
