// The bank format's section walker, record conversions and version table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sonorquill/format/sqb_format.h"
#include "sonorquill/format/sqb_sections.h"

namespace Sonorquill {
namespace {

// Bytes in memory as a walker's source.
struct MemorySource {
  std::vector<std::uint8_t> bytes;
  std::uint64_t Size() const { return bytes.size(); }
  bool Read(std::uint64_t offset, void* destination, std::uint64_t n) const {
    // The check compares n with the bytes left after offset, so offset + n is never computed and
    // cannot wrap. A zero-length read at exactly the end of the buffer succeeds.
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    // The copy is skipped for n == 0, so an empty vector's data pointer never reaches memcpy.
    if (n != 0) std::memcpy(destination, bytes.data() + offset, static_cast<std::size_t>(n));
    return true;
  }
};

// A version-8 header with one event and a section head at `at` claiming `count` records.
MemorySource BankWithSection(SqbSection section, std::uint64_t at, std::uint32_t count, std::size_t size) {
  MemorySource source;
  // The buffer is zero-filled, so every section word this helper does not set reads as 0, which
  // the walker tests treat as an absent section.
  source.bytes.assign(size, 0);
  std::memcpy(source.bytes.data(), kSqbMagic, 4);
  WriteLe32(source.bytes.data() + kSqbOffVersion, 8);
  WriteLe32(source.bytes.data() + kSqbOffEventCount, 1);
  WriteLe64(source.bytes.data() + kSqbSectionWordOffset[static_cast<int>(section)], at);
  // The record count is the first four bytes of the section head, so at + 4 must fit inside size.
  WriteLe32(source.bytes.data() + at, count);
  return source;
}

TEST(SqbFormat, VersionIsTheLowestThatHoldsEveryFeatureUsed) {
  using F = SqbFeature;
  const auto bit = [](F f) { return SqbFeatureBit(f); };
  const struct {
    SqbFeatureSet used;
    std::uint32_t version;
  } cases[] = {
      {0, 1},
      {bit(F::Streaming), 2},
      {bit(F::Curves), 3},
      {bit(F::Qoa), 4},
      {bit(F::Variations), 5},
      {bit(F::Buses), 6},
      {bit(F::DuckRules), 7},
      {bit(F::LoopPoints), 7},
      {bit(F::StateGroups), 8},
      {bit(F::Streaming) | bit(F::Buses), 6},
      {bit(F::Curves) | bit(F::LoopPoints) | bit(F::Qoa), 7},
      {bit(F::StateGroups) | bit(F::Streaming), 8},
  };
  // Each expected version is the highest minimum among the features used. For example, Curves |
  // LoopPoints | Qoa gives max(3, 7, 4) = 7.
  for (const auto& c : cases) EXPECT_EQ(SqbVersionFor(c.used), c.version) << "features " << c.used;
  // The header words follow the same table.
  const std::uint32_t sectionVersions[] = {3, 5, 6, 7, 7, 8};
  // The expected section versions follow the feature rows from Curves to StateGroups, in section
  // index order.
  for (int k = 0; k < kSqbSectionCount; ++k) EXPECT_EQ(kSqbSectionMinVersion[k], sectionVersions[k]) << k;
}

TEST(SqbFormat, RecordsKeepTheirFieldsAtTheirFileOffsets) {
  SqbStateGroup group{};
  group.id = 0x11111111u;
  group.fadeMs = 2.5f;
  group.values[7] = 0x22222222u;
  group.events[0] = 0x33333333u;
  std::uint8_t bytes[sizeof(SqbStateGroup)] = {};
  WriteSqbStateGroup(bytes, group);
  EXPECT_EQ(ReadLe32(bytes), 0x11111111u);
  EXPECT_EQ(ReadLeF32(bytes + 8), 2.5f);
  // values[7] sits at 16 + 7 * 4 = 44, so events[0] at 48 comes right after eight 4-byte words
  // starting at 16.
  EXPECT_EQ(ReadLe32(bytes + 16 + 7 * 4), 0x22222222u);
  EXPECT_EQ(ReadLe32(bytes + 48), 0x33333333u);
  const SqbStateGroup back = ReadSqbStateGroup(bytes);
  // Comparing every byte of the struct requires the round trip to reproduce the whole record. The
  // source was value-initialised with {}, so its bytes start as zero.
  EXPECT_EQ(std::memcmp(&back, &group, sizeof group), 0);

  SqbRtpcEntry curve{};
  curve.points[1][1] = -4.0f;
  std::uint8_t curveBytes[sizeof(SqbRtpcEntry)] = {};
  WriteSqbRtpcEntry(curveBytes, curve);
  // Points start at 16, and each point takes two floats (8 bytes), so points[1][1] lands at 16 + 8
  // + 4 = 28.
  EXPECT_EQ(ReadLeF32(curveBytes + 16 + 8 + 4), -4.0f);
  EXPECT_EQ(ReadSqbRtpcEntry(curveBytes).points[1][1], -4.0f);

  std::uint8_t eventBytes[kSqbEventSize] = {};
  WriteSqbEvent(eventBytes, SqbEvent{1, 2, 0x0102030405060708ull, 9, 0.5f, kSqbCodecQoa});
  // The event's 64-bit third field is stored at byte 8, and the codec field is stored at byte 28.
  EXPECT_EQ(ReadLe64(eventBytes + 8), 0x0102030405060708ull);
  EXPECT_EQ(ReadLe32(eventBytes + 28), kSqbCodecQoa);
}

TEST(SqbWalker, SectionRecordsMustLieInsideTheFile) {
  const std::uint64_t at = 200;
  const std::size_t duck = sizeof(SqbDuckRule);
  const struct {
    std::uint32_t count;
    std::size_t fileSize;
    bool accepted;
  } cases[] = {
      {3, at + kSqbSectionHeadSize + 3 * duck, true},       // ends at the end of the file
      {3, at + kSqbSectionHeadSize + 3 * duck - 1, false},  // one byte short
      {0xFFFFFFFFu, 4096, false},                           // a count no file of this size holds
      {1, at + 4, false},                                   // the head itself is cut
  };
  for (const auto& c : cases) {
    // The source is built at least at + 4 bytes long so that the count can be written. It is then
    // cut to the case's size, which may cut the head itself.
    MemorySource source = BankWithSection(SqbSection::Duck, at, c.count, std::max<std::size_t>(c.fileSize, at + 4));
    source.bytes.resize(c.fileSize);
    SqbWalker<MemorySource> walker(source);
    SqbHeader header;
    ASSERT_TRUE(walker.ReadHeader(header, true));
    SqbSectionSpan span;
    EXPECT_EQ(walker.Section(header, SqbSection::Duck, span), c.accepted) << c.count << " in " << c.fileSize;
    if (c.accepted) {
      // The accepted case spans exactly count records of the duck rule size, and its names region
      // starts right after them, at the end of the file.
      EXPECT_EQ(span.RecordBytes(), c.count * duck);
      EXPECT_EQ(span.NamesOffset(), c.fileSize);
    }
  }
  // An absent section is not one.
  MemorySource source = BankWithSection(SqbSection::Duck, at, 1, 1024);
  SqbWalker<MemorySource> walker(source);
  SqbHeader header;
  ASSERT_TRUE(walker.ReadHeader(header, true));
  SqbSectionSpan span;
  // The Bus word was never written, so it stays zero.
  EXPECT_FALSE(walker.Section(header, SqbSection::Bus, span));
}

TEST(SqbWalker, ACutHeaderIsRefusedWholeOrReadAsFarAsItGoes) {
  // Version 8 wants 88 header bytes; the file has 60: the words at 40 and 48 are in it.
  MemorySource source = BankWithSection(SqbSection::Variation, 52, 0, 60);
  // Index 0 is the Rtpc word. Its head at 44..48 also lies inside the file.
  WriteLe64(source.bytes.data() + kSqbSectionWordOffset[0], 44);
  SqbWalker<MemorySource> walker(source);
  SqbHeader header;
  // The strict read refuses a header shorter than its version needs. The lenient read keeps only
  // the words that are present.
  EXPECT_FALSE(walker.ReadHeader(header, true));
  ASSERT_TRUE(walker.ReadHeader(header, false));
  EXPECT_EQ(header.SectionOffset(SqbSection::Rtpc), 44u);
  EXPECT_EQ(header.SectionOffset(SqbSection::Variation), 52u);
  // The Bus word does not fit in the 60 bytes, so it reads as absent.
  EXPECT_EQ(header.SectionOffset(SqbSection::Bus), 0u);

  // A version that does not have a word leaves it absent whatever the bytes say.
  WriteLe32(source.bytes.data() + kSqbOffVersion, 4);
  ASSERT_TRUE(walker.ReadHeader(header, true));
  EXPECT_EQ(header.size, 48u);
  EXPECT_EQ(header.SectionOffset(SqbSection::Rtpc), 44u);
  EXPECT_EQ(header.SectionOffset(SqbSection::Variation), 0u);

  source.bytes[0] = 'X';
  // A broken magic is refused even by the lenient read.
  EXPECT_FALSE(walker.ReadHeader(header, false));
}

TEST(SqbNameRecords, WholeRecordsUpToTheLimit) {
  std::vector<std::uint8_t> bytes;
  // The length field is written as given and may claim more text than is actually appended.
  const auto add = [&](std::uint32_t id, const char* text, std::uint16_t length) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kSqbNameRecordHeadSize + std::strlen(text));
    WriteLe32(bytes.data() + at, id);
    WriteLe16(bytes.data() + at + 4, length);
    std::memcpy(bytes.data() + at + kSqbNameRecordHeadSize, text, std::strlen(text));
  };
  add(1, "one", 3);
  add(2, "two", 3);
  add(3, "cut", 40);  // claims more than is there
  std::vector<std::uint32_t> seen;
  // With a limit of 10 records, the walk stops at the third record, because its claimed 40 bytes
  // run past the buffer. Only the two whole records are reported.
  SqbNameRecords(bytes.data(), bytes.size(), 10).ForEach([&](std::uint32_t id, const char* text, std::size_t length) {
    seen.push_back(id);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(text, id == 1 ? "one" : "two", 3), 0);
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
  // A limit of 1 caps the count at one record even though two whole records are present.
  EXPECT_EQ(SqbNameRecords(bytes.data(), bytes.size(), 1).size(), 1u);
}

}  // namespace
}  // namespace Sonorquill
