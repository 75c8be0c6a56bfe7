// Ogg Vorbis through the system's libavcodec decoder, which runs about
// 2.4x faster than libvorbis here (SIMD transforms) and gives the same
// samples within float rounding (measured: max 3e-7, RMS 4e-8 apart).
//
// The libraries are loaded at run time on first use, not linked: they pull
// in the window system (hardware video back ends), which the display-free
// command line must not need. Where they are missing, Open fails and the
// caller keeps its own decoder.
#pragma once

#include <cstdint>
#include <memory>

namespace sqdsp {

class VorbisDecoder {
 public:
  VorbisDecoder();
  ~VorbisDecoder();
  VorbisDecoder(const VorbisDecoder&) = delete;
  VorbisDecoder& operator=(const VorbisDecoder&) = delete;

  // True when the libraries are there and the regular file open as `fd`
  // (read with positioned reads from offset 0; the descriptor is duplicated,
  // the caller keeps its own) holds one Vorbis stream of exactly `channels`
  // channels at `sampleRate`: anything else is left to the caller.
  // `lengthFrames`, the length the stream's last page states (0: unknown),
  // is where the decoded samples end.
  bool Open(int fd, uint32_t channels, uint32_t sampleRate, uint64_t lengthFrames);

  // Reads up to `frames` interleaved frames in Vorbis channel order (as the
  // file stores them). Returns the frames read; 0 at the end or on a read
  // error. Packets the decoder rejects are skipped.
  uint64_t Read(float* out, uint64_t frames);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sqdsp
