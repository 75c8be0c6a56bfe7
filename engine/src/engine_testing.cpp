#include "engine_testing.h"

#include "audio_device.h"
#include "engine_state.h"

namespace Sonorquill {
void BuildProfilerDatagram(EngineState& s, std::uint32_t sequence, std::uint8_t* out);
}

namespace Sonorquill::testing {

void SetManualMode(bool manual) { hal::SetManualDevice(manual); }

void RenderBlock(float* output, std::uint32_t frames) {
  EngineState* state = g_engine.load();
  if (state != nullptr) Mix(state, output, frames);
}

void RunStreamPass() {
  EngineState* state = g_engine.load();
  if (state != nullptr) StreamPass(*state);
}

EngineState* State() { return g_engine.load(); }

void BuildDatagram(std::uint32_t sequence, std::uint8_t* out) {
  EngineState* state = g_engine.load();
  if (state != nullptr) BuildProfilerDatagram(*state, sequence, out);
}

}  // namespace Sonorquill::testing
