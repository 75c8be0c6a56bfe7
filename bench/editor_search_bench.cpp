// The editor's side of searching 100,000 assets: one keystroke in the search
// field (all of RunSearch: results, project names, backups listing, sort,
// duplicate flags; target <= 8 ms) and one frame of the editor with every row
// listed and a selection made (EditorApp::Frame in an ImGui context with a
// built font atlas and no renderer; target <= 2 ms of CPU). With --million
// (or SQ_BENCH_MILLION=1) the same at 1,000,000 assets. Run pinned:
//   taskset -c 1 build/bin/editor_search_bench [--million]
#include "bench/asset_bench_data.h"
#include "editor/editor_app.h"
#include "tests/editor/gui_driver.h"

#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using sqbench::TimeMedian;

const char* Verdict(bool targets, double ms, double target) {
    return !targets ? "" : ms <= target ? "  met" : "  MISSED";
}

void RunSize(int assets, bool targets) {
    const std::string path = sqbench::BenchDbPath(assets);
    if (!sqbench::BuildBenchDatabase(path, assets)) return;
    std::printf("\n%d assets (%s)\n", assets, path.c_str());

    auto app = std::make_unique<sqed::EditorApp>();
    if (!app->Init(path.c_str(), std::string(SQ_SOURCE_DIR) + "/editor/lang")) {
        std::printf("EditorApp::Init failed\n");
        return;
    }
    sqtest::GuiDriver gui(*app, ImVec2(1280, 720));
    double wall = 0, cpu = 0;

    std::printf("  one keystroke, all of RunSearch (filter all)%s:\n", targets ? ", target <= 8 ms" : "");
    const std::string typed = "sword snow";
    for (size_t n = 0; n <= typed.size(); ++n) {
        const std::string q = typed.substr(0, n);
        std::snprintf(app->searchBuf, sizeof app->searchBuf, "%s", q.c_str());
        TimeMedian(7, [&] { app->RunSearch(); }, wall, cpu);
        std::printf("    %-12s %7zu rows %8.2f ms (cpu %6.2f)%s\n", ("'" + q + "'").c_str(), app->results.size(), wall,
                    cpu, Verdict(targets && n >= 3, cpu, 8.0));
    }
    app->filter = static_cast<int>(sqed::AssetFilter::Project);
    app->searchBuf[0] = '\0';
    TimeMedian(7, [&] { app->RunSearch(); }, wall, cpu);
    std::printf("    %-12s %7zu rows %8.2f ms (cpu %6.2f)  (project listing)\n", "''", app->results.size(), wall, cpu);

    // Every row listed, one selected in the middle of the list.
    app->filter = static_cast<int>(sqed::AssetFilter::All);
    app->RunSearch();
    for (int i = 0; i < 3; ++i) gui.Frame();
    app->SelectAsset(static_cast<int>(app->results.size() / 2));
    app->scrollToSelected = true;
    for (int i = 0; i < 3; ++i) gui.Frame();
    TimeMedian(60, [&] { gui.Frame(); }, wall, cpu);
    const ImDrawData* drawn = ImGui::GetDrawData();
    std::printf("  one frame, %zu rows listed, row %d selected (%d vertices drawn): %.3f ms (cpu %.3f)%s\n",
                app->results.size(), app->selected, drawn ? drawn->TotalVtxCount : 0, wall, cpu,
                Verdict(targets, cpu, 2.0));
    app->Shutdown();
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // no device needed, nothing heard
    bool million = std::getenv("SQ_BENCH_MILLION") && std::strcmp(std::getenv("SQ_BENCH_MILLION"), "1") == 0;
    for (int i = 1; i < argc; ++i) million = million || std::strcmp(argv[i], "--million") == 0;
    RunSize(100000, true);
    if (million) RunSize(1000000, false);
    return 0;
}
