// Streaming reader of WAV, FLAC, Ogg Vorbis and MP3 files (libsndfile; Ogg
// Vorbis samples come from the faster decoder of vorbis_decoder.h when it
// can read the file), 32-bit float output at the file's own channel count
// and rate.
//
// Shared by whole-file decoding, the import probe and the peak builder so
// that all of them see the very same samples. libsndfile reads through a
// small buffer of our own (positioned reads of 64 KiB): its many tiny
// header reads and seeks then cost no system calls, which makes probing
// thousands of files fast.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sqdsp {

// Sample rates a file may declare. Anything outside is a damaged or hostile
// header: a few KB claiming 1 Hz would decode into hours of audio.
constexpr uint32_t kMinFileSampleRate = 1000;
constexpr uint32_t kMaxFileSampleRate = 768000;

// "" when `rate` is acceptable, otherwise the reason, for messages.
std::string SampleRateRefusal(uint64_t rate);

class VorbisDecoder;

class AudioFileReader {
 public:
  AudioFileReader();
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // Opens the file and reads its header only. False when the file cannot be
  // opened or is not a supported audio file (or reports no channels, or a
  // rate outside kMinFileSampleRate..kMaxFileSampleRate).
  bool Open(const char* path);
  // Why the last Open refused a file it could read ("" for files that are
  // not audio at all, which callers describe themselves).
  const std::string& Refusal() const { return refusal_; }
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  uint32_t Channels() const { return channels_; }
  uint32_t SampleRate() const { return sampleRate_; }
  // Length the header states, in frames; 0 when unknown. Not trusted for
  // allocation: see ReserveFrames.
  uint64_t LengthFrames() const { return lengthFrames_; }
  // Size of the file in bytes (0 when unknown).
  uint64_t FileBytes() const { return fileBytes_; }
  // True for Ogg containers (Vorbis channel order).
  bool IsOgg() const { return ogg_; }
  // True once Read has handed Ogg Vorbis decoding to the faster decoder of
  // vorbis_decoder.h (false before the first Read, and for other files).
  bool FastVorbis() const { return vorbis_ != nullptr; }

  // Reads up to `frames` frames into `out` (frames x Channels() floats).
  // Returns the frames read; 0 at the end or on a read error. NaN and
  // infinite samples read as 0: they would poison every mix they reach.
  uint64_t Read(float* out, uint64_t frames);

  // Channel positions as libsndfile's SF_CHANNEL_MAP_* values when the file
  // states them; empty otherwise.
  std::vector<int> ChannelMap();

  // A frame count to reserve before reading: `wanted`, but never more than
  // the file's size can plausibly hold, so that a header claiming billions
  // of frames cannot cause a huge allocation. Growth covers the rest.
  uint64_t ReserveFrames(uint64_t wanted) const;

 private:
  void* file_ = nullptr;  // SNDFILE*
  void* io_ = nullptr;    // buffered file behind libsndfile's virtual I/O
  uint32_t channels_ = 0;
  uint32_t sampleRate_ = 0;
  uint64_t lengthFrames_ = 0;
  uint64_t fileBytes_ = 0;
  bool ogg_ = false;
  // Ogg Vorbis: tried on the first Read, so probing a header never loads
  // the faster decoder's libraries; without it libsndfile decodes.
  bool vorbisPending_ = false;
  std::unique_ptr<VorbisDecoder> vorbis_;
  std::string refusal_;
};

}  // namespace sqdsp
