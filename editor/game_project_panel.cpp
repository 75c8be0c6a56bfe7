// The game-project section: requests, banks and their actions.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawGameProjectModeButtons() {}

void EditorApp::DrawGameProjectContent() {}

} // namespace sqed
