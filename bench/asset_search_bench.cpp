// AssetDb::Search on 100,000 assets (half library, half project): the full
// listing (empty query) and a selective query, for each filter. Prints the
// median milliseconds against the targets (selective < 8 ms, full project
// listing < 30 ms).
//
// Project rows carry a realistic peak blob (three levels of a ~2 s sound),
// because the search reads the columns stored after it.
#include "library/asset_db.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <time.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kAssets = 100000;

const char* const kCategories[] = {"foley", "ui", "ambience", "weapons", "vehicles", "voice",
                                   "music", "creatures", "magic", "impacts", "footsteps", "doors"};
const char* const kWords[] = {"door", "step", "wind", "rain", "sword", "shield", "engine", "roar",
                              "click", "hover", "spell", "crash", "glass", "metal", "wood", "water",
                              "fire", "laser", "coin", "jump", "land", "whoosh", "thud", "alarm"};
const char* const kSurfaces[] = {"stone", "grass", "gravel", "snow", "carpet", "tile", "mud", "sand"};

std::string DbPath() {
    return (fs::temp_directory_path() / "sq_asset_search_bench.db").string();
}

// Builds the database once; a file left by an earlier run with the right row
// count is reused.
void BuildDatabase(const std::string& path) {
    {
        sqed::AssetDb probe;
        if (probe.Open(path.c_str())) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(probe.Handle(), "SELECT COUNT(*) FROM assets", -1, &st, nullptr);
            const bool ready = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == kAssets;
            sqlite3_finalize(st);
            if (ready) return;
        }
    }
    std::error_code ec;
    fs::remove(path, ec);
    sqed::AssetDb db;
    if (!db.Open(path.c_str())) return;
    sqlite3* h = db.Handle();

    // A peak blob of a 2 s, 48 kHz sound: 94 + 12 + 2 bins, min and max.
    sqed::WaveformCache cache;
    for (uint32_t bins : {2u, 12u, 94u}) {
        sqed::WaveformCache::Level level;
        level.min.assign(bins, -0.5f);
        level.max.assign(bins, 0.5f);
        cache.levels.push_back(level);
    }
    const std::vector<uint8_t> blob = cache.Encode();

    std::mt19937 rng(1234);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO assets (path, name, category, description, duration_sec, sample_rate, "
                       "channels, frame_count, peaks, library, lufs, file_size, bus) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                       -1, &st, nullptr);
    for (int i = 0; i < kAssets; ++i) {
        const bool library = i % 2 == 1;
        const std::string word = kWords[rng() % std::size(kWords)];
        const std::string surface = kSurfaces[rng() % std::size(kSurfaces)];
        const std::string category = kCategories[rng() % std::size(kCategories)];
        const std::string name = word + "_" + surface + "_" + std::to_string(i % 97);
        const std::string path = std::string(library ? "/Volumes/Libraries/Pro Sound Pack/" : "/Users/me/Game/Audio/") +
                                 category + "/" + name + "_" + std::to_string(i) + ".wav";
        const std::string description = library ? "Recorded " + surface + " " + word + ", close mic" : "";
        const double seconds = 0.2 + (rng() % 5000) / 1000.0;
        sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, description.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 5, seconds);
        sqlite3_bind_int(st, 6, 48000);
        sqlite3_bind_int(st, 7, 2);
        sqlite3_bind_int64(st, 8, static_cast<int64_t>(seconds * 48000));
        if (library) sqlite3_bind_blob(st, 9, blob.data(), 8, SQLITE_TRANSIENT);  // header only
        else sqlite3_bind_blob(st, 9, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 10, library ? 1 : 0);
        sqlite3_bind_double(st, 11, library ? 999.0 : -18.0 - (rng() % 100) / 10.0);
        sqlite3_bind_int64(st, 12, static_cast<int64_t>(seconds * 48000 * 4 + 44));
        sqlite3_bind_text(st, 13, library ? "" : "sfx", -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Query {
    const char* label;
    const char* text;
    sqed::AssetFilter filter;
    double targetMs;  // 0 = no target
};

const Query kQueries[] = {
    {"empty query, project (full project listing)", "", sqed::AssetFilter::Project, 30.0},
    {"empty query, library", "", sqed::AssetFilter::Library, 0.0},
    {"empty query, all", "", sqed::AssetFilter::All, 0.0},
    {"selective 'sword_snow', project", "sword_snow", sqed::AssetFilter::Project, 8.0},
    {"selective 'sword_snow', library", "sword_snow", sqed::AssetFilter::Library, 8.0},
    {"selective 'sword_snow', all", "sword_snow", sqed::AssetFilter::All, 8.0},
};

void BM_Search(benchmark::State& state) {
    const Query& q = kQueries[state.range(0)];
    sqed::AssetDb db;
    if (!db.Open(DbPath().c_str())) {
        state.SkipWithError("cannot open the benchmark database");
        return;
    }
    std::vector<double> times;
    std::vector<double> cpuTimes;
    size_t rows = 0;
    for (auto _ : state) {
        double ms = 0;
        const double cpuStart = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        auto result = db.Search(q.text, q.filter, ms);
        const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpuTimes.push_back(ThreadCpuMs() - cpuStart);
        rows = result.size();
        benchmark::DoNotOptimize(result);
        times.push_back(total);
    }
    const double median = Median(times);
    const double cpuMedian = Median(cpuTimes);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["median_ms"] = median;
    state.SetLabel(q.label);
    // On a shared machine the wall time includes waiting for a core; the
    // thread's CPU time is the cost of the search itself.
    std::printf("  %-46s rows %6zu  median %7.2f ms (cpu %7.2f ms)", q.label, rows, median, cpuMedian);
    if (q.targetMs > 0) std::printf("  (target < %.0f ms: %s)", q.targetMs, median < q.targetMs ? "met" : "MISSED");
    std::printf("\n");
}

BENCHMARK(BM_Search)->DenseRange(0, static_cast<int>(std::size(kQueries)) - 1)->Iterations(25)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    BuildDatabase(DbPath());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
