// EditorApp lifecycle: construction, Init, RestoreWorkDir, Shutdown.
#include "editor/editor_app.h"

#include "editor/editor_settings.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace sqed {

EditorApp::EditorApp() = default;

// Members go in reverse declaration order: the panels' state first, the
// database after them, the working-folder string last.
EditorApp::~EditorApp() = default;

bool EditorApp::Init(const char* dbPath, const std::string& langDir) {
    std::error_code ec;
    workDir = fs::current_path(ec).string();

    // Another process (an import, a build) may hold the database's lock; the
    // wait is said on standard error, since the window is not drawn meanwhile.
    db.SetLockWaitNotice(
        [](void*, double waitedMs) {
            std::fprintf(stderr, "waiting for the asset database: another process holds its lock (%.0f s)\n",
                         waitedMs / 1000.0);
        },
        nullptr);
    if (!db.Open(dbPath)) return false;
    // The request workflow keeps its work folders beside the database.
    const fs::path dbFolder = fs::absolute(fs::path(dbPath), ec).parent_path();
    gameProject.dataDir = ec ? std::string() : dbFolder.string();

    templatesDir = (fs::path(langDir).parent_path() / "templates").string();

    i18n.LoadDir(langDir);
    i18n.SetLanguage(db.GetSetting("language", "en"));

    audioOk = player.Init();

    // A port already taken (a second editor) leaves the profiler without
    // data; its panel says so and offers another port.
    const int storedPort = SettingToInt(db.GetSetting("profiler_port", "9990"), 0, 65536);
    profiler.Start(static_cast<unsigned short>(storedPort >= 1 && storedPort <= 65535 ? storedPort : 9990));

    RunSearch();
    if (!library.results.empty()) SelectAsset(0);

    // Files already in the watched folder are never imported by the watcher;
    // only files that appear or change from now on are.
    watchFolder = db.GetSetting("watch_folder", "");
    if (!watchFolder.empty()) TakeWatchBaseline();

    ScanStoredGameProject();

    ReadLayoutSettings();
    return true;
}

void EditorApp::ReadLayoutSettings() {
    gameProject.removed = SettingToNameSet(db.GetSetting("gp_removed", "[]"));
    gameProject.changed = SettingToNameSet(db.GetSetting("gp_changed", "[]"));
    layout.gpMode = static_cast<GpMode>(SettingToInt(db.GetSetting("gp_mode", "0"), 0, 2));
    gameProject.side = SettingToFlag(db.GetSetting("gp_side", "1"));
    layout.profilerOpen = SettingToFlag(db.GetSetting("profiler_open", "0"));
    for (size_t i = 0; i < static_cast<size_t>(LayoutSize::Count); ++i) {
        const LayoutSize size = static_cast<LayoutSize>(i);
        const LayoutSizeSpec& spec = SpecOf(size);
        layout.Size(size) = SettingToSize(db.GetSetting(spec.key, SizeToSetting(spec.fallback)), spec.lo, spec.hi);
    }
    // An empty game-project section would only take room from the library.
    layout.gpSectionOpen = gameProject.path[0] != '\0';
}

void EditorApp::RestoreWorkDir() {
    if (workDir.empty()) return;
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (!ec && current == fs::path(workDir)) return;
    fs::current_path(workDir, ec);
}

void EditorApp::Shutdown() {
    profiler.Stop();
    player.Shutdown();
    sketchPopup.rack.Shutdown();
    db.Close();
}

} // namespace sqed
