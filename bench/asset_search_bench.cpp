// AssetDb::Search on 100,000 assets (half library, half project): the full
// listing (empty query) and a selective query, for each filter. Prints the
// median milliseconds against the targets (selective < 8 ms, full project
// listing < 30 ms).
//
// Project rows of this database carry a small peak blob (108 bins). A second
// database of 20,000 assets gives its 1,000 project rows blobs of realistic
// size (100-600 KB: the three peak levels of sounds of a second or more), stored before the
// migrated columns, so a row read from the table walks its overflow pages.
// For both, the search's query is also timed forced onto the name index (as
// it would run without the covering indexes), and the table's and indexes'
// sizes are printed: the covering indexes are what keeps the blobs unread.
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
constexpr int kBlobAssets = 20000;

const char* const kCategories[] = {"foley", "ui", "ambience", "weapons", "vehicles", "voice",
                                   "music", "creatures", "magic", "impacts", "footsteps", "doors"};
const char* const kWords[] = {"door", "step", "wind", "rain", "sword", "shield", "engine", "roar",
                              "click", "hover", "spell", "crash", "glass", "metal", "wood", "water",
                              "fire", "laser", "coin", "jump", "land", "whoosh", "thud", "alarm"};
const char* const kSurfaces[] = {"stone", "grass", "gravel", "snow", "carpet", "tile", "mud", "sand"};

std::string DbPath() {
    return (fs::temp_directory_path() / "sq_asset_search_bench.db").string();
}

std::string BlobDbPath() {
    return (fs::temp_directory_path() / "sq_asset_search_blobs_bench.db").string();
}

// Builds a database once; a file left by an earlier run with the right row
// count is reused. Every second row is a library row. With `bigBlobs`, only
// every twentieth row is a project row, and its peak blob is 100-600 KB.
void BuildDatabase(const std::string& path, int assets, bool bigBlobs) {
    {
        sqed::AssetDb probe;
        if (probe.Open(path.c_str())) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(probe.Handle(), "SELECT COUNT(*) FROM assets", -1, &st, nullptr);
            const bool ready = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == assets;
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
    std::vector<uint8_t> blob = cache.Encode();
    if (bigBlobs) blob.resize(600 * 1024, 0x3f);  // content does not matter, only its size

    std::mt19937 rng(1234);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO assets (path, name, category, description, duration_sec, sample_rate, "
                       "channels, frame_count, peaks, library, lufs, file_size, bus) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                       -1, &st, nullptr);
    for (int i = 0; i < assets; ++i) {
        const bool library = bigBlobs ? i % 20 != 0 : i % 2 == 1;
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
        else if (!bigBlobs) sqlite3_bind_blob(st, 9, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        else sqlite3_bind_blob(st, 9, blob.data(), 100 * 1024 + static_cast<int>(rng() % (500 * 1024)), SQLITE_TRANSIENT);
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

// Bytes of the table and of each index (SQLite's dbstat table).
void PrintSizes(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, SUM(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC", -1, &st,
                           nullptr) != SQLITE_OK)
        return;
    std::printf("    sizes:");
    while (sqlite3_step(st) == SQLITE_ROW) {
        const double mb = static_cast<double>(sqlite3_column_int64(st, 1)) / (1024.0 * 1024.0);
        if (mb >= 0.1) std::printf(" %s %.1f MB;", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), mb);
    }
    std::printf("\n");
    sqlite3_finalize(st);
}

// Median wall and CPU milliseconds of `run` over `times` runs.
template <typename Fn>
void Time(int times, Fn run, double& wallMs, double& cpuMs, size_t& rows) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < times; ++i) {
        const double cpuStart = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        rows = run();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(ThreadCpuMs() - cpuStart);
    }
    wallMs = Median(wall);
    cpuMs = Median(cpu);
}

// The search's statement with every column read, as the search plans it or
// forced onto the name index (what it costs without the covering indexes).
size_t RawQuery(sqlite3* db, const std::string& pattern, const char* filter, bool nameIndexOnly) {
    const std::string sql =
        std::string("SELECT id, path, name, category, description, duration_sec, sample_rate, channels, "
                    "frame_count, looping, streaming, compressed, library, variation, bus, loop_start_ms, "
                    "state_group, state_value, priority, lufs, file_size FROM assets") +
        (nameIndexOnly ? " INDEXED BY idx_assets_name" : "") +
        " WHERE (name LIKE ?1 OR category LIKE ?1 OR description LIKE ?1)" + filter + " ORDER BY name";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return 0;
    sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    size_t rows = 0, bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < 21; ++c) {
            // Text columns as text, numbers as numbers (asking a number for
            // its bytes would convert it to text).
            if (sqlite3_column_type(st, c) == SQLITE_TEXT) bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
            else bytes += static_cast<size_t>(sqlite3_column_int64(st, c));
        }
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(bytes);
    return rows;
}

// Walks the covering index that the search uses, testing one integer per
// entry and reading no column text: the least any search over it can cost.
size_t IndexWalk(sqlite3* db, const char* index, const char* filter) {
    const std::string sql = std::string("SELECT id FROM assets INDEXED BY ") + index + " WHERE priority = -1" +
                            filter + " ORDER BY name";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return 0;
    size_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_finalize(st);
    return rows;
}

void CompareIndexes(const char* title, const std::string& path, int times) {
    sqed::AssetDb db;
    if (!db.Open(path.c_str())) return;
    // A second connection given a 64 MB page cache and memory-mapped reads.
    // The editor's connection keeps SQLite's defaults; this shows how much of
    // the time is page reads rather than the query itself.
    sqlite3* tuned = nullptr;
    if (sqlite3_open(path.c_str(), &tuned) != SQLITE_OK ||
        sqlite3_exec(tuned, "PRAGMA cache_size = -65536; PRAGMA mmap_size = 268435456", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        sqlite3_close(tuned);
        tuned = nullptr;
    }
    std::printf("%s\n", title);
    PrintSizes(db.Handle());
    const struct {
        const char* label;
        const char* query;
        sqed::AssetFilter filter;
        const char* sqlFilter;
        const char* index;  // the covering index the search runs on
    } cases[] = {
        {"empty query, project", "", sqed::AssetFilter::Project, " AND library = 0", "idx_assets_search_project"},
        {"selective 'sword_snow', project", "sword_snow", sqed::AssetFilter::Project, " AND library = 0",
         "idx_assets_search_project"},
        {"selective 'sword_snow', library", "sword_snow", sqed::AssetFilter::Library, " AND library = 1",
         "idx_assets_search"},
        {"selective 'sword_snow', all", "sword_snow", sqed::AssetFilter::All, "", "idx_assets_search"},
    };
    for (const auto& c : cases) {
        double wall = 0, cpu = 0;
        size_t rows = 0;
        Time(times, [&] { double ms; return db.Search(c.query, c.filter, ms).size(); }, wall, cpu, rows);
        std::printf("    %-30s rows %6zu  Search %8.2f ms (cpu %8.2f)", c.label, rows, wall, cpu);
        const std::string pattern = std::string("%") + c.query + "%";
        Time(times, [&] { return RawQuery(db.Handle(), pattern, c.sqlFilter, false); }, wall, cpu, rows);
        std::printf(" | query, covering index %8.2f ms (cpu %8.2f)", wall, cpu);
        Time(times, [&] { return RawQuery(db.Handle(), pattern, c.sqlFilter, true); }, wall, cpu, rows);
        std::printf(" | name index + table rows %8.2f ms (cpu %8.2f)\n", wall, cpu);
        Time(times, [&] { return IndexWalk(db.Handle(), c.index, c.sqlFilter); }, wall, cpu, rows);
        std::printf("    %-30s index walk alone %8.2f ms (cpu %8.2f)", "", wall, cpu);
        if (tuned) {
            Time(times, [&] { return RawQuery(tuned, pattern, c.sqlFilter, false); }, wall, cpu, rows);
            std::printf(" | query, 64 MB cache + mmap %8.2f ms (cpu %8.2f)", wall, cpu);
            Time(times, [&] { return IndexWalk(tuned, c.index, c.sqlFilter); }, wall, cpu, rows);
            std::printf(" | index walk, 64 MB cache + mmap %8.2f ms (cpu %8.2f)", wall, cpu);
        }
        std::printf("\n");
    }
    sqlite3_close(tuned);
}

int main(int argc, char** argv) {
    BuildDatabase(DbPath(), kAssets, false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    CompareIndexes("100,000 assets, small peak blobs:", DbPath(), 7);
    BuildDatabase(BlobDbPath(), kBlobAssets, true);
    CompareIndexes("20,000 assets, 1,000 project rows with 100-600 KB peak blobs:", BlobDbPath(), 5);
    return 0;
}
