// Library operations of the editor: import, drop, search, sort, duplicate
// flags and selection. Drawing lives in the panel files.
#include "editor/editor_app.h"

#include "library/audio_import.h"
#include "library/import_batch.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace sqed {

void EditorApp::ImportPath(const std::string& path, bool library) {
    std::vector<std::string> files;
    std::string note;
    CollectAudioFiles(path, library, files, note);
    if (files.empty()) {
        status = note.empty() ? "no audio files found at: " + path : note;
        return;
    }

    // One transaction for the whole batch (ImportFiles): a failing file
    // writes nothing and the others still commit.
    const ImportBatchResult batch = ImportFiles(db, files, categoryBuf, library);
    importTotalMs = batch.totalMs;
    importCount = batch.imported;
    if (batch.failed > 0) status = batch.lastError;  // the last failure wins
    // A walk that failed midway still imports what it found; its note then
    // says why the list may be incomplete.
    if (importCount > 0) status = note;
    else if (!note.empty()) status = note;

    RunSearch();
    if (!results.empty()) SelectAsset(0);
}

void EditorApp::HandleDrop(const std::string& path) {
    RestoreWorkDir();
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return;
    if (fs::is_directory(st) || fs::is_regular_file(st)) ImportPath(path, true);
}

void EditorApp::RunSearch() {
    results = db.Search(searchBuf, static_cast<AssetFilter>(filter), searchMs);
    selected = -1;
    multiSelection.clear();
    peaksValid = false;

    // The names of all project assets, from the database's search index.
    db.ProjectNames(projectNames);

    RefreshBackupNames();

    // Search lists rows in name order (byte order) already; a stable sort by
    // name, ascending, would leave every row where it is.
    const bool inNameOrder = sortColumn == 0 && sortAscending;
    if (!inNameOrder) SortResults();
    RefreshDuplicateFlags();
}

void EditorApp::SortResults() {
    if (sortColumn < 0 || results.empty()) return;
    const int column = sortColumn;
    // Strict "a before b" by the column's key.
    auto less = [column](const Asset& a, const Asset& b) {
        switch (column) {
        case 0: return a.name < b.name;
        case 1: return a.category < b.category;
        case 2: return a.durationSec < b.durationSec;
        case 3: return static_cast<uint32_t>(a.sampleRate) < static_cast<uint32_t>(b.sampleRate);
        case 4: return static_cast<uint32_t>(a.channels) < static_cast<uint32_t>(b.channels);
        case 5: return a.path < b.path;
        default: return false;
        }
    };
    if (sortAscending) {
        std::stable_sort(results.begin(), results.end(), less);
    } else {
        std::stable_sort(results.begin(), results.end(),
                         [&less](const Asset& a, const Asset& b) { return less(b, a); });
    }
}

void EditorApp::RefreshDuplicateFlags() {
    // Names compared as bytes, counted over the shown project rows only.
    std::unordered_map<std::string_view, int> counts;
    counts.reserve(results.size());
    for (const Asset& a : results) {
        if (!a.library) ++counts[a.name];
    }
    dupFlags.assign(results.size(), false);
    for (size_t i = 0; i < results.size(); ++i) {
        const Asset& a = results[i];
        dupFlags[i] = !a.library && counts.find(a.name)->second > 1;
    }
}

void EditorApp::SelectAsset(int index) {
    if (index < 0 || index >= static_cast<int>(results.size())) return;
    // A click on another row also leaves the field being typed in: store
    // what it holds for the row it belongs to before the row changes.
    FlushPendingEdits();
    selected = index;
    Asset& row = results[static_cast<size_t>(index)];

    std::error_code sizeError;
    const uintmax_t size = fs::file_size(row.path, sizeError);
    const bool sizeKnown = !sizeError;

    // Peaks stored for another version of the file are stale.
    const bool stale = sizeKnown && row.fileSize != 0 && row.fileSize != size;
    if (stale) {
        peaksValid = false;
        status = i18n.T("STALE_REBUILT");
    } else {
        peaksValid = db.LoadPeaks(row.id, peaks, peaksMs);
    }

    if (stale || !peaksValid) {
        WaveformCache rebuilt;
        AudioFileInfo info;
        if (BuildWaveformCache(row.path.c_str(), rebuilt, info)) {
            peaks = std::move(rebuilt);
            db.UpdatePeaks(row.id, peaks);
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
            peaksValid = true;
        } else if (row.frameCount == 0) {
            status = "not downloadable yet: " + row.path;
        }
    }

    zoom = 1.0f;
    scroll = 0.0f;
    selStart = -1.0f;
    selEnd = -1.0f;
    originalLoaded = false;
    renderedValid = false;
    chainDirty = false;

    if (!sqdsp::ProcessorChain::FromJsonString(db.GetChain(row.id), chain)) {
        chain.Clear();
        status = "warning: stored chain for '" + row.name + "' was invalid, cleared";
    }
    if (!chain.Empty()) ApplyChain();
    LoadRtpcUi(row.id);
}

} // namespace sqed
