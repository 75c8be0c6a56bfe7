// QOA ("Quite OK Audio"): the lossy 16-bit codec of compressed bank samples.
// Written from the format's published facts; big-endian throughout.
//
//   file header   "qoaf"  u32 samples-per-channel                         8 bytes
//   frame, repeated (5120 samples per channel, the last one shorter):
//     u8 channels  u24 sampleRate  u16 frameSamples  u16 frameBytes       8 bytes
//     per channel  i16 history[4]  i16 weights[4]                       16 bytes
//     slices       for each slice index, for each channel: u64            8 bytes
//                  (top 4 bits scalefactor, then 20 x 3-bit residuals)
//
// Whole-stream functions allocate through SqQoaMalloc/SqQoaFree (counted by the
// engine's allocation counter). Per-frame functions write into buffers the
// caller owns and never allocate, so the engine's streaming thread can use them.
// Every function is reentrant; none keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocation hooks of the whole-stream functions. The codec only declares
// them; whatever links it supplies them (the engine library does, routing
// them through its allocation counter).
void* SqQoaMalloc(std::size_t size);
void SqQoaFree(void* pointer);

namespace Sonorquill::qoa {

inline constexpr std::uint32_t kMagic = 0x716f6166;  // "qoaf"
inline constexpr std::uint32_t kFileHeaderSize = 8;
inline constexpr std::uint32_t kFrameHeaderSize = 8;
inline constexpr std::uint32_t kSliceLen = 20;
inline constexpr std::uint32_t kSlicesPerFrame = 256;
inline constexpr std::uint32_t kFrameLen = kSliceLen * kSlicesPerFrame;  // 5120
inline constexpr std::uint32_t kLmsLen = 4;
inline constexpr std::uint32_t kMaxChannels = 8;
inline constexpr std::uint32_t kMaxSampleRate = 0xFFFFFF;

// One channel's predictor: history (most recent last) and weights.
struct Lms {
  std::int32_t history[kLmsLen];
  std::int32_t weights[kLmsLen];
};

struct FrameHeader {
  std::uint32_t channels;
  std::uint32_t sampleRate;
  std::uint32_t samples;  // per channel, 1..5120
  std::uint32_t bytes;    // whole frame, header included
};

// Bytes of a frame holding `samples` per channel.
constexpr std::size_t FrameSize(std::uint32_t channels, std::uint32_t samples) {
  return kFrameHeaderSize + std::size_t{16} * channels +
         std::size_t{8} * channels * ((samples + kSliceLen - 1) / kSliceLen);
}
// Bytes of a whole stream (file header included) of `samples` per channel.
constexpr std::size_t StreamSize(std::uint32_t channels, std::uint32_t samples) {
  const std::uint32_t frames = (samples + kFrameLen - 1) / kFrameLen;
  return kFileHeaderSize + std::size_t{frames} * (kFrameHeaderSize + std::size_t{16} * channels) +
         std::size_t{8} * channels * ((std::size_t{samples} + kSliceLen - 1) / kSliceLen);
}

// --- Decoding ---------------------------------------------------------------

// Reads the 8-byte file header; false unless the magic is "qoaf".
bool ReadFileHeader(const std::uint8_t* bytes, std::size_t size, std::uint32_t& samples);

// Reads a frame header and checks it for consistency (channels 1..kMaxChannels,
// 1..5120 samples, frame size matching them and fitting in `size`).
bool ReadFrameHeader(const std::uint8_t* bytes, std::size_t size, FrameHeader& out);

// Decodes the frame at `bytes` into `out` (interleaved, room for
// `outCapacity` samples per channel). The frame header's LMS state replaces
// `lms[0..channels)`; on return `lms` holds the state after the frame, so a
// caller can carry it. Returns the frame's byte size, 0 on a malformed frame
// or too small an output. `header` receives the frame header when not null.
std::size_t DecodeFrame(const std::uint8_t* bytes, std::size_t size, Lms* lms, std::int16_t* out,
                        std::size_t outCapacity, FrameHeader* header = nullptr);

// Frames are independent (each header carries its channels' predictors), so
// several stereo frames decode side by side, one prediction chain per
// channel and frame in vector lanes. Kernels: Auto picks the vector one this
// CPU has (AVX2 on x86-64, chosen at run time; NEON on arm64); all give the
// samples DecodeFrame gives. Asking for a kernel the CPU lacks gives Scalar.
inline constexpr std::uint32_t kStereoBatch = 4;
enum class DecoderKernel { Auto, Scalar, Avx2, Neon };

// Decodes `count` (1..kStereoBatch) stereo frames side by side: frames[j]
// holds sizes[j] bytes, outs[j] room for kFrameLen interleaved stereo
// samples; samples[j] receives frame j's samples per channel. Each frame's
// predictor comes from its own header. False, with nothing decoded, when a
// header is malformed, not stereo or larger than its size (DecodeFrame is
// then the way to find out more). Never allocates.
bool DecodeStereoFrames(const std::uint8_t* const* frames, const std::size_t* sizes, std::uint32_t count,
                        std::int16_t* const* outs, std::uint32_t* samples, DecoderKernel kernel = DecoderKernel::Auto);
// Name of the kernel a request resolves to here: "avx2", "neon" or "scalar".
const char* DecoderKernelName(DecoderKernel kernel = DecoderKernel::Auto);

// Decodes a whole stream into `out` (room for `outCapacity` samples per
// channel). Every frame must have the channel count and rate of the first.
// Returns samples per channel decoded (the file header's count), 0 on failure.
std::uint32_t DecodeInto(const std::uint8_t* bytes, std::size_t size, std::int16_t* out,
                         std::size_t outCapacity, std::uint32_t& channels, std::uint32_t& sampleRate);

// Whole-stream decode into a buffer from SqQoaMalloc (release with SqQoaFree).
// Returns null on failure; sets channels, rate and samples per channel.
std::int16_t* Decode(const std::uint8_t* bytes, std::size_t size, std::uint32_t& channels,
                     std::uint32_t& sampleRate, std::uint32_t& samples);

// --- Encoding ---------------------------------------------------------------

// Encoder kernels: Auto picks the widest vector one the CPU has. All give
// identical bytes; Scalar is the plain reference next to them. Asking for a
// vector kernel the CPU lacks gives Scalar (tests name each kernel).
enum class EncoderKernel { Auto, Scalar, Avx2, Avx512 };

// Encodes interleaved 16-bit samples (`samples` per channel) into `out`, which
// must hold StreamSize(channels, samples) bytes. Follows the reference
// method: per slice, every scalefactor is tried, starting from the previous
// slice's, and the one of least (error^2 + weight penalty^2) is kept.
// Returns bytes written, 0 on bad arguments (channels 1..8, rate 1..16777215,
// samples >= 1).
std::size_t EncodeInto(const std::int16_t* input, std::uint32_t channels, std::uint32_t sampleRate,
                       std::uint32_t samples, std::uint8_t* out, std::size_t outCapacity,
                       EncoderKernel kernel = EncoderKernel::Auto);

// Whole-stream encode into a buffer from SqQoaMalloc (release with SqQoaFree).
// Returns null on failure; `outSize` receives the byte count.
std::uint8_t* Encode(const std::int16_t* input, std::uint32_t channels, std::uint32_t sampleRate,
                     std::uint32_t samples, std::size_t& outSize, EncoderKernel kernel = EncoderKernel::Auto);

// Name of the kernel Auto selects on this CPU: "avx512", "avx2" or "scalar".
const char* AutoEncoderKernelName();

}  // namespace Sonorquill::qoa
