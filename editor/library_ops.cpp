// Library operations of the editor: import, drop, search, sort, duplicate
// flags and selection. Drawing lives in the panel files.
#include "editor/editor_app.h"

#include "library/audio_import.h"
#include "library/import_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace sqed {

namespace {

// How many failed files an import's status line names.
constexpr size_t kNamedFailures = 3;

// "n of m imported, k failed: <first reasons>".
std::string ImportFailureText(const I18n& i18n, const ImportBatchResult& batch, size_t total) {
    std::string reasons;
    for (size_t i = 0; i < batch.failures.size() && i < kNamedFailures; ++i) {
        if (i > 0) reasons += "; ";
        reasons += batch.failures[i].reason;
    }
    if (batch.failures.size() > kNamedFailures) reasons += "; ...";
    if (batch.failures.empty()) reasons = batch.lastError;
    const char* format = i18n.T("IMPORT_FAILED_FMT");
    const int n = std::snprintf(nullptr, 0, format, batch.imported, static_cast<int>(total), batch.failed,
                                reasons.c_str());
    if (n <= 0) return reasons;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, batch.imported, static_cast<int>(total), batch.failed,
                  reasons.c_str());
    text.resize(static_cast<size_t>(n));
    return text;
}

} // namespace

void EditorApp::ImportPath(const std::string& path, bool asLibrary) {
    library.lastImportFailures.clear();
    std::vector<std::string> files;
    std::string note;
    CollectAudioFiles(path, asLibrary, files, note);
    if (files.empty()) {
        status = note.empty() ? "no audio files found at: " + path : note;
        return;
    }
    const int64_t keep = library.SelectedAssetId();

    // Transactions of a few hundred rows (ImportFiles): a failing file
    // writes nothing and the others still commit.
    const ImportBatchResult batch = ImportFiles(db, files, library.categoryBuf, asLibrary);
    library.importTotalMs = batch.totalMs;
    library.importCount = batch.imported;
    library.lastImportFailures = batch.failures;
    // A walk that failed midway still imports what it found; its note then
    // says why the list may be incomplete.
    // One file: its reason alone says it all.
    if (batch.failed > 0 && files.size() == 1) status = batch.lastError;
    else if (batch.failed > 0) status = ImportFailureText(i18n, batch, files.size()) + (note.empty() ? "" : "; " + note);
    else status = note;

    RunSearch();
    // What was imported is shown even when the search or the filter would
    // hide it.
    std::unordered_set<std::string> failed;
    for (const ImportFailure& f : batch.failures) failed.insert(f.path);
    std::unordered_set<std::string> listed;
    for (const Asset& a : library.results) listed.insert(a.path);
    bool hidden = false;
    for (const std::string& file : files) hidden |= failed.count(file) == 0 && listed.count(file) == 0;
    if (hidden && batch.imported > 0) {
        library.searchBuf[0] = '\0';
        const AssetFilter shown = static_cast<AssetFilter>(library.filter);
        if ((shown == AssetFilter::Project && asLibrary) || (shown == AssetFilter::Library && !asLibrary))
            library.filter = static_cast<int>(AssetFilter::All);
        RunSearch();
    }

    // The sound being edited stays selected; otherwise the first imported
    // row the list shows.
    if (keep >= 0 && SelectAssetById(keep)) return;
    std::unordered_set<std::string> imported(files.begin(), files.end());
    for (size_t i = 0; i < library.results.size(); ++i) {
        if (imported.count(library.results[i].path) != 0 && failed.count(library.results[i].path) == 0) {
            SelectAsset(static_cast<int>(i));
            library.scrollToSelected = true;
            return;
        }
    }
    if (!library.results.empty()) SelectAsset(0);
}

void EditorApp::ImportFromCommandLine(const std::string* projectPath, const std::string* libraryPath,
                                      std::FILE* err) {
    std::string earlier;
    for (int pass = 0; pass < 2; ++pass) {
        const std::string* path = pass == 0 ? projectPath : libraryPath;
        if (!path) continue;
        ImportPath(*path, pass == 1);
        for (const ImportFailure& f : library.lastImportFailures) std::fprintf(err, "%s\n", f.reason.c_str());
        // The second import's status must not hide the first one's failures.
        if (!earlier.empty()) status = earlier + (status.empty() ? "" : " | " + status);
        else if (!library.lastImportFailures.empty()) earlier = status;
    }
    std::fflush(err);
}

void EditorApp::HandleDrop(const std::string& path) {
    RestoreWorkDir();
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return;
    if (fs::is_directory(st) || fs::is_regular_file(st)) ImportPath(path, true);
}

void EditorApp::RunSearch() {
    if (!library.results.Search(db, library.searchBuf, static_cast<AssetFilter>(library.filter), library.searchMs))
        library.results = db.Search(library.searchBuf, static_cast<AssetFilter>(library.filter), library.searchMs);
    library.selected = -1;
    library.multiSelection.clear();
    edit.peaksValid = false;

    // The names of all project assets: the index counts them as rows
    // change, and only the names that came or went since are applied.
    db.SyncProjectNames(library.projectNamesVersion, library.projectNames);
    RefreshBackupNames();

    // The flags are counted in search order (equal names are neighbours
    // there) and move with the rows when they are sorted. Search lists rows
    // in name order (byte order) already; a stable sort by name, ascending,
    // would leave every row where it is.
    library.RefreshDuplicateFlags();
    const bool inNameOrder = library.sortColumn == 0 && library.sortAscending;
    if (!inNameOrder) library.SortResults();
}

void EditorApp::SelectAsset(int index) {
    if (index < 0 || index >= static_cast<int>(library.results.size())) return;
    // A click on another row also leaves the field being typed in: store
    // what it holds for the row it belongs to before the row changes.
    FlushPendingEdits();
    library.selected = index;
    Asset& row = library.results[static_cast<size_t>(index)];

    std::error_code sizeError;
    const uintmax_t size = fs::file_size(row.path, sizeError);
    const bool sizeKnown = !sizeError;

    // Peaks stored for another version of the file are stale.
    const bool stale = sizeKnown && row.fileSize != 0 && row.fileSize != size;
    if (stale) {
        edit.peaksValid = false;
        status = i18n.T("STALE_REBUILT");
    } else {
        edit.peaksValid = db.LoadPeaks(row.id, edit.peaks, edit.peaksMs);
    }

    if (stale || !edit.peaksValid) {
        WaveformCache rebuilt;
        AudioFileInfo info;
        if (BuildWaveformCache(row.path.c_str(), rebuilt, info)) {
            edit.peaks = std::move(rebuilt);
            db.UpdatePeaks(row.id, edit.peaks);
            const uint64_t stored = static_cast<uint64_t>(row.frameCount);
            const uint64_t fresh = info.frameCount;
            const uint64_t diff = stored > fresh ? stored - fresh : fresh - stored;
            const bool factsWrong = (fresh != 0 && (stored == 0 || static_cast<double>(diff) > 0.005 * static_cast<double>(fresh))) ||
                                    (fresh == 0 && stored == 0);
            if (factsWrong) {
                db.UpdateProbe(row.id, info);
                row.durationSec = info.durationSec;
                row.sampleRate = static_cast<int32_t>(info.sampleRate);
                row.channels = static_cast<int32_t>(info.channels);
                row.frameCount = static_cast<int64_t>(info.frameCount);
            }
            if (sizeKnown && size != 0 && size != row.fileSize) {
                db.UpdateFileSize(row.id, size);
                row.fileSize = size;
            }
            edit.peaksValid = true;
        } else if (row.frameCount == 0) {
            status = "not downloadable yet: " + row.path;
        }
    }

    waveView.Reset();
    edit.originalLoaded = false;
    edit.renderedValid = false;
    edit.chainDirty = false;

    if (!sqdsp::ProcessorChain::FromJsonString(db.GetChain(row.id), edit.chain)) {
        edit.chain.Clear();
        status = "warning: stored chain for '" + row.name + "' was invalid, cleared";
    }
    if (!edit.chain.Empty()) ApplyChain();
    LoadRtpcUi(row.id);
}

} // namespace sqed
