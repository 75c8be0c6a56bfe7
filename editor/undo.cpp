// Undo and redo of asset edits, as stacks of whole-asset snapshots.
//
// A snapshot is read from the database, never from the editor's copy of the
// row: a widget may already have changed the copy when the edit is stored,
// and the snapshot must hold the state before it.
#include "editor/editor_app.h"

namespace sqed {

namespace {

constexpr size_t kUndoLimit = 64;

// The stored state of each id that still has a row, in the given order.
std::vector<EditorApp::UndoSnapshot> TakeSnapshots(AssetDb& db, const std::vector<int64_t>& ids) {
    std::vector<EditorApp::UndoSnapshot> group;
    for (int64_t id : ids) {
        EditorApp::UndoSnapshot snap;
        if (!db.GetAssetById(id, snap.asset)) continue;
        snap.chain = db.GetChain(id);
        snap.rtpc = db.GetRtpc(id);
        group.push_back(std::move(snap));
    }
    return group;
}

// Writes the editable fields back. Path, category, description, file facts,
// loudness, size and peaks are not edits and stay as they are.
void Restore(AssetDb& db, const EditorApp::UndoSnapshot& snap) {
    const Asset& a = snap.asset;
    db.RenameAsset(a.id, a.name);
    db.SetAssetFlags(a.id, a.looping, a.streaming, a.compressed);
    db.SetAssetBus(a.id, a.bus);
    db.SetAssetPriority(a.id, a.priority);
    db.SetAssetLoopStart(a.id, a.loopStartMs);
    db.SetAssetState(a.id, a.stateGroup, a.stateValue);
    db.SetAssetVariation(a.id, a.variation);
    db.SetAssetLibrary(a.id, a.library);
    db.SetChain(a.id, snap.chain);
    db.SetRtpc(a.id, snap.rtpc);
}

} // namespace

void EditorApp::PushUndo(const std::vector<int64_t>& ids) {
    std::vector<UndoSnapshot> group = TakeSnapshots(db, ids);
    if (group.empty()) return;
    undoStack.push_back(std::move(group));
    if (undoStack.size() > kUndoLimit) undoStack.erase(undoStack.begin());
    redoStack.clear();
}

void EditorApp::ApplyUndoRedo(bool redo) {
    auto& from = redo ? redoStack : undoStack;
    auto& to = redo ? undoStack : redoStack;
    if (from.empty()) {
        status = i18n.T(redo ? "REDO_EMPTY" : "UNDO_EMPTY");
        return;
    }
    std::vector<UndoSnapshot> group = std::move(from.back());
    from.pop_back();

    // The state being replaced becomes the step back; assets deleted since
    // the edit cannot be brought back, so they make the step one-way.
    std::vector<int64_t> ids;
    for (const UndoSnapshot& snap : group) ids.push_back(snap.asset.id);
    std::vector<UndoSnapshot> inverse = TakeSnapshots(db, ids);
    if (!inverse.empty()) to.push_back(std::move(inverse));

    for (const UndoSnapshot& snap : group) Restore(db, snap);

    RunSearch();
    if (!group.empty()) {
        const int64_t first = group.front().asset.id;
        for (size_t i = 0; i < results.size(); ++i) {
            if (results[i].id == first) {
                SelectAsset(static_cast<int>(i));
                scrollToSelected = true;
                break;
            }
        }
    }
    status = i18n.T(redo ? "REDO_DONE" : "UNDO_DONE");
}

} // namespace sqed
