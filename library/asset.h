// One row of the asset database in memory, and the project/library filter.
#pragma once

#include <cstdint>
#include <string>

namespace sqed {

// Mirrors a row of table "assets". The chain, RTPC text and peaks are not
// part of the record; AssetDb reads them on demand.
struct Asset {
    int64_t id = 0;
    std::string path;
    std::string name;
    std::string category;
    std::string description;
    double durationSec = 0.0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t frameCount = 0;
    bool looping = false;
    bool streaming = false;
    bool compressed = false;
    bool library = false;
    std::string variation;
    std::string bus;
    double loopStartMs = 0.0;
    std::string stateGroup;
    std::string stateValue;
    int32_t priority = 50;
    double lufs = 999.0;   // 999 = never measured, -100 = nothing measurable
    uint64_t fileSize = 0; // 0 = unknown
};

// Which rows a search returns: all, project (library = 0) or library (library = 1).
enum class AssetFilter : int {
    All = 0,
    Project = 1,
    Library = 2,
};

} // namespace sqed
