// The watched folder: new or changed audio files are imported.
#include "editor/editor_app.h"

#include <imgui.h>

namespace sqed {

void EditorApp::PollWatchFolder() {}

} // namespace sqed
