// sqed::EditorApp — the single object behind the interactive editor.
//
// Where things are:
//   shared by every panel   db, player, profiler (the receiver), i18n, the
//                           status line and the undo stacks: members of the app
//   one panel's state       a struct in a header of its own, one member here:
//     preview        PreviewState        editor/preview_state.h
//     layout         LayoutState         editor/layout_state.h (sizes: kLayoutSizes)
//     waveView       WaveformViewState   editor/waveform_view_state.h
//     profilerPanel  ProfilerPanelState  editor/profiler_panel_state.h
//     gameProject    GameProjectState    editor/game_project_state.h
//     sketchPopup    SketchState         editor/sketch_state.h
//     library        LibraryState        editor/library_state.h
//     edit           EditState           editor/edit_state.h (the selected
//                                        sound's chain, curves and properties)
//   draw code               editor/*_panel.cpp, *_popup.cpp, status_bar.cpp
//   work without GUI        editor/*_ops.cpp and the other files that draw nothing
//   where each panel sits   EditorApp::Frame (editor_frame.cpp)
//   the frame loop          app/frame_loop.cpp: the entry and the tests run it
//
// Adding a panel "foo":
//   1. editor/foo_state.h: struct FooState with the panel's fields and the
//      small methods that need neither the database nor the GUI; add a
//      `FooState foo;` member below, beside the other panel states.
//   2. editor/foo_panel.cpp: EditorApp::DrawFoo(), declared under "Panels";
//      work that needs no GUI goes to editor/foo_ops.cpp.
//   3. Call DrawFoo from EditorApp::Frame in the child window it belongs in;
//      a size the user drags is a kLayoutSizes row and a Splitter call.
//   4. Tests: tests/editor/foo_panel_test.cpp, added to editor_tests in
//      tests/editor/CMakeLists.txt; draw it with GuiDriver, or drive the
//      whole window with EditorHarness.
//
// [SECTION] members: declared in order, destroyed in reverse (the database
//           closes after every panel member, the working-folder string last)
// [SECTION] lifecycle: Init, Shutdown, RestoreWorkDir   (editor_app.cpp)
// [SECTION] frame: Frame and the main window layout      (editor_frame.cpp)
// [SECTION] library: import, search, sort, selection     (library_ops.cpp)
//
//   main() -> EditorApp::Init -> { Frame per frame, HandleDrop per dropped path }
//          -> Shutdown -> destructor
//
// Main thread only. The preview player and the profiler receiver have
// threads of their own and are reached only through their public operations.
#pragma once

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"
#include "editor/edit_state.h"
#include "editor/game_project_state.h"
#include "editor/i18n.h"
#include "editor/layout_state.h"
#include "editor/library_state.h"
#include "editor/preview_state.h"
#include "editor/profiler_client.h"
#include "editor/profiler_panel_state.h"
#include "editor/sketch_state.h"
#include "editor/waveform_view_state.h"
#include "library/asset.h"
#include "library/asset_db.h"
#include "library/import_batch.h"
#include "library/preview_player.h"
#include "library/waveform_cache.h"
#include "sketch/instrument_rack.h"
#include "project/game_project_scan.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sqed {

class EditorApp {
public:
    // The curve types live with the edit state; these names keep the
    // callers that spell them EditorApp::... working.
    using CurveTarget = sqed::CurveTarget;
    using RtpcUiBinding = sqed::RtpcUiBinding;

    // The saved state of one asset for undo.
    struct UndoSnapshot {
        Asset asset;
        std::string chain;
        std::string rtpc;
        // Steps that remove rows: Existed keeps the whole stored row (image),
        // which restoring puts back with its id; Absent restores by deleting
        // the row again. Edit snapshots restore the editable fields only.
        enum class Kind { Edit, Existed, Absent };
        Kind kind = Kind::Edit;
        AssetDb::RowImage image;
    };

    EditorApp();
    ~EditorApp();
    EditorApp(const EditorApp&) = delete;
    EditorApp& operator=(const EditorApp&) = delete;

    // Start-up. False only when the database cannot be opened; nothing else
    // is loaded then.
    bool Init(const char* dbPath, const std::string& langDir);
    // One frame of the interface, between ImGui::NewFrame and ImGui::Render.
    void Frame();
    // One dropped path: an existing file or folder goes into the library.
    void HandleDrop(const std::string& path);
    // Imports a file or folder as project (Full) or library assets. Failures
    // go to the status line ("n of m imported, k failed: ...") and stay in
    // library.lastImportFailures; what was imported is shown even when the search
    // would hide it, and the selected sound stays selected.
    void ImportPath(const std::string& path, bool asLibrary);
    // The --import and --import-lib paths given at start-up (null when not
    // given): each file that could not be imported is one line on `err`, and
    // the status line keeps the first import's failures.
    void ImportFromCommandLine(const std::string* projectPath, const std::string* libraryPath, std::FILE* err);
    // Makes workDir current again when something changed the directory.
    void RestoreWorkDir();
    // End of the interactive run; releases the player and the database.
    void Shutdown();

    // Library operations.
    void RunSearch();
    void SelectAsset(int index);
    // Renames the selected rows to library.groupNameBuf + "__v" + n (in name order)
    // as one undo step and moves them into the project; false (with the
    // status set) when more than eight rows are selected.
    bool GroupSelectionAsVariations();
    // Row context menu (asset_row_ops.cpp): decode the file again and fix
    // stored facts that are wrong; remove the clicked row, or the whole
    // selection when the clicked row is part of it.
    void ReverifyAsset(int index);
    void RemoveAssets(int clickedRow);
    // Deletes the rows as one undo step (undo puts them back exactly; the
    // files are never touched). Returns the rows deleted.
    int RemoveAssetIds(const std::vector<int64_t>& ids);
    // The chain panel's Delete: one row, one undo step, a status line.
    void DeleteShownAsset(int64_t id);
    // Selects the row holding asset `id`; false (selection left as it is)
    // when the list does not show it.
    bool SelectAssetById(int64_t id);
    // A bank takes a variation group's settings from its lowest-numbered
    // project member. For any other member of a group of two or more, that
    // row goes to `head` (true); false for the head and for other sounds.
    bool FindVariationHead(const Asset& member, Asset& head);
    // Selects `head`, first showing its group when the search hides it.
    void SelectVariationHead(const Asset& head);

    // Panels (each in its own file).
    void DrawImportRow();                 // library_panel.cpp
    void DrawSearchRow();                 // library_panel.cpp
    void DrawAssetTable(float height);    // asset_table_panel.cpp
    void DrawChainPanel();                // chain_panel.cpp
    void DrawProperties();                // properties_panel.cpp
    void DrawRtpcBindings();              // properties_panel.cpp
    // Another member of a variation group: the group's settings, read-only,
    // and the way to the row that holds them (variation_member_panel.cpp).
    void DrawVariationMember(const Asset& member, const Asset& head);
    // Measures the loudness line's values for `a` once it is selected.
    void MeasureShownLevels(const Asset& a);  // properties_panel.cpp
    void DrawDuckPopup();                 // duck_popup.cpp
    void DrawWaveform();                  // waveform_panel.cpp
    void DrawWaveformView();              // waveform_panel.cpp: the drawn view under the controls
    void DrawProfilerPanel();             // profiler_panel.cpp
    void DrawGameProjectModeButtons();    // game_project_panel.cpp
    void DrawGameProjectContent();        // game_project_panel.cpp
    void DrawRequestTooltip(const GameRequest& request);  // game_project_panel.cpp
    void DrawRequestTable();              // game_project_panel.cpp
    void DrawGameProjectSide();           // game_project_panel.cpp
    void DrawSketchBatchButtons();        // game_project_panel.cpp
    bool DrawSketchButton();              // game_project_panel.cpp
    void OpenRequestSketch(const GameRequest& request);  // game_project_panel.cpp
    void HandleRequestKeys();             // game_project_panel.cpp
    // The request's state in the table (a language key) and the number of
    // requests whose state is a change not yet built (game_project_panel.cpp).
    const char* RequestStatusKey(const GameRequest& request) const;
    int UnbuiltChangeCount() const;
    void DrawSketchPopup();               // sketch_popup.cpp
    void DrawStatusBar();                 // status_bar.cpp
    // The status line (status_bar.cpp): a success is drawn plainly, a
    // failure in the warning colour. Text put into `status` directly counts
    // as a failure, so nothing that went wrong can look like a success.
    void ReportSuccess(const std::string& text);
    void ReportFailure(const std::string& text);
    bool StatusIsFailure() const { return status != statusSuccess; }

    // Status-bar actions on the shown list (bank_ops.cpp). BuildSqbTo is
    // also how the game-project panel rebuilds a game's bank.
    bool BuildSqb();
    bool BuildSqbTo(const std::string& outPath, const std::vector<Asset>& assets);
    void ExportBankDescription();
    void WriteKit();
    static void OpenFeedback();

    // Per-frame housekeeping.
    void PollWatchFolder();               // watch_folder.cpp
    // Frame pacing (frame_pacing.cpp): Frame notes the input it sees; the
    // entry's loop waits up to WantsFrameWithin() seconds for events before
    // drawing again (0: draw now).
    void NoteInput();
    double WantsFrameWithin();
    // Expands or collapses the profiler panel and stores the choice.
    void SetProfilerOpen(bool open);
    // Records the watched folder's files as already seen (watch_folder.cpp).
    void TakeWatchBaseline();

    // Chain of the selected asset (chain_ops.cpp).
    void EnsureOriginalLoaded();
    void ApplyChain();
    void CommitChain();
    // Appends (or replaces at the chain's end) the gain that brings the
    // selected project sounds to the loudness target without their true
    // peak passing the ceiling; several rows are one undo step.
    void NormalizeSelected(float targetLufs, float ceilingDbtp);
    // The selected asset is shown and played from its rendered chain.
    bool SelectedProcessed() const;
    // Length in seconds of what the waveform shows (rendered or stored).
    double ShownLengthSec() const;
    // Moves the playhead (and the playing preview) to fraction p of the sound.
    void SetPlayPosition(float p);
    // Commits property, curve and chain edits still held in memory, so that a
    // change of selection does not drop them.
    void FlushPendingEdits();
    // Stores the bus, priority, loop start and state typed into the selected
    // row (one undo step) when edit.propsPendingId names it.
    void StorePendingProperties();

    // Parameter curves of the selected asset (rtpc_ops.cpp).
    void LoadRtpcUi(int64_t assetId);
    void SaveRtpcUi();

    // Undo (undo.cpp): snapshot the given assets before an edit is stored;
    // undo (false) or redo (true) the most recent group.
    void PushUndo(const std::vector<int64_t>& ids);
    // Snapshots whole rows before they are deleted (one group).
    void PushRemovalUndo(const std::vector<int64_t>& ids);
    void ApplyUndoRedo(bool redo);

    // The layout settings, read from the open database at start-up.
    void ReadLayoutSettings();

    // Game project: scan and request workflow (game_project_ops.cpp).
    // Scans the folder stored under "game_project" into gameProject.scan (start-up).
    void ScanStoredGameProject();
    // Scans `folder` into gameProject.scan; a success stores it as "game_project".
    bool ScanGameProjectFolder(const std::string& folder);
    bool AssignSelectedToRequest(const GameRequest& request);
    bool AssignFileToRequest(const GameRequest& request, const std::string& file);
    bool RestoreOriginal(const GameRequest& request);
    void UnassignRequest(const GameRequest& request);
    void BackupOriginal(const GameRequest& request);
    int RemoveAssignment(const std::string& name, const std::string& keepPath);
    void SaveGpRemoved();
    void SaveGpChanged();
    // The members of the variation group the request names in its bank
    // ("step" -> "step__v0", ...), in member order; empty for anything else.
    std::vector<std::string> BankGroupMembers(const GameRequest& request) const;
    // Restore of a group: `backup` is the group's backup, listing the members.
    bool RestoreOriginalGroup(const GameRequest& request, const std::string& backup);
    void AdoptBankEvents(const GameBank& bank);
    void ApplyBankRtpc(const GameBank& bank, uint32_t ownerId, int64_t assetId);
    void PlayBankEvent(const GameBank& bank, const GameBankEvent& event);
    std::string NormalSiblingDesc(const std::string& name) const;
    std::string GameProjectLabel() const;
    // Installs a copy of `source` as the request's sound (see the ops file);
    // the new asset's id, or 0 with `error` set and the old sound kept.
    int64_t InstallRequestSound(const GameRequest& request, const std::string& source,
                                const std::string& extension, std::string& error);
    // Sets the request's loop and stream flags on the installed asset.
    void ApplyRequestFlags(int64_t id, const GameRequest& request);
    // Events of `bank` with audio and a name that the library lacks.
    int MissingBankEvents(const GameBank& bank) const;
    // Adopts the missing events, then builds every project asset into the
    // bank's own file. True when the bank was written.
    bool RebuildGameBank(const GameBank& bank);
    // After a rebuild: scans again and forgets removals that reached the
    // game's banks. False when the scan fails.
    bool RescanAfterRebuild();
    // Work folders of the request workflow (sq_originals, sq_assigned,
    // sq_bank_import): written beside the database; those of the folder the
    // editor was started from are still read, so no earlier backup is lost.
    std::string GpWorkBase() const;
    std::string GpStartBase() const;
    // The request's original-sound backup (.wav), or empty.
    std::string FindOriginalBackup(const std::string& name) const;
    // gameProject.backupNames from the backup folders and the scanned requests, listed
    // again only when a folder changed or `force` (a new scan).
    void RefreshBackupNames(bool force = false);

    // Music sketches (sketch_ops.cpp; the popup in sketch_popup.cpp).
    void OpenSketchPopup(const GameRequest& request);
    bool EnsureSketchRendered();
    void EnsureAuRack();
    void SaveAuSlot(int slot);
    bool AssignSketchToRequest();
    std::string SketchDir();
    void BatchExportSketches();
    void BatchAssignSketches();
    void DrawSketchInstrumentWindow(int slot);  // sketch_popup.cpp
    // The popup's MIDI export into SketchDir; false (status says why) when
    // the file could not be written.
    bool ExportSketchMidi();
    // Takes as the designer counts them: 1 is the planned sketch; a step
    // back below it does nothing.
    uint32_t SketchTake() const;
    void StepSketchTake(int step);
    // Exported sketch audio as 32-bit float ("sketch_float" = "1") instead
    // of 16-bit.
    bool SketchFloat();

    // ---- [SECTION] members ----
    std::string workDir;
    AssetDb db;
    PreviewPlayer player;
    ProfilerClient profiler;
    I18n i18n;
    std::string templatesDir;
    bool audioOk = false;

    LibraryState library;  // the search, the shown rows and the selection

    EditState edit;  // the selected sound's peaks, chain, curves and pending properties

    PreviewState preview;  // what the player plays, and its playhead
    LayoutState layout;    // where the regions sit and their dragged sizes
    WaveformViewState waveView;  // the waveform's zoom, scroll and selection

    // Frame pacing: GUI time of the last input, and what it is compared with.
    double lastInputTime = 0.0;
    float lastMouse[2] = {-1.0f, -1.0f};
    float lastDisplay[2] = {0.0f, 0.0f};

    std::string watchFolder;
    std::map<std::string, int64_t> watchSeen;
    double nextWatchPoll = 0.0;

    ProfilerPanelState profilerPanel;
    // The profiler's UDP port is "profiler_port" (9990 unless set).
    void DrawProfilerPortSetting(unsigned short port);  // profiler_panel.cpp
    // Listens on `port` from now on and stores it; false when out of range.
    bool SetProfilerPort(int port);

    std::string status;
    std::string statusSuccess;  // the text last reported as a success

    std::vector<std::vector<UndoSnapshot>> undoStack;
    std::vector<std::vector<UndoSnapshot>> redoStack;

    GameProjectState gameProject;

    SketchState sketchPopup;  // the music sketch being edited, and the instrument rack
};

} // namespace sqed
