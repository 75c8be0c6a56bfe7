// The bank description document: the JSON that lists a bank's events (audio
// files and playback properties) and its duck rules. Built here from asset
// database rows; validated and turned into a .sqb by sqbank::BuildBank.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "library/asset.h"

namespace sqed {

class AssetDb;

// Splits base + "__v" + one or two digits (last "__v" wins; base non-empty).
// "step__v3" -> ("step", 3); "step__v123", "step__vx" and "__v1" -> false.
bool ParseVariationName(const std::string& name, std::string& base, int& index);

// The names of the events BuildBankJsonObject makes of `assets`, in the
// document's order: a variation group of two or more members is one event
// named by its base, library assets make none. The integration kit declares
// exactly these.
std::vector<std::string> BankEventNames(const std::vector<Asset>& assets);

// The document for `assets` (in order; library assets are skipped). Variation
// members (name__vN) with siblings become one variation event at the place of
// the first member met; columns that are empty or do not parse are left out.
nlohmann::json BuildBankJsonObject(AssetDb& db, const std::vector<Asset>& assets);

// Builds the document, rewrites file paths relative to the output folder and
// writes it with a 2-space indent. `message` receives the one-line result,
// which counts the events written.
bool ExportBankJson(AssetDb& db, const std::vector<Asset>& assets, const std::string& outputPath,
                    std::string& message);

}  // namespace sqed
