// Library operations of the editor: import, drop, search, sort, duplicate
// flags and selection. Drawing lives in the panel files.
#include "editor/editor_app.h"

#include "library/audio_import.h"
#include "library/import_batch.h"

#include <algorithm>
#include <chrono>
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
    if (!results.Search(db, searchBuf, static_cast<AssetFilter>(filter), searchMs))
        results = db.Search(searchBuf, static_cast<AssetFilter>(filter), searchMs);
    selected = -1;
    multiSelection.clear();
    peaksValid = false;

    // The names of all project assets: the index counts them as rows
    // change, and only the names that came or went since are applied.
    db.SyncProjectNames(projectNamesVersion, projectNames);
    RefreshBackupNames();

    // The flags are counted in search order (equal names are neighbours
    // there) and move with the rows when they are sorted. Search lists rows
    // in name order (byte order) already; a stable sort by name, ascending,
    // would leave every row where it is.
    RefreshDuplicateFlags();
    const bool inNameOrder = sortColumn == 0 && sortAscending;
    if (!inNameOrder) SortResults();
}

void EditorApp::RefreshBackupNames() {
    std::error_code ec;
    const fs::path originals = fs::absolute("sq_originals", ec);
    if (ec) {
        backupNames.clear();
        backupsStamp = 0;
        return;
    }
    // The folder is listed again only when its modification time moved. A
    // time still this close to now may yet be shared by a later change
    // (file systems keep it coarsely), so such a listing is not trusted.
    std::error_code timeError;
    const fs::file_time_type modified = fs::last_write_time(originals, timeError);
    const int64_t stamp = timeError ? 0 : static_cast<int64_t>(modified.time_since_epoch().count());
    if (stamp != 0 && stamp == backupsStamp && originals.native() == backupsFolder) return;

    backupNames.clear();
    for (fs::directory_iterator it(originals, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".wav") backupNames.insert(p.stem().string());
    }
    const bool settled = !timeError && fs::file_time_type::clock::now() - modified > std::chrono::seconds(2);
    backupsStamp = settled ? stamp : 0;
    backupsFolder = originals.native();
}

void EditorApp::SortResults() {
    const size_t n = results.size();
    if (sortColumn < 0 || n == 0) return;
    // Keys read in place (no string copies), then one stable sort of the
    // positions by them; the duplicate flags follow their rows.
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    auto sortBy = [&](const auto& keys) {
        if (sortAscending) {
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        } else {
            std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[b] < keys[a]; });
        }
    };
    auto textKeys = [&](std::string_view (ResultList::*key)(size_t) const) {
        std::vector<std::string_view> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = (results.*key)(i);
        sortBy(keys);
    };
    switch (sortColumn) {
    case 0: textKeys(&ResultList::NameAt); break;
    case 1: textKeys(&ResultList::CategoryAt); break;
    case 2: {
        std::vector<double> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = results.DurationAt(i);
        sortBy(keys);
        break;
    }
    case 3:
    case 4: {
        std::vector<uint32_t> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = static_cast<uint32_t>(sortColumn == 3 ? results.SampleRateAt(i) : results.ChannelsAt(i));
        sortBy(keys);
        break;
    }
    case 5: textKeys(&ResultList::PathAt); break;
    default: return;
    }
    results.Permute(order);
    if (dupFlags.size() == n) {
        std::vector<bool> flags(n);
        for (size_t k = 0; k < n; ++k) flags[k] = dupFlags[order[k]];
        dupFlags.swap(flags);
    }
}

void EditorApp::RefreshDuplicateFlags() {
    // Names compared as bytes, counted over the shown project rows only.
    const size_t n = results.size();
    if (results.MarkDuplicateNames(dupFlags)) return;
    dupFlags.assign(n, false);
    std::unordered_map<std::string_view, int> counts;
    counts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (!results.LibraryAt(i)) ++counts[results.NameAt(i)];
    }
    for (size_t i = 0; i < n; ++i) dupFlags[i] = !results.LibraryAt(i) && counts.find(results.NameAt(i))->second > 1;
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
