// The popup that edits the ducking rules between buses.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::DrawDuckPopup() {}

} // namespace sqed
