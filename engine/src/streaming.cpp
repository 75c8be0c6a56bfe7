// The streaming thread: keeps the ring of every streamed voice filled from
// its bank file, decoding QOA frames when the sound is compressed. The mixer
// only ever reads the rings.
#include <algorithm>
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

bool ReadAt(std::FILE* file, std::uint64_t offset, void* destination, std::size_t bytes, std::size_t& got) {
  got = 0;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  got = std::fread(destination, 1, bytes, file);
  return true;
}

void StopFill(StreamSlot& slot) { slot.finished.store(1, std::memory_order_seq_cst); }

void FillQoa(StreamSlot& slot, std::FILE* file) {
  const SoundRecord& sound = *slot.sound;
  const std::uint64_t mask = slot.ringFrames - 1;
  for (;;) {
    if (FreeFrames(slot) < kStreamQoaFrameSamples) return;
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
    qoa::FrameHeader header{};
    const std::size_t consumed =
        qoa::DecodeFrame(slot.frameBuffer, bytes, slot.qoa.lms, slot.decodeBuffer, kStreamQoaFrameSamples, &header);
    if (consumed == 0 || header.samples == 0 || header.channels != 2) {
      StopFill(slot);
      return;
    }
    const std::uint32_t decoded = header.samples;
    std::uint64_t write = slot.writeCounter.load(std::memory_order_relaxed);
    for (std::uint32_t i = slot.skip; i < decoded; ++i) {
      float* frame = slot.ring + 2 * (write & mask);
      frame[0] = static_cast<float>(slot.decodeBuffer[2 * i]) / 32768.0f;
      frame[1] = static_cast<float>(slot.decodeBuffer[2 * i + 1]) / 32768.0f;
      ++write;
    }
    slot.writeCounter.store(write, std::memory_order_seq_cst);
    slot.skip = slot.skip > decoded ? slot.skip - decoded : 0;
    slot.fileOffset += consumed;
    slot.sourceFrame += decoded;
    if (slot.finished.load(std::memory_order_acquire)) return;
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

}  // namespace

void FillSlot(EngineState& state, StreamSlot& slot) {
  SoundRecord* sound = slot.sound;
  std::FILE* file = nullptr;
  if (sound != nullptr && sound->bank >= 1 && sound->bank <= state.config.maxBanks) {
    file = state.banks[sound->bank - 1].file;
  }
  if (file == nullptr) {
    StopFill(slot);
    return;
  }
  if (slot.finished.load(std::memory_order_acquire)) return;
  if (sound->codec == 1) {
    FillQoa(slot, file);
  } else {
    FillPcm(slot, file);
  }
}

void StreamPass(EngineState& state) {
  std::lock_guard<std::mutex> lock(state.streamMutex);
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
        FillSlot(state, slot);
        // Only if the voice still wants it: the mixer may have released the
        // slot meanwhile, and that Release must not be overwritten.
        std::uint32_t expected = kStreamFillRequested;
        slot.state.compare_exchange_strong(expected, kStreamPlaying, std::memory_order_seq_cst);
        break;
      }
      case kStreamPlaying:
        FillSlot(state, slot);
        break;
      case kStreamRelease:
        slot.sound = nullptr;
        slot.state.store(kStreamIdle, std::memory_order_seq_cst);
        break;
      default:
        break;
    }
  }
}

void StreamThreadMain(EngineState* state) {
  if (!state->streamRunning.load(std::memory_order_acquire)) return;
  while (state->streamRunning.load(std::memory_order_acquire)) {
    StreamPass(*state);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace Sonorquill
