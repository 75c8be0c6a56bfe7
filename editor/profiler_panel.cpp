// The live-profiler panel: statistics of a running engine.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawProfilerPanel() {}

} // namespace sqed
