// Interim PushUndo until the undo module lands.
#include "editor/editor_app.h"

namespace sqed {

// Snapshots each id that still has a row (asset, chain, rtpc) into one undo group; ids without a
// row are skipped, and an empty group pushes nothing.
void EditorApp::PushUndo(const std::vector<int64_t>& ids) {
    std::vector<UndoSnapshot> group;
    for (int64_t id : ids) {
        UndoSnapshot s;
        if (!db.GetAssetById(id, s.asset)) continue;
        s.chain = db.GetChain(id);
        s.rtpc = db.GetRtpc(id);
        group.push_back(std::move(s));
    }
    if (group.empty()) return;
    undoStack.push_back(std::move(group));
    // Keeps at most 64 groups by dropping the oldest; any new edit empties the redo stack.
    if (undoStack.size() > 64) undoStack.erase(undoStack.begin());
    redoStack.clear();
}

} // namespace sqed
