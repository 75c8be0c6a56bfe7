// The chain panel: the selected asset's processors and properties.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawChainPanel() {}

} // namespace sqed
