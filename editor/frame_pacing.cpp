// When the window needs drawing: an idle editor waits for input instead of
// redrawing the same picture as fast as the display takes it.
//
// Input of any kind keeps the frames coming for a moment (hover, popups and
// key repeat need a few frames to settle); playback, a live engine and an
// unstored chain edit keep them coming while they last; the watched folder
// and engines that may start at any time are looked at on a timeout.
#include "editor/editor_app.h"

#include <imgui.h>

#include <algorithm>

namespace sqed {

namespace {

// Frames keep coming this long after the last input.
constexpr double kSettleSeconds = 0.5;
// Refresh of the live profiler's figures and graphs.
constexpr double kLiveSeconds = 1.0 / 30.0;
// The longest wait without input: a newly started engine shows up within it.
constexpr double kIdleSeconds = 1.0;

} // namespace

void EditorApp::NoteInput() {
    const ImGuiIO& io = ImGui::GetIO();
    bool input = io.MousePos.x != lastMouse[0] || io.MousePos.y != lastMouse[1] || io.MouseWheel != 0.0f ||
                 io.MouseWheelH != 0.0f || io.InputQueueCharacters.Size > 0 || io.DisplaySize.x != lastDisplay[0] ||
                 io.DisplaySize.y != lastDisplay[1] || io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper;
    for (const bool down : io.MouseDown) input = input || down;
    for (const bool down : io.KeysDown) input = input || down;
    lastMouse[0] = io.MousePos.x;
    lastMouse[1] = io.MousePos.y;
    lastDisplay[0] = io.DisplaySize.x;
    lastDisplay[1] = io.DisplaySize.y;
    if (input) lastInputTime = ImGui::GetTime();
}

double EditorApp::WantsFrameWithin() {
    const double now = ImGui::GetTime();
    if (now - lastInputTime < kSettleSeconds || player.IsPlaying() || edit.chainDirty) return 0.0;
    if (profiler.GetSnapshot().connected) return kLiveSeconds;
    double wait = kIdleSeconds;
    if (!watchFolder.empty()) wait = std::min(wait, std::max(nextWatchPoll - now, 0.0));
    return wait;
}

} // namespace sqed
