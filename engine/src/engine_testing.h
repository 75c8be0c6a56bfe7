// Test-only entry points into the engine's internals. Not part of the
// installed interface; games never need them.
#pragma once

#include <cstdint>

namespace Sonorquill {
struct EngineState;
}

namespace Sonorquill::testing {

// While set (before Initialize), the engine opens no audio device and starts
// no streaming thread: a test drives both by hand with the calls below.
void SetManualMode(bool manual);
// Runs the mixer for one block of `frames` stereo frames into `output`, on
// the calling thread set up as the device sets up its own (denormals flushed,
// marked as the audio thread) for the block only.
void RenderBlock(float* output, std::uint32_t frames);
// Runs one pass of the streaming thread.
void RunStreamPass();
// The live state record (null when not initialised), for white-box checks.
EngineState* State();
// Fills one profiler datagram (744 bytes) as the profiler thread would.
void BuildDatagram(std::uint32_t sequence, std::uint8_t* out);
// Live bank updates: swaps done, and earlier loads still kept for voices.
std::uint32_t BankReloadCount();
std::uint32_t RetiredLoadCount();
// The bank watcher's check period (0: the usual 250 ms).
void SetBankWatchPeriod(std::uint32_t milliseconds);

}  // namespace Sonorquill::testing
