/*
 * Decodes a single-stream Ogg Vorbis file from an open descriptor into interleaved float frames,
 * with libavutil, libavcodec and libavformat loaded at run time. Open checks that the descriptor
 * is a regular file and duplicates it. Setup then builds custom I/O whose ReadPacket and Seek
 * callbacks use pread at State's own position, opens the Ogg demuxer and a one-thread Vorbis
 * decoder, and requires the caller's channel count and rate. Read pulls decoded planar frames
 * through NextFrame and interleaves them into Vorbis channel order, stopping at lengthFrames when
 * that is nonzero. Every library object lives in State and is freed by its destructor.
 */
#include "dsp/vorbis_decoder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace sqdsp {

namespace {

// The functions used, resolved from the libraries whose headers this file
// is built with (same major versions, so the structures match).
struct Av {
  // Each pointer has the exact type of the header's function of the same name, so every call
  // through it is type-checked against the headers.
  decltype(&::av_malloc) malloc = nullptr;
  decltype(&::av_freep) freep = nullptr;
  decltype(&::av_log_set_level) logSetLevel = nullptr;
  decltype(&::av_frame_alloc) frameAlloc = nullptr;
  decltype(&::av_frame_free) frameFree = nullptr;
  decltype(&::avcodec_find_decoder) findDecoder = nullptr;
  decltype(&::avcodec_alloc_context3) allocContext = nullptr;
  decltype(&::avcodec_free_context) freeContext = nullptr;
  decltype(&::avcodec_parameters_to_context) parametersToContext = nullptr;
  decltype(&::avcodec_open2) open = nullptr;
  decltype(&::avcodec_send_packet) sendPacket = nullptr;
  decltype(&::avcodec_receive_frame) receiveFrame = nullptr;
  decltype(&::av_packet_alloc) packetAlloc = nullptr;
  decltype(&::av_packet_free) packetFree = nullptr;
  decltype(&::av_packet_unref) packetUnref = nullptr;
  decltype(&::av_packet_get_side_data) packetSideData = nullptr;
  decltype(&::avformat_alloc_context) allocFormat = nullptr;
  decltype(&::avformat_open_input) openInput = nullptr;
  decltype(&::avformat_close_input) closeInput = nullptr;
  decltype(&::av_find_input_format) findInputFormat = nullptr;
  decltype(&::av_read_frame) readFrame = nullptr;
  decltype(&::avio_alloc_context) allocIo = nullptr;
  decltype(&::avio_context_free) freeIo = nullptr;
};

// Pastes the header's major version into the library file name, so only a library with the
// built-against major version is opened.
#define SQ_AV_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

template <typename Fn>
bool Resolve(void* lib, const char* name, Fn& fn) {
  // dlsym yields a data pointer; it is cast to the function-pointer type and null means the symbol
  // is absent.
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

// nullptr when any library or function is missing. Loaded once per process.
const Av* Libraries() {
  static Av av;
  static bool loaded = false;
  static std::once_flag once;
  // call_once makes concurrent first calls wait for a single load; a failed load is never retried,
  // so Libraries stays null for the process.
  std::call_once(once, [] {
    void* util = ::dlopen(SQ_AV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* codec = ::dlopen(SQ_AV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* format = ::dlopen(SQ_AV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!util || !codec || !format) return;
    // The && chain stops at the first missing symbol, leaving `loaded` false and the table unused.
    loaded = Resolve(util, "av_malloc", av.malloc) && Resolve(util, "av_freep", av.freep) &&
             Resolve(util, "av_log_set_level", av.logSetLevel) && Resolve(util, "av_frame_alloc", av.frameAlloc) &&
             Resolve(util, "av_frame_free", av.frameFree) &&
             Resolve(codec, "avcodec_find_decoder", av.findDecoder) &&
             Resolve(codec, "avcodec_alloc_context3", av.allocContext) &&
             Resolve(codec, "avcodec_free_context", av.freeContext) &&
             Resolve(codec, "avcodec_parameters_to_context", av.parametersToContext) &&
             Resolve(codec, "avcodec_open2", av.open) && Resolve(codec, "avcodec_send_packet", av.sendPacket) &&
             Resolve(codec, "avcodec_receive_frame", av.receiveFrame) &&
             Resolve(codec, "av_packet_alloc", av.packetAlloc) && Resolve(codec, "av_packet_free", av.packetFree) &&
             Resolve(codec, "av_packet_unref", av.packetUnref) &&
             Resolve(codec, "av_packet_get_side_data", av.packetSideData) &&
             Resolve(format, "avformat_alloc_context", av.allocFormat) &&
             Resolve(format, "avformat_open_input", av.openInput) &&
             Resolve(format, "avformat_close_input", av.closeInput) &&
             Resolve(format, "av_find_input_format", av.findInputFormat) &&
             Resolve(format, "av_read_frame", av.readFrame) && Resolve(format, "avio_alloc_context", av.allocIo) &&
             Resolve(format, "avio_context_free", av.freeIo);
    // Damaged packets are skipped, not reported on standard error.
    if (loaded) av.logSetLevel(AV_LOG_QUIET);
  });
  return loaded ? &av : nullptr;
}

// The decoder hands channels out in its own layout order; plane j holds
// Vorbis channel kPlaneToVorbis[count - 1][j]. Past eight channels it keeps
// the stream's order.
constexpr int kPlaneToVorbis[8][8] = {{0},          {0, 1},          {0, 2, 1},          {0, 1, 2, 3},
                                      {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4},
                                      {0, 2, 1, 7, 5, 6, 3, 4}};

// Size of the read buffer handed to the custom I/O context; ReadPacket is asked for at most this
// many bytes per call.
constexpr int kIoBufferBytes = 64 * 1024;

}  // namespace

// Everything one open file needs; Open keeps it only when Setup succeeds, so a live State always
// has its codec, packet and frame.
struct VorbisDecoder::State {
  const Av* av = nullptr;
  int fd = -1;
  int64_t size = 0;
  int64_t pos = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  uint32_t channels = 0;
  // Nonzero enables both KeepEnd and the cap in Read, so output ends exactly here.
  uint64_t length = 0;     // frames the stream holds, 0 when unknown
  uint64_t handedOut = 0;  // frames Read has returned
  int frameUsed = 0;  // frames of `frame` already handed out
  // True while `frame` holds decoded samples; together with frameUsed it lets one decoded frame
  // span several Read calls.
  bool frameHeld = false;
  // Set once the null flush packet has been sent; after that the decoder is only drained.
  bool flushed = false;
  bool done = false;

  // Also runs after a failed Setup, so each member may still be null; io->buffer is freed
  // separately because freeing the I/O context does not free its buffer.
  ~State() {
    if (av) {
      av->frameFree(&frame);
      av->packetFree(&packet);
      av->freeContext(&codec);
      av->closeInput(&format);  // a failed open already freed it
      if (io) av->freep(&io->buffer);
      av->freeIo(&io);
    }
    // Only the duplicate is closed; the caller's descriptor stays open.
    if (fd >= 0) ::close(fd);
  }

  // pread leaves the shared file offset untouched, so the caller may keep using its own
  // descriptor; EINTR retries, and zero bytes means end of file.
  static int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* s = static_cast<State*>(opaque);
    for (;;) {
      const ssize_t n = ::pread(s->fd, buf, static_cast<size_t>(size), static_cast<off_t>(s->pos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(EIO);
      if (n == 0) return AVERROR_EOF;
      s->pos += n;
      return static_cast<int>(n);
    }
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<State*>(opaque);
    // AVSEEK_SIZE asks only for the file size and moves nothing.
    if (whence & AVSEEK_SIZE) return s->size;
    const int from = whence & ~AVSEEK_FORCE;
    const int64_t base = from == SEEK_CUR ? s->pos : from == SEEK_END ? s->size : 0;
    // Only a position before the start is refused; one past the end is kept and the next read
    // reports end of file. Example: SEEK_END with offset -10 on a 1000-byte file gives 990.
    if (base + offset < 0) return AVERROR(EINVAL);
    s->pos = base + offset;
    return s->pos;
  }

  bool Setup(uint32_t wantChannels, uint32_t wantRate) {
    uint8_t* buffer = static_cast<uint8_t*>(av->malloc(kIoBufferBytes));
    if (!buffer) return false;
    io = av->allocIo(buffer, kIoBufferBytes, 0, this, &ReadPacket, nullptr, &Seek);
    if (!io) {
      // io is still null here, so the destructor would not free this buffer.
      av->freep(&buffer);
      return false;
    }
    format = av->allocFormat();
    if (!format) return false;
    // Our own reads of the open file, and the Ogg demuxer named: nothing
    // is probed, and no name is ever read as a protocol.
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (av->openInput(&format, nullptr, av->findInputFormat("ogg"), nullptr) < 0) return false;
    // Exactly one stream is accepted, so stream index 0 is the Vorbis stream.
    if (format->nb_streams != 1) return false;  // several streams: which one is ambiguous
    const AVCodecParameters* par = format->streams[0]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id != AV_CODEC_ID_VORBIS ||
        par->ch_layout.nb_channels != static_cast<int>(wantChannels) ||
        par->sample_rate != static_cast<int>(wantRate))
      return false;
    stream = 0;
    channels = wantChannels;
    const AVCodec* decoder = av->findDecoder(AV_CODEC_ID_VORBIS);
    if (!decoder || !(codec = av->allocContext(decoder))) return false;
    if (av->parametersToContext(codec, par) < 0) return false;
    // One decoding thread per file.
    codec->thread_count = 1;  // the callers run files on threads of their own
    if (av->open(codec, decoder, nullptr) < 0) return false;
    packet = av->packetAlloc();
    frame = av->frameAlloc();
    return packet && frame;
  }

  // The demuxer's cut of the last packet drops 128 frames too many on some
  // streams; with the length known, the cut is made there instead.
  void KeepEnd(AVPacket* p) {
    size_t size = 0;
    uint8_t* skip = av->packetSideData(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // The skip-samples side data holds the frames to drop at the start (bytes 0..3) and at the end
    // (bytes 4..7); only the end count is zeroed, and Read's length cap trims instead.
    if (skip && size >= 8) std::fill(skip + 4, skip + 8, uint8_t{0});
  }

  // Makes `frame` hold samples not handed out yet; false at the end.
  bool NextFrame() {
    for (;;) {
      // Leftover samples of the held frame are served before anything new is decoded.
      if (frameHeld && frameUsed < frame->nb_samples) return true;
      frameHeld = false;
      if (done) return false;
      const int got = av->receiveFrame(codec, frame);
      if (got == 0) {
        // Read copies planes as float and by the opened channel count; any other format or layout
        // ends the stream rather than being misread.
        if (frame->format != AV_SAMPLE_FMT_FLTP || frame->ch_layout.nb_channels != static_cast<int>(channels)) {
          done = true;
          return false;
        }
        frameHeld = true;
        frameUsed = 0;
        continue;
      }
      // After the flush, any answer but a frame means the decoder is drained.
      if (got == AVERROR_EOF || flushed) {
        done = true;
        return false;
      }
      // The decoder wants input (or refused a damaged packet, which is
      // skipped): the next packet of our stream, or the flush.
      const int read = av->readFrame(format, packet);
      // Any read failure, end of file or error, is treated as the end: the null packet flushes out
      // the decoder's remaining frames.
      if (read < 0) {
        av->sendPacket(codec, nullptr);
        flushed = true;
        continue;
      }
      if (packet->stream_index == stream) {
        if (length != 0) KeepEnd(packet);
        // The send result is ignored; a packet the decoder refuses is dropped and the loop asks
        // for more output.
        av->sendPacket(codec, packet);  // a damaged packet is skipped
      }
      av->packetUnref(packet);
    }
  }
};

VorbisDecoder::VorbisDecoder() = default;
VorbisDecoder::~VorbisDecoder() = default;

bool VorbisDecoder::Open(int fd, uint32_t channels, uint32_t sampleRate, uint64_t lengthFrames) {
  // Reset first, so a failed Open leaves a decoder from which Read returns 0.
  state_.reset();
  const Av* av = Libraries();
  if (!av || fd < 0 || channels == 0) return false;
  auto s = std::make_unique<State>();
  s->av = av;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The decoder owns its duplicate, opened close-on-exec, and the caller may close its descriptor
  // after Open.
  s->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (s->fd < 0) return false;
  s->size = static_cast<int64_t>(st.st_size);
  s->length = lengthFrames;
  // On failure `s` is destroyed here, freeing whatever Setup had allocated.
  if (!s->Setup(channels, sampleRate)) return false;
  state_ = std::move(s);
  return true;
}

// Writes up to `frames` interleaved frames (out holds frames * channels floats) and returns how
// many; 0 at the end or when not open.
uint64_t VorbisDecoder::Read(float* out, uint64_t frames) {
  State* s = state_.get();
  if (!s || !out) return 0;
  const uint32_t ch = s->channels;
  uint64_t done = 0;
  // Example: length 1000, 900 handed out, 256 asked for: at most 100 are returned, and later calls
  // return 0.
  if (s->length != 0) frames = std::min(frames, s->length - s->handedOut);
  while (done < frames && s->NextFrame()) {
    const int n = static_cast<int>(std::min<uint64_t>(frames - done, s->frame->nb_samples - s->frameUsed));
    float* dst = out + done * ch;
    // Stereo planes are already in Vorbis order, so this path skips the table lookup.
    if (ch == 2) {
      const float* l = reinterpret_cast<const float*>(s->frame->extended_data[0]) + s->frameUsed;
      const float* r = reinterpret_cast<const float*>(s->frame->extended_data[1]) + s->frameUsed;
      for (int i = 0; i < n; ++i) {
        dst[2 * i] = l[i];
        dst[2 * i + 1] = r[i];
      }
    } else {
      for (uint32_t j = 0; j < ch; ++j) {
        const float* plane = reinterpret_cast<const float*>(s->frame->extended_data[j]) + s->frameUsed;
        // Example: with three channels the row is {0, 2, 1}, so plane 1 goes to output channel 2
        // and plane 2 to channel 1.
        const uint32_t c = ch <= 8 ? static_cast<uint32_t>(kPlaneToVorbis[ch - 1][j]) : j;
        for (int i = 0; i < n; ++i) dst[static_cast<size_t>(i) * ch + c] = plane[i];
      }
    }
    // A partly used frame stays held for the next call.
    s->frameUsed += n;
    done += static_cast<uint64_t>(n);
  }
  s->handedOut += done;
  return done;
}

}  // namespace sqdsp
