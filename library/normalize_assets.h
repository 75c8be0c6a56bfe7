// Normalising many sounds of the asset database at once: the work behind the
// editor's Normalize on a selection and the --normalize command.
//
//   PlanNormalize (decode, render, measure; no writes)
//     -> the caller records undo for the planned ids
//     -> StoreNormalized (every chain in one transaction)
#pragma once

#include "dsp/normalize_gain.h"
#include "library/asset.h"
#include "library/asset_db.h"

#include <string>
#include <vector>

namespace sqed {

// One sound's plan.
struct AssetNormalize {
    int64_t id = 0;
    std::string name;
    std::string path;
    bool library = false;     // skipped: library rows are not part of a bank
    bool readable = false;    // decoded, with a stored chain that parses
    NormalizeOutcome outcome;
    std::string chain;        // the chain text to store when outcome.normalized
};

struct NormalizeCounts {
    int normalized = 0, ceilingLimited = 0, silent = 0, unreadable = 0, library = 0;
};

// Plans the normalisation of `assets` to `targetLufs` under `ceilingDbtp`,
// in their order. Reads the database and the files; writes nothing.
std::vector<AssetNormalize> PlanNormalize(AssetDb& db, const std::vector<Asset>& assets, double targetLufs,
                                          double ceilingDbtp);

// The ids whose chains StoreNormalized will write.
std::vector<int64_t> NormalizedIds(const std::vector<AssetNormalize>& plan);

// Writes the planned chains (and, where the file itself was measured with an
// integrated loudness, its loudness) in one transaction. False when a chain
// could not be written (then none is).
bool StoreNormalized(AssetDb& db, const std::vector<AssetNormalize>& plan);

NormalizeCounts CountNormalize(const std::vector<AssetNormalize>& plan);

} // namespace sqed
