// The profiler datagram: 744 bytes, little-endian, sent by the engine every
// 100 ms and decoded by the editor's profiler client. Part of the engine's
// interface (beside sonorquill.h) so a receiver needs nothing of its insides.
//
//   0 "SQPF"  4 u16 version(2)  6 u16 eventCount(0..16)  8 u32 activeVoices
//  12 u32 droppedCommands  16 f32 masterPeak  20 u32 sequence  24 i64 uptimeMs
//  32 u32 parameterCount(0..8)
//  36 8 x {u32 id, f32 value, char name[24]}           (32 bytes each)
// 292 16 x {u32 eventId, char name[24]}                (28 bytes each)
// 740 u32 0
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sonorquill::profiler {

inline constexpr std::size_t kDatagramSize = 744;
inline constexpr std::uint16_t kVersion = 2;
inline constexpr char kMagic[4] = {'S', 'Q', 'P', 'F'};
inline constexpr std::size_t kOffVersion = 4;
inline constexpr std::size_t kOffEventCount = 6;
inline constexpr std::size_t kOffActiveVoices = 8;
inline constexpr std::size_t kOffDropped = 12;
inline constexpr std::size_t kOffMasterPeak = 16;
inline constexpr std::size_t kOffSequence = 20;
inline constexpr std::size_t kOffUptime = 24;
inline constexpr std::size_t kOffParameterCount = 32;
inline constexpr std::size_t kOffParameters = 36;
inline constexpr std::size_t kParameterEntrySize = 32;
inline constexpr std::size_t kMaxParameters = 8;
inline constexpr std::size_t kOffEvents = 292;
inline constexpr std::size_t kEventEntrySize = 28;
inline constexpr std::size_t kMaxEvents = 16;
inline constexpr std::size_t kNameSize = 24;

static_assert(kOffParameters + kMaxParameters * kParameterEntrySize == kOffEvents, "parameter block");
static_assert(kOffEvents + kMaxEvents * kEventEntrySize + 4 == kDatagramSize, "event block and tail");

}  // namespace Sonorquill::profiler
