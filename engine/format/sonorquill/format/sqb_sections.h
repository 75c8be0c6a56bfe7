// Walking a .sqb file: its header, its event table and its sections, each
// range checked against the file once, handed out as typed record views.
// The builder's output, the editor's reader and the engine's loader all go
// through here, so a record size or a bound is written down only once.
//
// A walker reads through a source the caller gives:
//   bool Read(std::uint64_t offset, void* destination, std::uint64_t bytes)
//   std::uint64_t Size()
// It allocates nothing itself: records land in storage the caller owns
// (the engine counts its allocations, the editor uses vectors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sonorquill/format/sqb_format.h"

namespace Sonorquill {

// The fields of a bank's header.
struct SqbHeader {
  std::uint32_t version = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t eventCount = 0;
  std::uint64_t nameTableOffset = 0;
  std::uint64_t sampleDataOffset = 0;
  std::uint64_t sections[kSqbSectionCount] = {};  // head offsets; 0 = absent
  std::size_t size = 0;                           // header bytes of the version

  std::uint64_t SectionOffset(SqbSection section) const { return sections[static_cast<int>(section)]; }
  std::uint64_t EventTableBytes() const { return static_cast<std::uint64_t>(eventCount) * kSqbEventSize; }
};

// The largest header of any version.
inline constexpr std::size_t kSqbMaxHeaderSize = 88;
static_assert(kSqbMaxHeaderSize == kSqbSectionWordOffset[kSqbSectionCount - 1] + 8, "header words");

// Parses the header from its first `available` bytes (at least the fixed 40):
// false for another magic or an unknown version. The section words the
// version has are read while they lie within `available`; one that does not,
// and every later one, stays 0.
inline bool SqbParseHeader(const std::uint8_t* bytes, std::size_t available, SqbHeader& out) {
  out = SqbHeader{};
  if (available < kSqbFixedHeaderSize || std::memcmp(bytes + kSqbOffMagic, kSqbMagic, 4) != 0) return false;
  out.version = ReadLe32(bytes + kSqbOffVersion);
  if (out.version < kSqbMinVersion || out.version > kSqbMaxVersion) return false;
  out.sampleRate = ReadLe32(bytes + kSqbOffSampleRate);
  out.channels = ReadLe32(bytes + kSqbOffChannels);
  out.eventCount = ReadLe32(bytes + kSqbOffEventCount);
  out.nameTableOffset = ReadLe64(bytes + kSqbOffNameTable);
  out.sampleDataOffset = ReadLe64(bytes + kSqbOffSampleData);
  out.size = SqbHeaderSize(out.version);
  for (int k = 0; k < kSqbSectionCount; ++k) {
    if (out.version < kSqbSectionMinVersion[k]) continue;
    if (kSqbSectionWordOffset[k] + 8 > available) break;
    out.sections[k] = ReadLe64(bytes + kSqbSectionWordOffset[k]);
  }
  return true;
}

// Where one section's parts lie in the file.
struct SqbSectionSpan {
  SqbSection section = SqbSection::Rtpc;
  std::uint64_t offset = 0;  // the head {u32 count, u32 second}
  std::uint32_t count = 0;   // records
  std::uint32_t second = 0;  // name records behind them, or reserved
  std::uint64_t RecordsOffset() const { return offset + kSqbSectionHeadSize; }
  std::uint64_t RecordBytes() const {
    return static_cast<std::uint64_t>(count) * kSqbSectionRecordSize[static_cast<int>(section)];
  }
  // The first name record (sections that have names).
  std::uint64_t NamesOffset() const { return RecordsOffset() + RecordBytes(); }
};

// Fixed-size records of one type over bytes the caller holds.
template <typename Record>
class SqbRecordView {
 public:
  static constexpr std::size_t kRecordSize = sizeof(Record);
  SqbRecordView() = default;
  SqbRecordView(const std::uint8_t* bytes, std::uint32_t count) : bytes_(bytes), count_(bytes != nullptr ? count : 0) {}
  std::uint32_t size() const { return count_; }
  Record operator[](std::uint32_t i) const {
    return ReadSqbRecord<Record>(bytes_ + static_cast<std::size_t>(i) * kRecordSize);
  }

  class iterator {
   public:
    iterator(const SqbRecordView* view, std::uint32_t i) : view_(view), i_(i) {}
    Record operator*() const { return (*view_)[i_]; }
    iterator& operator++() { return ++i_, *this; }
    bool operator!=(const iterator& other) const { return i_ != other.i_; }

   private:
    const SqbRecordView* view_;
    std::uint32_t i_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, count_); }

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::uint32_t count_ = 0;
};

// The name records {u32 id, u16 length, bytes} in `size` bytes: each whole
// record up to `limit`, stopping at the first that would run past the end.
class SqbNameRecords {
 public:
  SqbNameRecords() = default;
  SqbNameRecords(const std::uint8_t* bytes, std::size_t size, std::uint32_t limit) : bytes_(bytes) {
    while (count_ < limit && bytes_ != nullptr && usable_ + kSqbNameRecordHeadSize <= size) {
      const std::size_t length = ReadLe16(bytes_ + usable_ + 4);
      if (usable_ + kSqbNameRecordHeadSize + length > size) break;
      usable_ += kSqbNameRecordHeadSize + length;
      ++count_;
    }
  }
  std::uint32_t size() const { return count_; }
  // visit(id, text, length) for each record in file order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count_; ++i) {
      const std::size_t length = ReadLe16(bytes_ + at + 4);
      visit(ReadLe32(bytes_ + at), reinterpret_cast<const char*>(bytes_ + at + kSqbNameRecordHeadSize), length);
      at += kSqbNameRecordHeadSize + length;
    }
  }

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::size_t usable_ = 0;
  std::uint32_t count_ = 0;
};

// Reads a bank's header, event table and sections through `Source`.
template <typename Source>
class SqbWalker {
 public:
  explicit SqbWalker(Source& source) : source_(source) {}

  // The header: the fixed part must be readable and valid. `whole` asks for
  // the version's whole header too; without it the section words that
  // cannot be read are taken as absent.
  bool ReadHeader(SqbHeader& header, bool whole) {
    std::uint8_t bytes[kSqbMaxHeaderSize] = {};
    if (source_.Size() < kSqbFixedHeaderSize || !source_.Read(0, bytes, kSqbFixedHeaderSize)) return false;
    if (!SqbParseHeader(bytes, kSqbFixedHeaderSize, header)) return false;
    std::size_t available = header.size;
    if (!whole && available > source_.Size()) available = static_cast<std::size_t>(source_.Size());
    if (!source_.Read(0, bytes, available)) return false;
    return SqbParseHeader(bytes, available, header);
  }

  // Whether `bytes` at `offset` lie inside the file.
  bool Contains(std::uint64_t offset, std::uint64_t bytes) {
    const std::uint64_t size = source_.Size();
    return offset <= size && bytes <= size - offset;
  }

  // The event table behind the header, into `destination` (EventTableBytes).
  bool EventTableFits(const SqbHeader& header) { return Contains(header.size, header.EventTableBytes()); }
  bool ReadEventTable(const SqbHeader& header, void* destination) {
    return EventTableFits(header) && source_.Read(header.size, destination, header.EventTableBytes());
  }

  // The head of a present section, checked once: its records must lie
  // inside the file. False when absent, unreadable or out of the file;
  // `span` keeps a head that was read even then (count 0 without one).
  bool Section(const SqbHeader& header, SqbSection section, SqbSectionSpan& span) {
    span = SqbSectionSpan{};
    span.section = section;
    span.offset = header.SectionOffset(section);
    std::uint8_t head[kSqbSectionHeadSize];
    if (span.offset == 0 || !source_.Read(span.offset, head, sizeof head)) return false;
    span.count = ReadLe32(head);
    span.second = ReadLe32(head + 4);
    return Contains(span.RecordsOffset(), span.RecordBytes());
  }
  // A section's records, into `destination` (span.RecordBytes()).
  bool ReadRecords(const SqbSectionSpan& span, void* destination) {
    return source_.Read(span.RecordsOffset(), destination, span.RecordBytes());
  }

 private:
  Source& source_;
};

}  // namespace Sonorquill
