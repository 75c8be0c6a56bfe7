// Actions of an asset row's context menu: decode the file again to check the
// stored facts, and remove rows from the database (the files stay on disk;
// one undo step brings the rows back). Also finding a row by asset id.
#include "editor/editor_app.h"

#include "library/waveform_cache.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace sqed {

namespace {

// The stored frame count needs fixing when it is unknown, or off by more
// than 0.5 % of a count the decoder did find.
bool FrameCountWrong(uint64_t stored, uint64_t fresh) {
    if (stored == 0) return true;
    if (fresh == 0) return false;
    const uint64_t diff = stored > fresh ? stored - fresh : fresh - stored;
    return static_cast<double>(diff) > 0.005 * static_cast<double>(fresh);
}

} // namespace

void EditorApp::ReverifyAsset(int index) {
    if (index < 0 || index >= static_cast<int>(library.results.size())) return;
    const Asset row = library.results[static_cast<size_t>(index)];

    WaveformCache fresh;
    AudioFileInfo info;
    if (!BuildWaveformCache(row.path.c_str(), fresh, info)) {
        status = "cannot decode: " + row.path;
        return;
    }
    db.UpdatePeaks(row.id, fresh);
    std::error_code ec;
    const uintmax_t size = fs::file_size(row.path, ec);
    if (!ec && size != 0) db.UpdateFileSize(row.id, size);

    char text[160];
    if (FrameCountWrong(static_cast<uint64_t>(row.frameCount), info.frameCount)) {
        std::snprintf(text, sizeof text, i18n.T("VERIFY_FIXED_FMT"), row.durationSec, info.durationSec);
        db.UpdateProbe(row.id, info);
    } else {
        std::snprintf(text, sizeof text, i18n.T("VERIFY_OK_FMT"), info.durationSec);
    }
    ReportSuccess(text);

    RunSearch();
    SelectAssetById(row.id);
}

void EditorApp::RemoveAssets(int clickedRow) {
    if (clickedRow < 0 || clickedRow >= static_cast<int>(library.results.size())) return;
    // A click on a selected row removes the whole selection; on any other
    // row only that row.
    std::vector<int64_t> ids;
    if (clickedRow == library.selected || library.multiSelection.count(clickedRow) > 0) {
        for (int r : library.SelectedRows()) ids.push_back(library.results[static_cast<size_t>(r)].id);
    } else {
        ids.push_back(library.results[static_cast<size_t>(clickedRow)].id);
    }
    const int removed = RemoveAssetIds(ids);

    char text[96];
    std::snprintf(text, sizeof text, i18n.N("CTX_REMOVED_FMT", removed), static_cast<unsigned long long>(removed));
    ReportSuccess(text);
}

int EditorApp::RemoveAssetIds(const std::vector<int64_t>& given) {
    std::vector<int64_t> ids = given;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Edits still typed into the panel belong to a row that may go now.
    FlushPendingEdits();
    PushRemovalUndo(ids);
    int removed = 0;
    Asset row;
    const bool began = db.BeginWrites();
    for (int64_t id : ids) {
        if (db.GetAssetById(id, row) && db.DeleteAsset(id)) ++removed;
    }
    db.EndWrites(began);
    RunSearch();
    return removed;
}

void EditorApp::DeleteShownAsset(int64_t id) {
    const int removed = RemoveAssetIds({id});
    char text[96];
    std::snprintf(text, sizeof text, i18n.N("CTX_REMOVED_FMT", removed), static_cast<unsigned long long>(removed));
    ReportSuccess(text);
}

bool EditorApp::SelectAssetById(int64_t id) {
    for (size_t i = 0; i < library.results.size(); ++i) {
        if (library.results.IdAt(i) == id) {
            SelectAsset(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

} // namespace sqed
