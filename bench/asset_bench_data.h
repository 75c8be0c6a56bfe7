// A realistic asset database for the search benchmarks: half library rows
// (names, categories and long descriptions as sound libraries ship them),
// half project rows (short game-style names, a small peak blob, a bus and a
// measured loudness). Built once per size and reused while its marker
// setting matches.
#pragma once

#include "library/asset_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <time.h>
#include <vector>

namespace sqbench {

// Sixteen category names; a library row's name starts with the first four letters of one of these,
// and a project row's category is its lowercase form.
inline const char* const kBenchCategories[] = {"Impacts", "Foley", "Ambience", "Weapons", "Vehicles", "Voice",
                                               "Music", "Creatures", "Magic", "UI", "Footsteps", "Doors",
                                               "Water", "Fire", "Mechanical", "Explosions"};
inline const char* const kBenchWords[] = {"Door", "Step", "Wind", "Rain", "Sword", "Shield", "Engine", "Roar",
                                          "Click", "Hover", "Spell", "Crash", "Glass", "Metal", "Wood", "Water",
                                          "Fire", "Laser", "Coin", "Jump", "Land", "Whoosh", "Thud", "Alarm"};
inline const char* const kBenchActions[] = {"Impact", "Scrape", "Slide", "Hit", "Drop", "Open", "Close",
                                            "Loop", "Pass By", "Burst", "Rattle", "Swing"};
inline const char* const kBenchSurfaces[] = {"Stone", "Grass", "Gravel", "Snow", "Carpet", "Tile", "Mud", "Sand"};
inline const char* const kBenchPerspectives[] = {"close", "medium", "distant", "interior", "exterior"};
inline const char* const kBenchPacks[] = {"Cinematic Hits Vol 2", "Everyday Foley Pro", "Nature Ambiences HD",
                                          "Weapons Arsenal", "Creature Toolkit", "Sci-Fi Interfaces"};

// Each size gets its own file in the system temp directory, so databases of different sizes can
// sit side by side and be reused across runs.
inline std::string BenchDbPath(int assets) {
    return (std::filesystem::temp_directory_path() / ("sq_search_bench_" + std::to_string(assets) + ".db")).string();
}

// N is deduced from the array, so `rng() % N` always gives an index from 0 to N-1 and no list
// needs its length written out.
template <typename T, size_t N>
const char* Pick(std::mt19937& rng, T (&list)[N]) {
    return list[rng() % N];
}

// Builds the database at `path` unless a finished one is there already.
inline bool BuildBenchDatabase(const std::string& path, int assets) {
    // The size is part of the marker, so a file holding another row count never counts as
    // finished.
    const std::string marker = "realistic-v1-" + std::to_string(assets);
    {
        sqed::AssetDb probe;
        // The probe is closed at the end of this block, before the file can be removed and
        // rebuilt.
        if (probe.Open(path.c_str()) && probe.GetSetting("bench_data", "") == marker) return true;
    }
    std::error_code ec;
    // The error code keeps a missing file from throwing; removing first keeps rows from an
    // unfinished earlier build out of the new one.
    std::filesystem::remove(path, ec);
    std::printf("building %d assets in %s ...\n", assets, path.c_str());
    std::fflush(stdout);
    sqed::AssetDb db;
    if (!db.Open(path.c_str())) return false;
    sqlite3* h = db.Handle();

    // A peak blob of a 2 s, 48 kHz sound: 94 + 12 + 2 bins, min and max.
    sqed::WaveformCache cache;
    // Levels are pushed coarsest first: 2, then 12, then 94 bins, each filled with a flat
    // -0.5..0.5 range.
    for (uint32_t bins : {2u, 12u, 94u}) {
        sqed::WaveformCache::Level level;
        level.min.assign(bins, -0.5f);
        level.max.assign(bins, 0.5f);
        cache.levels.push_back(level);
    }
    const std::vector<uint8_t> blob = cache.Encode();

    // A fixed seed gives the same rows on every build of a given size, so timings from separate
    // builds compare like with like.
    std::mt19937 rng(1234);
    // All inserts share one transaction, which is committed once after the loop.
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO assets (path, name, category, description, duration_sec, sample_rate, "
                       "channels, frame_count, peaks, library, lufs, file_size, bus) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                       -1, &st, nullptr);
    // snprintf cuts any text past 511 bytes instead of writing past the buffer.
    char buf[512];
    for (int i = 0; i < assets; ++i) {
        // Odd indices are library rows and even ones project rows; for 5 assets, rows 0, 2 and 4
        // are project rows and 1 and 3 library rows.
        const bool library = i % 2 == 1;
        const std::string word = Pick(rng, kBenchWords);
        const std::string action = Pick(rng, kBenchActions);
        const std::string surface = Pick(rng, kBenchSurfaces);
        const std::string category = Pick(rng, kBenchCategories);
        std::string name, description, filePath, cat;
        // Takes run from 1 to 24 and are printed with two digits, as in "04".
        const int take = static_cast<int>(rng() % 24) + 1;
        if (library) {
            // "WEAP_Sword_Snow_Impact_04": what commercial libraries ship.
            std::snprintf(buf, sizeof buf, "%.4s_%s_%s_%s_%02d", category.c_str(), word.c_str(), surface.c_str(),
                          action.c_str(), take);
            name = buf;
            // Turns the space in "Pass By" into an underscore, giving names such as
            // "FOOT_Step_Mud_Pass_By_07".
            for (char& c : name) {
                if (c == ' ') c = '_';
            }
            // Uppercases only the four-letter prefix; for "UI" the first four bytes are "UI_S", so
            // the word's first letter is the fourth byte.
            for (size_t k = 0; k < 4 && k < name.size(); ++k) name[k] = static_cast<char>(std::toupper(name[k]));
            std::snprintf(buf, sizeof buf, "%s %s on %s, %s perspective, %s, %d kHz %s", word.c_str(),
                          action.c_str(), surface.c_str(), Pick(rng, kBenchPerspectives),
                          rng() % 2 ? "stereo" : "mono", rng() % 2 ? 96 : 48, rng() % 3 ? "" : "(edited)");
            description = buf;
            std::snprintf(buf, sizeof buf, "/Volumes/SFX Libraries/%s/%s/%s_%d.wav", Pick(rng, kBenchPacks),
                          category.c_str(), name.c_str(), i);
            filePath = buf;
            cat = category;
        } else {
            // "sfx_sword_snow_04": the game's own events.
            std::snprintf(buf, sizeof buf, "sfx_%s_%s_%02d", word.c_str(), surface.c_str(), take);
            name = buf;
            for (char& c : name) c = static_cast<char>(std::tolower(c));
            std::snprintf(buf, sizeof buf, "/Users/me/Projects/Game/Audio/%s/%s_%d.wav", category.c_str(),
                          name.c_str(), i);
            filePath = buf;
            cat = category;
            for (char& c : cat) c = static_cast<char>(std::tolower(c));
            // About one project row in four gets this description; the rest stay empty.
            description = rng() % 4 == 0 ? "temp, replace before ship" : "";
        }
        // Durations run from 0.2 s to 5.199 s in 1 ms steps.
        const double seconds = 0.2 + (rng() % 5000) / 1000.0;
        sqlite3_bind_text(st, 1, filePath.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, cat.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, description.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 5, seconds);
        // Only library rows draw a number here, so they split between 96 and 48 kHz while project
        // rows are always 48 kHz.
        sqlite3_bind_int(st, 6, library && rng() % 2 ? 96000 : 48000);
        sqlite3_bind_int(st, 7, rng() % 2 ? 2 : 1);
        // The frame count always uses 48,000 frames per second, whatever rate was bound.
        sqlite3_bind_int64(st, 8, static_cast<int64_t>(seconds * 48000));
        if (library) sqlite3_bind_blob(st, 9, blob.data(), 8, SQLITE_TRANSIENT);  // header only
        else sqlite3_bind_blob(st, 9, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 10, library ? 1 : 0);
        // Project loudness falls between -18.0 and -27.9 in 0.1 steps.
        sqlite3_bind_double(st, 11, library ? 999.0 : -18.0 - (rng() % 100) / 10.0);
        // Four bytes per frame plus 44; a 1.0 s sound gives 48,000 * 4 + 44 = 192,044.
        sqlite3_bind_int64(st, 12, static_cast<int64_t>(seconds * 48000 * 4 + 44));
        sqlite3_bind_text(st, 13, library ? "" : "sfx", -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // Resetting lets the same prepared statement run again; the next row's binds replace these
        // values.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    // The marker is written only after COMMIT, so a build that stops partway leaves no marker and
    // is built again next time.
    return db.SetSetting("bench_data", marker);
}

// Counts only the CPU time of the calling thread, so time spent waiting for a core is left out.
inline double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sorts its own copy; for an even count it returns the upper middle value, so {1, 2, 3, 4} gives
// 3.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median wall and thread-CPU milliseconds of `run` over `times` runs.
template <typename Fn>
void TimeMedian(int times, Fn run, double& wallMs, double& cpuMs) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < times; ++i) {
        // Each run is timed on its own, and the medians are taken over the separate runs.
        const double cpuStart = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        run();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(ThreadCpuMs() - cpuStart);
    }
    wallMs = Median(wall);
    cpuMs = Median(cpu);
}

} // namespace sqbench
