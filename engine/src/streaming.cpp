// The streaming thread: keeps the ring of every streamed voice filled from
// its bank file, decoding QOA frames when the sound is compressed. The mixer
// only ever reads the rings.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine_state.h"

namespace Sonorquill {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PCM is read from the file straight into the ring");

std::uint64_t FreeFrames(const StreamSlot& slot) {
  const std::uint64_t buffered =
      slot.writeCounter.load(std::memory_order_relaxed) - slot.readCounter.load(std::memory_order_acquire);
  return slot.ringFrames - std::min<std::uint64_t>(buffered, slot.ringFrames);
}

// One positioned read (no seek, no stdio buffer between file and ring):
// only this thread reads a bank's file once the bank is loaded.
bool ReadAt(std::FILE* file, std::uint64_t offset, void* destination, std::size_t bytes, std::size_t& got) {
  got = 0;
  const int descriptor = fileno(file);
  while (got < bytes) {
    const ssize_t n = pread(descriptor, static_cast<char*>(destination) + got, bytes - got,
                            static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // end of file
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void StopFill(StreamSlot& slot) { slot.finished.store(1, std::memory_order_seq_cst); }

// Decoded samples from index `from` on, into the ring as floats: one or two
// contiguous runs (split where the ring wraps), so the loop vectorises.
void WriteDecoded(StreamSlot& slot, const std::int16_t* decoded, std::uint32_t from, std::uint32_t count) {
  if (from >= count) return;
  const std::uint64_t write = slot.writeCounter.load(std::memory_order_relaxed);
  const std::uint32_t frames = count - from;
  const auto at = static_cast<std::uint32_t>(write & (slot.ringFrames - 1));
  const std::uint32_t first = std::min(frames, slot.ringFrames - at);
  const std::int16_t* source = decoded + 2 * std::size_t{from};
  // x / 32768 and x * 2^-15 are the same float: the scale is a power of two.
  constexpr float kScale = 1.0f / 32768.0f;
  float* to = slot.ring + 2 * std::size_t{at};
  for (std::uint32_t i = 0; i < 2 * first; ++i) to[i] = static_cast<float>(source[i]) * kScale;
  for (std::uint32_t i = 2 * first; i < 2 * frames; ++i) slot.ring[i - 2 * first] = static_cast<float>(source[i]) * kScale;
  slot.writeCounter.store(write + frames, std::memory_order_seq_cst);
}

// Whole stereo frames wait here, read into their slots' frame buffers, and
// are decoded together (one slot at most once: frames of a slot go to its
// ring in order). One pass shares one batch across its slots.
struct QoaBatch {
  StreamSlot* slots[qoa::kStereoBatch];
  std::size_t sizes[qoa::kStereoBatch];
  std::uint32_t count = 0;
};

bool HasPending(const QoaBatch& batch, const StreamSlot& slot) {
  for (std::uint32_t j = 0; j < batch.count; ++j)
    if (batch.slots[j] == &slot) return true;
  return false;
}

void FlushQoa(QoaBatch& batch) {
  if (batch.count == 0) return;
  const std::uint8_t* frames[qoa::kStereoBatch];
  std::size_t sizes[qoa::kStereoBatch];
  std::int16_t* outs[qoa::kStereoBatch];
  std::uint32_t samples[qoa::kStereoBatch];
  for (std::uint32_t j = 0; j < batch.count; ++j) {
    frames[j] = batch.slots[j]->frameBuffer;
    sizes[j] = batch.sizes[j];
    outs[j] = batch.slots[j]->decodeBuffer;
  }
  // Every frame was checked as a stereo frame of its size when it was queued.
  const bool decoded = qoa::DecodeStereoFrames(frames, sizes, batch.count, outs, samples);
  for (std::uint32_t j = 0; j < batch.count; ++j) {
    StreamSlot& slot = *batch.slots[j];
    if (decoded) {
      WriteDecoded(slot, slot.decodeBuffer, slot.pendingSkip, samples[j]);
    } else {
      StopFill(slot);
    }
  }
  batch.count = 0;
}

void FillQoa(StreamSlot& slot, std::FILE* file, QoaBatch& batch) {
  const SoundRecord& sound = *slot.sound;
  for (;;) {
    // A frame of this slot still waiting in the batch is counted as written.
    const bool pending = HasPending(batch, slot);
    const std::uint64_t waiting = pending ? slot.pendingFrames - slot.pendingSkip : 0;
    if (FreeFrames(slot) < kStreamQoaFrameSamples + waiting) return;
    // Anything more for this slot comes after that frame.
    if (pending) FlushQoa(batch);
    if (slot.finished.load(std::memory_order_acquire)) return;
    if (slot.sourceFrame >= sound.frames) {
      if (!sound.looping) {
        StopFill(slot);
        return;
      }
      const std::uint64_t q = sound.loopStart / kStreamQoaFrameSamples;
      slot.fileOffset = sound.fileOffset + qoa::kFileHeaderSize + q * kQoaFrameBufferBytes;
      slot.sourceFrame = q * kStreamQoaFrameSamples;
      slot.skip = static_cast<std::uint32_t>(sound.loopStart - q * kStreamQoaFrameSamples);
    }
    const auto samples =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(sound.frames - slot.sourceFrame, kStreamQoaFrameSamples));
    const std::size_t bytes = qoa::FrameSize(2, samples);
    std::size_t got = 0;
    if (!ReadAt(file, slot.fileOffset, slot.frameBuffer, bytes, got) || got != bytes) {
      StopFill(slot);
      return;
    }
    // Only stereo frames play; a malformed one, or one that claims other
    // channels, ends the stream.
    qoa::FrameHeader header{};
    if (!qoa::ReadFrameHeader(slot.frameBuffer, bytes, header) || header.channels != 2) {
      StopFill(slot);
      return;
    }
    // Decoded later, beside other slots' frames.
    if (batch.count == qoa::kStereoBatch) FlushQoa(batch);
    const std::uint32_t decoded = header.samples;
    slot.pendingSkip = std::min(slot.skip, decoded);
    slot.pendingFrames = decoded;
    batch.sizes[batch.count] = bytes;
    batch.slots[batch.count++] = &slot;
    const std::size_t consumed = header.bytes;
    slot.skip = slot.skip > decoded ? slot.skip - decoded : 0;
    slot.fileOffset += consumed;
    slot.sourceFrame += decoded;
  }
}

void FillPcm(StreamSlot& slot, std::FILE* file) {
  const SoundRecord& sound = *slot.sound;
  for (;;) {
    if (FreeFrames(slot) < kPcmStreamChunkFrames) return;
    if (slot.sourceFrame >= sound.frames) {
      if (!sound.looping) {
        StopFill(slot);
        return;
      }
      slot.sourceFrame = sound.loopStart;
    }
    const std::uint64_t write = slot.writeCounter.load(std::memory_order_relaxed);
    const std::uint64_t ringPosition = write & (slot.ringFrames - 1);
    const std::uint64_t n = std::min<std::uint64_t>(
        {sound.frames - slot.sourceFrame, slot.ringFrames - ringPosition, kPcmStreamChunkFrames});
    std::size_t got = 0;
    ReadAt(file, sound.fileOffset + slot.sourceFrame * 8, slot.ring + 2 * ringPosition, n * 8, got);
    const std::uint64_t frames = got / 8;
    if (frames == 0) {
      StopFill(slot);
      return;
    }
    slot.sourceFrame += frames;
    slot.writeCounter.store(write + frames, std::memory_order_seq_cst);
    if (slot.finished.load(std::memory_order_acquire)) return;
  }
}

// Tops up one slot; its last QOA frame may stay in the batch until the pass
// flushes it.
void FillSlot(EngineState& state, StreamSlot& slot, QoaBatch& batch) {
  SoundRecord* sound = slot.sound;
  // The record's own file: after a reload, voices of the old data keep
  // reading the file they started from.
  std::FILE* file = nullptr;
  if (sound != nullptr && sound->bank >= 1 && sound->bank <= state.config.maxBanks) file = sound->file;
  if (file == nullptr) {
    StopFill(slot);
    return;
  }
  if (slot.finished.load(std::memory_order_acquire)) return;
  if (sound->codec == 1) {
    FillQoa(slot, file, batch);
  } else {
    FillPcm(slot, file);
  }
}

}  // namespace

void StreamPass(EngineState& state) {
  std::lock_guard<std::mutex> lock(state.streamMutex);
  QoaBatch batch;
  for (std::uint32_t i = 0; i < state.config.maxStreams; ++i) {
    StreamSlot& slot = state.streamSlots[i];
    switch (slot.state.load(std::memory_order_acquire)) {
      case kStreamFillRequested: {
        slot.readCounter.store(0, std::memory_order_seq_cst);
        slot.writeCounter.store(0, std::memory_order_seq_cst);
        slot.finished.store(0, std::memory_order_seq_cst);
        slot.sourceFrame = 0;
        slot.skip = 0;
        if (slot.sound != nullptr) {
          std::memset(slot.qoa.lms, 0, sizeof(slot.qoa.lms));
          slot.fileOffset = slot.sound->fileOffset + qoa::kFileHeaderSize;
          slot.qoa.channels = 2;
          slot.qoa.sampleRate = state.config.sampleRate;
          slot.qoa.samples = slot.sound->frames;
        }
        FillSlot(state, slot, batch);
        // Only if the voice still wants it: the mixer may have released the
        // slot meanwhile, and that Release must not be overwritten.
        std::uint32_t expected = kStreamFillRequested;
        slot.state.compare_exchange_strong(expected, kStreamPlaying, std::memory_order_seq_cst);
        break;
      }
      case kStreamPlaying:
        FillSlot(state, slot, batch);
        break;
      case kStreamRelease:
        slot.sound = nullptr;
        slot.state.store(kStreamIdle, std::memory_order_seq_cst);
        break;
      default:
        break;
    }
  }
  FlushQoa(batch);
}

void StreamThreadMain(EngineState* state) {
  if (!state->streamRunning.load(std::memory_order_acquire)) return;
  while (state->streamRunning.load(std::memory_order_acquire)) {
    StreamPass(*state);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace Sonorquill
