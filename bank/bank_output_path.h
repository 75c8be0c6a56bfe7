// The one check every bank build runs on its output path before writing:
// a bank must never replace the user's data. Refused are the open asset
// database, the audio file of any asset, and an existing file that is not a
// bank (does not begin with the bank magic). An empty file, or one that does
// not exist yet, may receive the bank.
#pragma once

#include <string>

namespace sqed {

class AssetDb;

// True when `outPath` may receive a bank built from `db`; otherwise false
// with `error` set to a one-line reason (names and paths escaped).
bool CheckBankOutputPath(AssetDb& db, const std::string& outPath, std::string& error);

}  // namespace sqed
