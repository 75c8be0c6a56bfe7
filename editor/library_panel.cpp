// The import row and the search row above the asset table.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawImportRow() {}

void EditorApp::DrawSearchRow() {}

} // namespace sqed
