// The editor's side of searching 100,000 assets: one keystroke in the search
// field (all of RunSearch: results, project names, backups listing, sort,
// duplicate flags; target <= 2 ms for every keystroke, clearing the field
// included, and the same right after a rename or an import) and one frame of
// the editor with every row listed and a selection made (EditorApp::Frame in
// an ImGui context with a built font atlas and no renderer; target <= 2 ms of
// CPU). With --million (or SQ_BENCH_MILLION=1) the same at 1,000,000 assets,
// where a keystroke's target is 16 ms (one frame). Run pinned:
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

void RunSize(int assets, bool targets, double keyTarget) {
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

    std::printf("  one keystroke, all of RunSearch (filter all, median of 5)%s:\n",
                targets ? (keyTarget <= 2.0 ? ", target <= 2 ms" : ", target <= 16 ms") : "");
    const std::string typed = "sword snow";
    for (size_t n = 0; n <= typed.size(); ++n) {
        const std::string q = typed.substr(0, n);
        std::snprintf(app->library.searchBuf, sizeof app->library.searchBuf, "%s", q.c_str());
        TimeMedian(5, [&] { app->RunSearch(); }, wall, cpu);
        std::printf("    %-12s %7zu rows %8.2f ms (cpu %6.2f)%s\n", ("'" + q + "'").c_str(),
                    app->library.results.size(), wall, cpu, Verdict(targets, cpu, keyTarget));
    }
    app->library.filter = static_cast<int>(sqed::AssetFilter::Project);
    app->library.searchBuf[0] = '\0';
    TimeMedian(5, [&] { app->RunSearch(); }, wall, cpu);
    std::printf("    %-12s %7zu rows %8.2f ms (cpu %6.2f)%s  (project listing)\n", "''", app->library.results.size(),
                wall, cpu, Verdict(targets, cpu, keyTarget));

    // A keystroke right after an edit: each round writes, then one search
    // ("s", most rows listed) is timed.
    app->library.filter = static_cast<int>(sqed::AssetFilter::All);
    std::snprintf(app->library.searchBuf, sizeof app->library.searchBuf, "s");
    app->RunSearch();
    const int64_t renamed = app->library.results.IdAt(app->library.results.size() / 3);
    const std::string oldName(app->library.results.NameAt(app->library.results.size() / 3));
    std::vector<double> walls, cpus;
    for (int round = 0; round < 5; ++round) {
        app->db.RenameAsset(renamed, "sfx_renamed_" + std::to_string(round));
        TimeMedian(1, [&] { app->RunSearch(); }, wall, cpu);
        walls.push_back(wall);
        cpus.push_back(cpu);
    }
    app->db.RenameAsset(renamed, oldName);
    std::printf("    's' right after a rename   %7zu rows %8.2f ms (cpu %6.2f)%s\n", app->library.results.size(),
                sqbench::Median(walls), sqbench::Median(cpus), Verdict(targets, sqbench::Median(cpus), keyTarget));
    walls.clear();
    cpus.clear();
    std::vector<int64_t> imported;
    for (int round = 0; round < 5; ++round) {
        std::string error;
        double ms = 0;
        const std::string file =
            "/Users/me/Library/Mobile Documents/bench/sfx_imported_" + std::to_string(round) + ".wav";
        app->db.ImportFile(file, "bench", sqed::ImportMode::NameOnly, error, ms);
        TimeMedian(1, [&] { app->RunSearch(); }, wall, cpu);
        walls.push_back(wall);
        cpus.push_back(cpu);
    }
    std::printf("    's' right after an import  %7zu rows %8.2f ms (cpu %6.2f)%s\n", app->library.results.size(),
                sqbench::Median(walls), sqbench::Median(cpus), Verdict(targets, sqbench::Median(cpus), keyTarget));
    double ms = 0;
    for (const sqed::Asset& a : app->db.Search("sfx_imported_", sqed::AssetFilter::All, ms)) app->db.DeleteAsset(a.id);

    // Every row listed, one selected in the middle of the list.
    app->library.filter = static_cast<int>(sqed::AssetFilter::All);
    app->RunSearch();
    for (int i = 0; i < 3; ++i) gui.Frame();
    app->SelectAsset(static_cast<int>(app->library.results.size() / 2));
    app->library.scrollToSelected = true;
    for (int i = 0; i < 3; ++i) gui.Frame();
    TimeMedian(60, [&] { gui.Frame(); }, wall, cpu);
    const ImDrawData* drawn = ImGui::GetDrawData();
    std::printf("  one frame, %zu rows listed, row %d selected (%d vertices drawn): %.3f ms (cpu %.3f)%s\n",
                app->library.results.size(), app->library.selected, drawn ? drawn->TotalVtxCount : 0, wall, cpu,
                Verdict(targets, cpu, 2.0));
    app->Shutdown();
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // no device needed, nothing heard
    bool million = std::getenv("SQ_BENCH_MILLION") && std::strcmp(std::getenv("SQ_BENCH_MILLION"), "1") == 0;
    for (int i = 1; i < argc; ++i) million = million || std::strcmp(argv[i], "--million") == 0;
    RunSize(100000, true, 2.0);
    if (million) RunSize(1000000, true, 16.0);
    return 0;
}
