#include "dsp/audio_file_reader.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace sqdsp {

namespace {
// No supported codec expands one byte of file into more than this many
// decoded samples (low-bitrate Vorbis/MP3 stay well below); honest files
// never reach the cap, and if one does the buffer simply grows.
constexpr uint64_t kMaxSamplesPerFileByte = 32;
constexpr uint64_t kMinReserveFrames = 4096;
}  // namespace

AudioFileReader::~AudioFileReader() { Close(); }

bool AudioFileReader::Open(const char* path) {
  Close();
  if (!path) return false;
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) return false;
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(f);
    return false;
  }
  file_ = f;
  channels_ = static_cast<uint32_t>(info.channels);
  sampleRate_ = static_cast<uint32_t>(info.samplerate);
  // libsndfile reports SF_COUNT_MAX (or garbage <= 0) when it cannot tell.
  lengthFrames_ = (info.frames > 0 && info.frames < std::numeric_limits<sf_count_t>::max())
                      ? static_cast<uint64_t>(info.frames)
                      : 0;
  fileBytes_ = static_cast<uint64_t>(st.st_size);
  ogg_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
  // Integer PCM is normalised to -1..1 (libsndfile's default, made explicit).
  sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  return true;
}

void AudioFileReader::Close() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  channels_ = sampleRate_ = 0;
  lengthFrames_ = fileBytes_ = 0;
  ogg_ = false;
}

uint64_t AudioFileReader::Read(float* out, uint64_t frames) {
  if (!file_ || frames == 0) return 0;
  sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(file_), out, static_cast<sf_count_t>(frames));
  return got > 0 ? static_cast<uint64_t>(got) : 0;
}

std::vector<int> AudioFileReader::ChannelMap() {
  std::vector<int> map;
  if (!file_ || channels_ == 0) return map;
  map.assign(channels_, 0);
  if (sf_command(static_cast<SNDFILE*>(file_), SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
    map.clear();
  return map;
}

uint64_t AudioFileReader::ReserveFrames(uint64_t wanted) const {
  if (channels_ == 0) return 0;
  uint64_t cap = fileBytes_ * kMaxSamplesPerFileByte / channels_;
  return std::min(wanted, std::max(cap, kMinReserveFrames));
}

}  // namespace sqdsp
