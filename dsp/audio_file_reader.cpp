#include "dsp/audio_file_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/vorbis_decoder.h"

namespace sqdsp {

namespace {
// No supported codec expands one byte of file into more than this many
// decoded samples (low-bitrate Vorbis/MP3 stay well below); honest files
// never reach the cap, and if one does the buffer simply grows.
constexpr uint64_t kMaxSamplesPerFileByte = 32;
constexpr uint64_t kMinReserveFrames = 4096;

constexpr sf_count_t kBufferBytes = 64 * 1024;

// Exponent bits all set: NaN or infinity. Integer test, so it survives
// -ffast-math; every sample is written back (masked), so it vectorises: a
// store under a condition does not, and a scalar pass cost a third of a WAV
// decode.
void ZeroNonFinite(float* samples, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &samples[i], sizeof bits);
    bits &= (bits & 0x7f800000u) == 0x7f800000u ? 0u : ~0u;
    std::memcpy(&samples[i], &bits, sizeof bits);
  }
}

// A read-only file behind libsndfile's virtual I/O: small reads are served
// from one buffer, seeks only move the position, large reads go straight
// to the caller's memory.
struct BufferedFile {
  int fd = -1;
  sf_count_t size = 0;
  sf_count_t pos = 0;
  std::vector<char> buf;
  sf_count_t bufStart = 0;
  sf_count_t bufLen = 0;

  ~BufferedFile() {
    if (fd >= 0) ::close(fd);
  }

  static BufferedFile* Self(void* user) { return static_cast<BufferedFile*>(user); }

  static sf_count_t Length(void* user) { return Self(user)->size; }

  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    BufferedFile* f = Self(user);
    sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    const sf_count_t next = base + offset;
    if (next < 0) return -1;
    f->pos = next;
    return f->pos;
  }

  static sf_count_t Pread(int fd, void* out, sf_count_t n, sf_count_t at) {
    for (;;) {
      const ssize_t r = ::pread(fd, out, static_cast<size_t>(n), static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      return r < 0 ? 0 : static_cast<sf_count_t>(r);
    }
  }

  static sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    BufferedFile* f = Self(user);
    char* out = static_cast<char*>(ptr);
    sf_count_t done = 0;
    while (done < count) {
      if (f->pos >= f->bufStart && f->pos < f->bufStart + f->bufLen) {
        const sf_count_t n = std::min(count - done, f->bufStart + f->bufLen - f->pos);
        std::memcpy(out + done, f->buf.data() + (f->pos - f->bufStart), static_cast<size_t>(n));
        done += n;
        f->pos += n;
      } else if (count - done >= kBufferBytes) {
        const sf_count_t r = Pread(f->fd, out + done, count - done, f->pos);
        if (r <= 0) break;
        done += r;
        f->pos += r;
      } else {
        f->buf.resize(static_cast<size_t>(kBufferBytes));
        const sf_count_t r = Pread(f->fd, f->buf.data(), kBufferBytes, f->pos);
        f->bufStart = f->pos;
        f->bufLen = r;
        if (r <= 0) break;
      }
    }
    return done;
  }

  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

  static sf_count_t Tell(void* user) { return Self(user)->pos; }
};

}  // namespace

std::string SampleRateRefusal(uint64_t rate) {
  if (rate >= kMinFileSampleRate && rate <= kMaxFileSampleRate) return std::string();
  return "sample rate " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinFileSampleRate) + ".." +
         std::to_string(kMaxFileSampleRate) + " Hz";
}

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() { Close(); }

bool AudioFileReader::Open(const char* path) {
  Close();
  refusal_.clear();
  if (!path) return false;
  // Non-blocking so that a FIFO named like an audio file cannot hang the
  // open; anything but a regular file is refused right after.
  auto io = std::make_unique<BufferedFile>();
  io->fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (io->fd < 0) return false;
  struct stat st {};
  if (::fstat(io->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  io->size = static_cast<sf_count_t>(st.st_size);

  SF_VIRTUAL_IO vio{&BufferedFile::Length, &BufferedFile::Seek, &BufferedFile::Read, &BufferedFile::Write,
                    &BufferedFile::Tell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&vio, SFM_READ, &info, io.get());
  if (!f) {
    // Some formats are only recognised by their file name; let libsndfile
    // open those itself.
    io.reset();
    info = SF_INFO{};
    f = sf_open(path, SFM_READ, &info);
    if (!f) return false;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(f);
    return false;
  }
  refusal_ = SampleRateRefusal(static_cast<uint64_t>(info.samplerate));
  if (!refusal_.empty()) {
    sf_close(f);
    return false;
  }
  file_ = f;
  io_ = io.release();
  channels_ = static_cast<uint32_t>(info.channels);
  sampleRate_ = static_cast<uint32_t>(info.samplerate);
  // libsndfile reports SF_COUNT_MAX (or garbage <= 0) when it cannot tell.
  lengthFrames_ = (info.frames > 0 && info.frames < std::numeric_limits<sf_count_t>::max())
                      ? static_cast<uint64_t>(info.frames)
                      : 0;
  fileBytes_ = static_cast<uint64_t>(st.st_size);
  ogg_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
  vorbisPending_ = ogg_ && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS && io_ != nullptr;
  // Integer PCM is normalised to -1..1 (libsndfile's default, made explicit).
  sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  return true;
}

void AudioFileReader::Close() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  delete static_cast<BufferedFile*>(io_);
  io_ = nullptr;
  channels_ = sampleRate_ = 0;
  lengthFrames_ = fileBytes_ = 0;
  ogg_ = false;
  vorbisPending_ = false;
  vorbis_.reset();
}

uint64_t AudioFileReader::Read(float* out, uint64_t frames) {
  if (!file_ || frames == 0) return 0;
  if (vorbisPending_) {
    vorbisPending_ = false;
    auto decoder = std::make_unique<VorbisDecoder>();
    const int fd = static_cast<BufferedFile*>(io_)->fd;
    if (decoder->Open(fd, channels_, sampleRate_, lengthFrames_)) vorbis_ = std::move(decoder);
  }
  if (vorbis_) {
    const uint64_t decoded = vorbis_->Read(out, frames);
    ZeroNonFinite(out, decoded * channels_);
    return decoded;
  }
  sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(file_), out, static_cast<sf_count_t>(frames));
  if (got <= 0) return 0;
  ZeroNonFinite(out, static_cast<uint64_t>(got) * channels_);
  return static_cast<uint64_t>(got);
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
