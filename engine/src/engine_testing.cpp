/*
 * Thin wrappers that let tests reach engine internals through the global g_engine pointer. Each
 * loads the pointer once and does nothing, or returns 0, when no engine is initialised.
 */
#include "engine_testing.h"

#include "allocation.h"
#include "audio_device.h"
#include "engine_state.h"
#include "float_mode.h"

namespace Sonorquill {
// Declared here so the wrappers below can call them.
void BuildProfilerDatagram(EngineState& s, std::uint32_t sequence, std::uint8_t* out);
std::uint32_t BankReloadCount(const EngineState& s);
std::uint32_t RetiredLoadCount(EngineState& s);
void SetBankWatchPeriodMs(std::uint32_t milliseconds);
}

namespace Sonorquill::testing {

void SetManualMode(bool manual) { hal::SetManualDevice(manual); }

void RenderBlock(float* output, std::uint32_t frames) {
  EngineState* state = g_engine.load();
  if (state == nullptr) return;
  // As the device thread runs it, without leaving the test thread changed.
  ScopedFlushDenormals flush;
  // The thread is marked as the audio thread only around Mix; the flush scope ends after the flag
  // is cleared, restoring the test thread's float mode.
  detail::SetAudioThread(true);
  Mix(state, output, frames);
  detail::SetAudioThread(false);
}

void RunStreamPass() {
  EngineState* state = g_engine.load();
  if (state != nullptr) StreamPass(*state);
}

EngineState* State() { return g_engine.load(); }

std::uint32_t BankReloadCount() {
  EngineState* state = g_engine.load();
  // Qualified, because the unqualified name would find testing::BankReloadCount itself.
  return state != nullptr ? Sonorquill::BankReloadCount(*state) : 0;
}

void SetBankWatchPeriod(std::uint32_t milliseconds) { SetBankWatchPeriodMs(milliseconds); }

std::uint32_t RetiredLoadCount() {
  EngineState* state = g_engine.load();
  return state != nullptr ? Sonorquill::RetiredLoadCount(*state) : 0;
}

void BuildDatagram(std::uint32_t sequence, std::uint8_t* out) {
  EngineState* state = g_engine.load();
  if (state != nullptr) BuildProfilerDatagram(*state, sequence, out);
}

}  // namespace Sonorquill::testing
