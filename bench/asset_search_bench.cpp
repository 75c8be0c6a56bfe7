// AssetDb::Search (answered by the in-memory index) beside SearchWithSql
// (SQLite running the search statement on the same file), at 100,000 assets,
// half of them library rows. Prints, from one run:
//   - opening the database and loading the index (target <= 300 ms);
//   - the index's memory against the text its rows hold (target <= 2x);
//   - a selective query on every filter (target <= 2 ms) and the full
//     listings (project listing, 50,000 rows: target <= 10 ms);
//   - the search after each keystroke of a typed query.
// With --million (or SQ_BENCH_MILLION=1) the same again at 1,000,000 assets,
// to show the cost growing linearly (there: open and load <= 1.5 s, memory
// <= 2x; the per-query targets are the editor's, in editor_search_bench). Run pinned to one core:
//   taskset -c 1 build/bin/asset_search_bench [--million]
// Times are medians; "cpu" is the thread's CPU time, which on a shared
// machine is the search's own cost (wall time includes waiting for a core).
#include "bench/asset_bench_data.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

using sqbench::TimeMedian;

struct Case {
    const char* label;
    const char* query;
    sqed::AssetFilter filter;
    double targetMs;  // 0: shown without a target
};

const Case kCases[] = {
    {"selective 'sword_snow', project", "sword_snow", sqed::AssetFilter::Project, 2.0},
    {"selective 'sword_snow', library", "sword_snow", sqed::AssetFilter::Library, 2.0},
    {"selective 'sword_snow', all", "sword_snow", sqed::AssetFilter::All, 2.0},
    {"selective 'STEP%gravel', all", "STEP%gravel", sqed::AssetFilter::All, 2.0},
    {"selective 'ro_k' (nothing), all", "ro_k", sqed::AssetFilter::All, 2.0},
    {"empty query, project (full listing)", "", sqed::AssetFilter::Project, 10.0},
    {"empty query, library", "", sqed::AssetFilter::Library, 0.0},
    {"empty query, all", "", sqed::AssetFilter::All, 0.0},
};

const char* Verdict(double ms, double target) { return target <= 0 ? "" : ms <= target ? "met" : "MISSED"; }

void RunSize(int assets, bool withTargets, double loadTargetMs) {
    const std::string path = sqbench::BenchDbPath(assets);
    if (!sqbench::BuildBenchDatabase(path, assets)) {
        std::printf("cannot build %s\n", path.c_str());
        return;
    }
    std::printf("\n%d assets (%s)\n", assets, path.c_str());

    double wall = 0, cpu = 0;
    TimeMedian(5,
               [&] {
                   sqed::AssetDb db;
                   db.Open(path.c_str());
                   benchmark::DoNotOptimize(db.IndexStats());
               },
               wall, cpu);
    std::printf("  open + index load                     %8.1f ms (cpu %8.1f)", wall, cpu);
    std::printf("  target <= %.0f ms: %s", loadTargetMs, Verdict(cpu, loadTargetMs));
    std::printf("\n");

    sqed::AssetDb db;
    if (!db.Open(path.c_str())) return;
    std::set<std::string> projectNames;  // as the editor holds them after a search
    db.ProjectNames(projectNames);
    const sqed::AssetDb::SearchIndexStats stats = db.IndexStats();
    const double ratio = static_cast<double>(stats.memoryBytes) / static_cast<double>(stats.textBytes);
    std::printf("  index memory %.1f MB for %.1f MB of text in %zu rows: %.2f x", stats.memoryBytes / 1048576.0,
                stats.textBytes / 1048576.0, stats.rows, ratio);
    std::printf("  target <= 2 x: %s", ratio <= 2.0 ? "met" : "MISSED");
    std::printf("\n");

    std::printf("  %-38s %7s %22s %24s\n", "query", "rows", "Search (index)", "SQLite statement");
    for (const Case& c : kCases) {
        size_t rows = 0;
        double ms = 0;
        TimeMedian(15, [&] { rows = db.Search(c.query, c.filter, ms).size(); }, wall, cpu);
        double sqlWall = 0, sqlCpu = 0;
        size_t sqlRows = 0;
        TimeMedian(assets > 200000 ? 3 : 5, [&] { sqlRows = db.SearchWithSql(c.query, c.filter, ms).size(); },
                   sqlWall, sqlCpu);
        std::printf("  %-38s %7zu %8.2f ms (cpu %6.2f) %8.2f ms (cpu %8.2f)", c.label, rows, wall, cpu, sqlWall,
                    sqlCpu);
        if (rows != sqlRows) std::printf("  ROW COUNTS DIFFER (%zu)", sqlRows);
        if (withTargets && c.targetMs > 0) std::printf("  target <= %.0f ms: %s", c.targetMs, Verdict(cpu, c.targetMs));
        std::printf("\n");
    }

    // A write through AssetDb is picked up by the next search: the renamed
    // row is read again and moved to its place.
    {
        double ms = 0;
        const std::vector<sqed::Asset> some = db.Search("sword_snow", sqed::AssetFilter::Project, ms);
        if (!some.empty()) {
            const int64_t id = some.front().id;
            const std::string name = some.front().name;
            int round = 0;
            std::vector<double> walls, cpus;
            for (int i = 0; i < 7; ++i) {
                db.RenameAsset(id, name + "_renamed" + std::to_string(round++));
                TimeMedian(1, [&] { benchmark::DoNotOptimize(db.Search("sword_snow", sqed::AssetFilter::All, ms)); },
                           wall, cpu);
                walls.push_back(wall);
                cpus.push_back(cpu);
            }
            db.RenameAsset(id, name);
            std::printf("  selective search right after a rename   %8.2f ms (cpu %6.2f)\n", sqbench::Median(walls),
                        sqbench::Median(cpus));
        }
    }

    std::printf("  typing 'sword snow' (all assets), one search per keystroke:\n");
    const std::string typed = "sword snow";
    for (size_t n = 1; n <= typed.size(); ++n) {
        const std::string q = typed.substr(0, n);
        size_t rows = 0;
        double ms = 0;
        TimeMedian(9, [&] { rows = db.Search(q, sqed::AssetFilter::All, ms).size(); }, wall, cpu);
        std::printf("    %-12s %7zu rows %8.2f ms (cpu %6.2f)\n", ("'" + q + "'").c_str(), rows, wall, cpu);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool million = std::getenv("SQ_BENCH_MILLION") && std::strcmp(std::getenv("SQ_BENCH_MILLION"), "1") == 0;
    for (int i = 1; i < argc; ++i) million = million || std::strcmp(argv[i], "--million") == 0;
    RunSize(100000, true, 300.0);
    if (million) RunSize(1000000, false, 1500.0);
    return 0;
}
