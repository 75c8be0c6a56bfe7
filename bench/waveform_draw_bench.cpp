// One frame of the waveform view (controls hidden, as without an output
// device) at zooms 1, 8 and 512 for a 10-second and a 10-minute sound:
// the cost follows the view's width, not the sound's length.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <cmath>

#include "editor/editor_app.h"

namespace {

// Owns an ImGui context set up for headless frames: no ini file is read or written, and the
// display size and frame time are fixed, so every iteration lays out the same window.
struct Gui {
  Gui() {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The font atlas must be built before NewFrame; asking for its pixels builds it, and the
    // pixels themselves go unused because nothing is sent to a device.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Gui() { ImGui::DestroyContext(ctx); }
  ImGuiContext* ctx;
};

void BM_DrawWaveform(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const float zoom = static_cast<float>(state.range(1));
  Gui gui;
  sqed::EditorApp app;
  sqed::Asset a;
  a.id = 1;
  a.durationSec = seconds;
  app.library.results = std::vector<sqed::Asset>{a};
  app.library.selected = 0;
  // Stereo at 48000 frames per second: 10 seconds give 480000 frames and 960000 interleaved
  // floats, all of which BuildPeaksFromSamples reads before timing starts.
  const uint64_t frames = static_cast<uint64_t>(seconds * 48000);
  std::vector<float> samples(frames * 2);
  for (uint64_t i = 0; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = std::sin(0.01f * static_cast<float>(i));
  sqed::BuildPeaksFromSamples(samples.data(), frames, 2, app.edit.peaks);
  app.edit.peaksValid = true;
  app.waveView.zoom = zoom;
  // Scroll is 0.5 - 0.5 / zoom, e.g. 0.4375 at zoom 8 and about 0.499 at zoom 512; zoom 1 keeps 0.
  app.waveView.scroll = zoom > 1.0f ? 0.5f - 0.5f / zoom : 0.0f;
  app.waveView.selStart = 0.45f;
  app.waveView.selEnd = 0.55f;
  int vertices = 0;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 260));
    ImGui::Begin("waveform", nullptr, ImGuiWindowFlags_NoDecoration);
    app.DrawWaveform();
    ImGui::End();
    ImGui::Render();
    // Overwritten every iteration, so the "vertices" counter reports the last frame's count for
    // each argument pair.
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["vertices"] = vertices;
}

BENCHMARK(BM_DrawWaveform)
    ->ArgNames({"seconds", "zoom"})
    ->Args({10, 1})->Args({10, 8})->Args({10, 512})
    ->Args({600, 1})->Args({600, 8})->Args({600, 512})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
