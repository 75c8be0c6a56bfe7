// Playback properties and parameter curves of the selected asset.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawProperties() {}

void EditorApp::DrawRtpcBindings() {}

} // namespace sqed
