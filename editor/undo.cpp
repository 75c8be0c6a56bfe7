// Undo and redo of asset edits, as stacks of whole-asset snapshots.
#include "editor/editor_app.h"

namespace sqed {

void EditorApp::ApplyUndoRedo(bool redo) {}

} // namespace sqed
