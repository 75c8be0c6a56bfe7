// The music-sketch popup opened from the game-project section.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawSketchPopup() {}

} // namespace sqed
