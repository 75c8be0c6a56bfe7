// The watched folder: audio files that appear in it or change are imported
// into the project once they have stopped changing.
//
// watchSeen holds each file's modification time: positive when settled,
// negated while the file waits for a second look. A poll every 2 seconds
// imports a file only when two polls in a row saw the same time, so a file
// still being copied in is never imported half-written.
#include "editor/editor_app.h"

#include "library/audio_import.h"

#include <imgui.h>

#include <filesystem>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace sqed {

namespace {

constexpr double kWatchPollSeconds = 2.0;

bool ModificationTime(const std::string& file, int64_t& time) {
    std::error_code ec;
    const auto t = fs::last_write_time(file, ec);
    if (ec) return false;
    time = static_cast<int64_t>(t.time_since_epoch().count());
    return true;
}

} // namespace

void EditorApp::TakeWatchBaseline() {
    watchSeen.clear();
    std::vector<std::string> files;
    std::string note;
    CollectAudioFiles(watchFolder, false, files, note);
    for (const std::string& file : files) {
        int64_t t = 0;
        // A time that cannot be read yet counts as changed once it can.
        if (!ModificationTime(file, t)) t = std::numeric_limits<int64_t>::min();
        watchSeen[file] = t;
    }
}

void EditorApp::PollWatchFolder() {
    if (watchFolder.empty()) return;
    const double now = ImGui::GetTime();
    if (now < nextWatchPoll) return;
    nextWatchPoll = now + kWatchPollSeconds;

    std::vector<std::string> files;
    std::string note;
    CollectAudioFiles(watchFolder, false, files, note);
    int imported = 0;
    for (const std::string& file : files) {
        int64_t t = 0;
        if (!ModificationTime(file, t)) continue;
        const auto it = watchSeen.find(file);
        if (it != watchSeen.end() && it->second == t) continue;
        // The smallest time has no negation; it never equals a real -t.
        if (it != watchSeen.end() && t != std::numeric_limits<int64_t>::min() && it->second == -t) {
            std::string error;
            double ms = 0.0;
            // A failed import is settled too: it is retried when the file changes.
            if (db.ImportFile(file, library.categoryBuf, ImportMode::Full, error, ms)) ++imported;
            it->second = t;
            continue;
        }
        watchSeen[file] = t == std::numeric_limits<int64_t>::min() ? t : -t;
    }

    if (imported >= 1) {
        ReportSuccess("watch: imported " + std::to_string(imported) + " file(s) from " + watchFolder);
        const int remembered = library.selected;
        RunSearch();
        if (remembered >= 0 && remembered < static_cast<int>(library.results.size())) SelectAsset(remembered);
    }
}

} // namespace sqed
