// The .sqb sound bank: record images, constants and name ids shared by the
// bank builder, the editor's bank reader and the runtime engine's loader.
// Header-only and standard library only, so the engine stays standalone.
// Files are read section by section through sqb_sections.h.
//
//   0   "SQB0"  u32 version  u32 sampleRate  u32 channels(2)  u32 eventCount  u32 0
//   24  u64 nameTableOffset  u64 sampleDataOffset                     (40 bytes)
//   40  u64 rtpc (v3+)  48 u64 variation (v5+)  56 u64 bus (v6+)
//   64  u64 duck (v7+)  72 u64 loopPoints (v7+) 80 u64 state (v8)     (extended words)
//   ... SqbEvent[eventCount] (32 bytes each, ids ascending)
//   ... names: {u32 id, u16 len, bytes} per event, then per variation group
//   ... rtpc      {u32 count, u32 nameCount} SqbRtpcEntry[] names[]
//   ... variation {u32 count, u32 0}         SqbVariationGroup[]
//   ... bus       {u32 count, u32 nameCount} SqbBusAssign[] names[]
//   ... duck      {u32 count, u32 nameCount} SqbDuckRule[] names[]
//   ... loop      {u32 count, u32 0}         SqbLoopPoint[]
//   ... state     {u32 count, u32 nameCount} SqbStateGroup[] names[]
//   ... zero padding to 16, then each event's samples at a 16-byte aligned offset:
//       PCM f32 stereo interleaved (frames * 8 bytes) or one QOA stream.
//
// All values are little-endian; offsets are absolute; offset 0 = table absent.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "sonorquill/format/little_endian.h"

namespace Sonorquill {

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
inline constexpr char kSqbMagic[4] = {'S', 'Q', 'B', '0'};
inline constexpr std::uint32_t kSqbMinVersion = 1;
inline constexpr std::uint32_t kSqbMaxVersion = 8;
inline constexpr std::uint32_t kSqbChannels = 2;
inline constexpr std::size_t kSqbFixedHeaderSize = 40;
inline constexpr std::size_t kSqbEventSize = 32;
inline constexpr std::size_t kSqbSectionHeadSize = 8;
inline constexpr std::size_t kSqbNameRecordHeadSize = 6;  // u32 id + u16 length
inline constexpr std::size_t kSqbDataAlignment = 16;
inline constexpr std::uint32_t kSqbMaxRtpcPoints = 8;
inline constexpr std::uint32_t kSqbMaxVariationMembers = 8;
inline constexpr std::uint32_t kSqbMinVariationMembers = 2;
inline constexpr std::uint32_t kSqbMaxStateValues = 8;

// Fixed-header field offsets.
inline constexpr std::size_t kSqbOffMagic = 0;
inline constexpr std::size_t kSqbOffVersion = 4;
inline constexpr std::size_t kSqbOffSampleRate = 8;
inline constexpr std::size_t kSqbOffChannels = 12;
inline constexpr std::size_t kSqbOffEventCount = 16;
inline constexpr std::size_t kSqbOffReserved = 20;
inline constexpr std::size_t kSqbOffNameTable = 24;
inline constexpr std::size_t kSqbOffSampleData = 32;

// What a bank may use, and the first version that can hold it. A writer
// picks the lowest version that holds what the bank uses, so that older
// readers still load banks that need nothing newer.
enum class SqbFeature : int {
  Streaming = 0, Curves, Qoa, Variations, Buses, DuckRules, LoopPoints, StateGroups, Count
};
inline constexpr std::uint32_t kSqbFeatureMinVersion[static_cast<int>(SqbFeature::Count)] = {2, 3, 4, 5, 6, 7, 7, 8};
constexpr std::uint32_t SqbFeatureVersion(SqbFeature feature) {
  return kSqbFeatureMinVersion[static_cast<int>(feature)];
}
// A set of features as bits (1 << feature).
using SqbFeatureSet = std::uint32_t;
constexpr SqbFeatureSet SqbFeatureBit(SqbFeature feature) { return SqbFeatureSet{1} << static_cast<int>(feature); }
// The lowest version that holds every feature of `used`.
constexpr std::uint32_t SqbVersionFor(SqbFeatureSet used) {
  std::uint32_t version = kSqbMinVersion;
  for (int f = 0; f < static_cast<int>(SqbFeature::Count); ++f) {
    if ((used & (SqbFeatureSet{1} << f)) != 0 && kSqbFeatureMinVersion[f] > version) version = kSqbFeatureMinVersion[f];
  }
  return version;
}

// Extended header words: file offset of each and the version that adds it.
enum class SqbSection : int { Rtpc = 0, Variation, Bus, Duck, LoopPoints, State, Count };
inline constexpr int kSqbSectionCount = static_cast<int>(SqbSection::Count);
inline constexpr std::size_t kSqbSectionWordOffset[kSqbSectionCount] = {40, 48, 56, 64, 72, 80};
inline constexpr std::uint32_t kSqbSectionMinVersion[kSqbSectionCount] = {
    SqbFeatureVersion(SqbFeature::Curves),     SqbFeatureVersion(SqbFeature::Variations),
    SqbFeatureVersion(SqbFeature::Buses),      SqbFeatureVersion(SqbFeature::DuckRules),
    SqbFeatureVersion(SqbFeature::LoopPoints), SqbFeatureVersion(SqbFeature::StateGroups)};
// Sections whose head's second word counts a name list behind the records.
inline constexpr bool kSqbSectionHasNames[kSqbSectionCount] = {true, false, true, true, false, true};

// Event flags.
inline constexpr std::uint32_t kSqbFlagLooping = 1u << 0;
inline constexpr std::uint32_t kSqbFlagStreamed = 1u << 1;
inline constexpr std::uint32_t kSqbPriorityShift = 8;
inline constexpr std::uint32_t kSqbPriorityMask = 0xFFu << kSqbPriorityShift;
inline constexpr std::uint32_t kSqbDefaultPriority = 50;

// Codecs.
inline constexpr std::uint32_t kSqbCodecPcm = 0;
inline constexpr std::uint32_t kSqbCodecQoa = 1;

// RTPC targets, variation modes.
inline constexpr std::uint32_t kSqbTargetVolume = 0;
inline constexpr std::uint32_t kSqbTargetPitch = 1;
inline constexpr std::uint32_t kSqbModeRandom = 0;
inline constexpr std::uint32_t kSqbModeRoundRobin = 1;

// Header size in bytes of a version (40 for 1-2, 48 for 3-4, 56, 64, 80, 88); 0 if unknown.
constexpr std::size_t SqbHeaderSize(std::uint32_t version) {
  switch (version) {
    case 1: case 2: return 40;
    case 3: case 4: return 48;
    case 5: return 56;
    case 6: return 64;
    case 7: return 80;
    case 8: return 88;
    default: return 0;
  }
}

// Priority stored in flags bits 8..15 as priority + 1; 0 there means "not given" = 50.
constexpr std::uint32_t SqbFlagsPriority(std::uint32_t flags) {
  const std::uint32_t stored = (flags & kSqbPriorityMask) >> kSqbPriorityShift;
  return stored == 0 ? kSqbDefaultPriority : stored - 1;
}

// ---------------------------------------------------------------------------
// FNV-1a, 32-bit: every name in a bank and the engine maps to its id this way.
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;
inline constexpr std::uint32_t kFnvPrime = 16777619u;

constexpr std::uint32_t Fnv1a32(const char* bytes, std::size_t length) {
  std::uint32_t hash = kFnvOffsetBasis;
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= static_cast<std::uint8_t>(bytes[i]);
    hash *= kFnvPrime;
  }
  return hash;
}
constexpr std::uint32_t Fnv1a32(std::string_view name) { return Fnv1a32(name.data(), name.size()); }

// ---------------------------------------------------------------------------
// Records: in-memory images whose fields and widths are the file's. Natural
// alignment already leaves no padding; the asserts below keep it that way.
// Read*/Write* convert one record from/to its little-endian bytes.
// ---------------------------------------------------------------------------
struct SqbEvent {
  std::uint32_t id;          // FNV-1a of the event name
  std::uint32_t flags;       // bit 0 looping, bit 1 streamed, bits 8..15 priority + 1
  std::uint64_t dataOffset;  // absolute, 16-byte aligned as written
  std::uint64_t frames;      // at least 1
  float gainDb;              // carried, not applied by the engine
  std::uint32_t codec;       // kSqbCodecPcm / kSqbCodecQoa
};

struct SqbRtpcEntry {
  std::uint32_t owner;       // event id, or variation group id
  std::uint32_t param;       // parameter id
  std::uint32_t target;      // kSqbTargetVolume / kSqbTargetPitch
  std::uint32_t pointCount;  // 1..8
  float points[kSqbMaxRtpcPoints][2];  // {x, y}; unused ones zero; in document order
};

// A curve point the engine accepts: both coordinates finite. A NaN or
// infinite point would turn a voice's gain or pitch into NaN, so the loader,
// the run-time binding call and the builder all refuse one.
inline bool SqbCurvePointValid(float x, float y) {
  return std::isfinite(x) && std::isfinite(y);
}
// A number from a text that is to become a curve coordinate: it must be
// finite and within float range, or it would be stored as infinity.
inline bool SqbCurveNumberFits(double value) {
  return std::isfinite(value) && std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

struct SqbVariationGroup {
  std::uint32_t id;           // FNV-1a of the group name
  std::uint32_t mode;         // kSqbModeRandom / kSqbModeRoundRobin
  std::uint32_t memberCount;  // 2..8
  std::uint32_t reserved;
  std::uint32_t members[kSqbMaxVariationMembers];  // event ids of name + "__v" + i
};

struct SqbBusAssign {
  std::uint32_t event;
  std::uint32_t bus;
};

struct SqbDuckRule {
  std::uint32_t sourceBus;  // non-zero
  std::uint32_t targetBus;  // non-zero
  float gain;               // linear, 0..1
  float attackMs;
  float releaseMs;
};

struct SqbLoopPoint {
  std::uint32_t event;
  std::uint32_t reserved;
  std::uint64_t loopStart;  // frame, below the event's frame count
};

struct SqbStateGroup {
  std::uint32_t id;            // group id
  std::uint32_t initialValue;  // value id of the group's first event in the document
  float fadeMs;                // crossfade time
  std::uint32_t valueCount;    // 1..8
  std::uint32_t values[kSqbMaxStateValues];
  std::uint32_t events[kSqbMaxStateValues];  // event i plays while the group has value i
};

#define SQ_SQB_RECORD(T, size)                                                        \
  static_assert(sizeof(T) == (size), #T " must match its file size");                 \
  static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T " must be plain")
SQ_SQB_RECORD(SqbEvent, 32);
SQ_SQB_RECORD(SqbRtpcEntry, 80);
SQ_SQB_RECORD(SqbVariationGroup, 48);
SQ_SQB_RECORD(SqbBusAssign, 8);
SQ_SQB_RECORD(SqbDuckRule, 20);
SQ_SQB_RECORD(SqbLoopPoint, 16);
SQ_SQB_RECORD(SqbStateGroup, 80);
#undef SQ_SQB_RECORD
static_assert(offsetof(SqbEvent, dataOffset) == 8 && offsetof(SqbEvent, frames) == 16 &&
                  offsetof(SqbEvent, gainDb) == 24 && offsetof(SqbEvent, codec) == 28,
              "SqbEvent layout");
static_assert(offsetof(SqbRtpcEntry, points) == 16, "SqbRtpcEntry layout");
static_assert(offsetof(SqbVariationGroup, members) == 16, "SqbVariationGroup layout");
static_assert(offsetof(SqbLoopPoint, loopStart) == 8, "SqbLoopPoint layout");
static_assert(offsetof(SqbStateGroup, values) == 16 && offsetof(SqbStateGroup, events) == 48,
              "SqbStateGroup layout");

// One field list per record, in file order, serves reading and writing: the
// records have no padding, so their fields follow each other in the file.
template <typename Io> void SqbFields(Io& io, SqbEvent& r) {
  io(r.id), io(r.flags), io(r.dataOffset), io(r.frames), io(r.gainDb), io(r.codec);
}
template <typename Io> void SqbFields(Io& io, SqbRtpcEntry& r) {
  io(r.owner), io(r.param), io(r.target), io(r.pointCount), io(r.points);
}
template <typename Io> void SqbFields(Io& io, SqbVariationGroup& r) {
  io(r.id), io(r.mode), io(r.memberCount), io(r.reserved), io(r.members);
}
template <typename Io> void SqbFields(Io& io, SqbBusAssign& r) { io(r.event), io(r.bus); }
template <typename Io> void SqbFields(Io& io, SqbDuckRule& r) {
  io(r.sourceBus), io(r.targetBus), io(r.gain), io(r.attackMs), io(r.releaseMs);
}
template <typename Io> void SqbFields(Io& io, SqbLoopPoint& r) { io(r.event), io(r.reserved), io(r.loopStart); }
template <typename Io> void SqbFields(Io& io, SqbStateGroup& r) {
  io(r.id), io(r.initialValue), io(r.fadeMs), io(r.valueCount), io(r.values), io(r.events);
}

// Moves one field at a time between a record and its little-endian bytes.
class SqbFieldReader {
 public:
  explicit SqbFieldReader(const std::uint8_t* p) : p_(p) {}
  void operator()(std::uint32_t& v) { v = ReadLe32(p_), p_ += 4; }
  void operator()(std::uint64_t& v) { v = ReadLe64(p_), p_ += 8; }
  void operator()(float& v) { v = ReadLeF32(p_), p_ += 4; }
  template <typename T, std::size_t N> void operator()(T (&values)[N]) {
    for (T& v : values) (*this)(v);
  }

 private:
  const std::uint8_t* p_;
};
class SqbFieldWriter {
 public:
  explicit SqbFieldWriter(std::uint8_t* p) : p_(p) {}
  void operator()(std::uint32_t v) { WriteLe32(p_, v), p_ += 4; }
  void operator()(std::uint64_t v) { WriteLe64(p_, v), p_ += 8; }
  void operator()(float v) { WriteLeF32(p_, v), p_ += 4; }
  template <typename T, std::size_t N> void operator()(const T (&values)[N]) {
    for (const T& v : values) (*this)(v);
  }

 private:
  std::uint8_t* p_;
};

// Converts one record (any of the types above) from/to its bytes.
template <typename Record> Record ReadSqbRecord(const std::uint8_t* p) {
  Record r{};
  SqbFieldReader reader(p);
  SqbFields(reader, r);
  return r;
}
template <typename Record> void WriteSqbRecord(std::uint8_t* p, Record r) {
  SqbFieldWriter writer(p);
  SqbFields(writer, r);
}

inline SqbEvent ReadSqbEvent(const std::uint8_t* p) { return ReadSqbRecord<SqbEvent>(p); }
inline SqbRtpcEntry ReadSqbRtpcEntry(const std::uint8_t* p) { return ReadSqbRecord<SqbRtpcEntry>(p); }
inline SqbVariationGroup ReadSqbVariationGroup(const std::uint8_t* p) { return ReadSqbRecord<SqbVariationGroup>(p); }
inline SqbBusAssign ReadSqbBusAssign(const std::uint8_t* p) { return ReadSqbRecord<SqbBusAssign>(p); }
inline SqbDuckRule ReadSqbDuckRule(const std::uint8_t* p) { return ReadSqbRecord<SqbDuckRule>(p); }
inline SqbLoopPoint ReadSqbLoopPoint(const std::uint8_t* p) { return ReadSqbRecord<SqbLoopPoint>(p); }
inline SqbStateGroup ReadSqbStateGroup(const std::uint8_t* p) { return ReadSqbRecord<SqbStateGroup>(p); }
inline void WriteSqbEvent(std::uint8_t* p, const SqbEvent& r) { WriteSqbRecord(p, r); }
inline void WriteSqbRtpcEntry(std::uint8_t* p, const SqbRtpcEntry& r) { WriteSqbRecord(p, r); }
inline void WriteSqbVariationGroup(std::uint8_t* p, const SqbVariationGroup& r) { WriteSqbRecord(p, r); }
inline void WriteSqbBusAssign(std::uint8_t* p, const SqbBusAssign& r) { WriteSqbRecord(p, r); }
inline void WriteSqbDuckRule(std::uint8_t* p, const SqbDuckRule& r) { WriteSqbRecord(p, r); }
inline void WriteSqbLoopPoint(std::uint8_t* p, const SqbLoopPoint& r) { WriteSqbRecord(p, r); }
inline void WriteSqbStateGroup(std::uint8_t* p, const SqbStateGroup& r) { WriteSqbRecord(p, r); }

// The section each record type fills, and the bytes of one record there.
template <typename Record> struct SqbSectionOf;
template <> struct SqbSectionOf<SqbRtpcEntry> { static constexpr SqbSection kSection = SqbSection::Rtpc; };
template <> struct SqbSectionOf<SqbVariationGroup> { static constexpr SqbSection kSection = SqbSection::Variation; };
template <> struct SqbSectionOf<SqbBusAssign> { static constexpr SqbSection kSection = SqbSection::Bus; };
template <> struct SqbSectionOf<SqbDuckRule> { static constexpr SqbSection kSection = SqbSection::Duck; };
template <> struct SqbSectionOf<SqbLoopPoint> { static constexpr SqbSection kSection = SqbSection::LoopPoints; };
template <> struct SqbSectionOf<SqbStateGroup> { static constexpr SqbSection kSection = SqbSection::State; };
inline constexpr std::size_t kSqbSectionRecordSize[kSqbSectionCount] = {
    sizeof(SqbRtpcEntry), sizeof(SqbVariationGroup), sizeof(SqbBusAssign),
    sizeof(SqbDuckRule),  sizeof(SqbLoopPoint),      sizeof(SqbStateGroup)};

// ---------------------------------------------------------------------------
// Sample data sizes. Both saturate at UINT64_MAX instead of wrapping, so a
// reader comparing them with the file size rejects absurd frame counts.
// ---------------------------------------------------------------------------
inline constexpr std::uint64_t kQoaFrameSamples = 5120;  // per channel
inline constexpr std::uint64_t kQoaSliceSamples = 20;

// Bytes of one complete QOA stream (8-byte file header included) holding
// `frames` samples per channel: 8 + sum over QOA frames of
// (8 + 16*channels + 8*channels*ceil(n/20)). Since 5120 is a multiple of 20
// the slice sum is ceil(frames/20).
constexpr std::uint64_t SqbQoaStreamSize(std::uint64_t frames, std::uint32_t channels = kSqbChannels) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t qoaFrames = frames / kQoaFrameSamples + (frames % kQoaFrameSamples != 0 ? 1 : 0);
  const std::uint64_t slices = frames / kQoaSliceSamples + (frames % kQoaSliceSamples != 0 ? 1 : 0);
  const std::uint64_t frameHead = 8 + 16 * static_cast<std::uint64_t>(channels);
  const std::uint64_t sliceBytes = 8 * static_cast<std::uint64_t>(channels);
  if (channels == 0) return 8;
  if (qoaFrames > (kMax - 8) / frameHead) return kMax;
  const std::uint64_t heads = 8 + qoaFrames * frameHead;
  if (slices > (kMax - heads) / sliceBytes) return kMax;
  return heads + slices * sliceBytes;
}

// Bytes of PCM sample data: frames * channels * 4.
constexpr std::uint64_t SqbPcmDataSize(std::uint64_t frames, std::uint32_t channels = kSqbChannels) {
  const std::uint64_t frameBytes = 4 * static_cast<std::uint64_t>(channels);
  if (frameBytes != 0 && frames > std::numeric_limits<std::uint64_t>::max() / frameBytes)
    return std::numeric_limits<std::uint64_t>::max();
  return frames * frameBytes;
}

// Bytes of one event's sample data for its codec; UINT64_MAX for an unknown codec.
constexpr std::uint64_t SqbEventDataSize(const SqbEvent& event, std::uint32_t channels = kSqbChannels) {
  if (event.codec == kSqbCodecPcm) return SqbPcmDataSize(event.frames, channels);
  if (event.codec == kSqbCodecQoa) return SqbQoaStreamSize(event.frames, channels);
  return std::numeric_limits<std::uint64_t>::max();
}

// Next multiple of 16 (the data alignment).
constexpr std::uint64_t SqbAlign16(std::uint64_t offset) { return (offset + 15) & ~std::uint64_t{15}; }

}  // namespace Sonorquill
