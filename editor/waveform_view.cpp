// The waveform view with its transport and selection controls.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawWaveform() {}

} // namespace sqed
