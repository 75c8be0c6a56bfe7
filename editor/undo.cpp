// Undo and redo of asset edits, as stacks of whole-asset snapshots.
//
// A snapshot is read from the database, never from the editor's copy of the
// row: a widget may already have changed the copy when the edit is stored,
// and the snapshot must hold the state before it.
#include "editor/editor_app.h"

namespace sqed {

namespace {

constexpr size_t kUndoLimit = 64;

using Kind = EditorApp::UndoSnapshot::Kind;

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

// For steps that remove rows: the whole row of each id that has one, and
// an Absent mark for each id that has none.
std::vector<EditorApp::UndoSnapshot> TakeRowImages(AssetDb& db, const std::vector<int64_t>& ids) {
    std::vector<EditorApp::UndoSnapshot> group;
    for (int64_t id : ids) {
        EditorApp::UndoSnapshot snap;
        if (db.GetAssetById(id, snap.asset) && db.ReadRowImage(id, snap.image)) {
            snap.kind = Kind::Existed;
            snap.chain = db.GetChain(id);
            snap.rtpc = db.GetRtpc(id);
        } else {
            snap = EditorApp::UndoSnapshot();
            snap.asset.id = id;
            snap.kind = Kind::Absent;
        }
        group.push_back(std::move(snap));
    }
    return group;
}

// Writes the editable fields back. Path, category, description, file facts,
// loudness, size and peaks are not edits and stay as they are.
void Restore(AssetDb& db, const EditorApp::UndoSnapshot& snap) {
    const Asset& a = snap.asset;
    if (snap.kind == Kind::Absent) {
        db.DeleteAsset(a.id);
        return;
    }
    Asset now;
    if (snap.kind == Kind::Existed && !db.GetAssetById(a.id, now)) {
        db.InsertRowImage(snap.image);  // fails only when its path was imported again meanwhile
        return;
    }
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

void EditorApp::PushRemovalUndo(const std::vector<int64_t>& ids) {
    std::vector<UndoSnapshot> group = TakeRowImages(db, ids);
    // Nothing to bring back when none of the rows exists.
    bool any = false;
    for (const UndoSnapshot& snap : group) any |= snap.kind == UndoSnapshot::Kind::Existed;
    if (!any) return;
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
    // A removal step's inverse records whole rows (or their absence), so
    // undo and redo can put back and take away again.
    std::vector<int64_t> ids;
    bool removal = false;
    for (const UndoSnapshot& snap : group) {
        ids.push_back(snap.asset.id);
        removal |= snap.kind != UndoSnapshot::Kind::Edit;
    }
    std::vector<UndoSnapshot> inverse = removal ? TakeRowImages(db, ids) : TakeSnapshots(db, ids);
    if (!inverse.empty()) to.push_back(std::move(inverse));

    // One transaction: a removal of many rows comes back in one commit.
    const bool began = db.BeginWrites();
    for (const UndoSnapshot& snap : group) Restore(db, snap);
    db.EndWrites(began);

    RunSearch();
    if (!group.empty() && SelectAssetById(group.front().asset.id)) library.scrollToSelected = true;
    ReportSuccess(i18n.T(redo ? "REDO_DONE" : "UNDO_DONE"));
}

} // namespace sqed
