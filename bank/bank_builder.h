// Bank builder: bank description document (bank/bank_description.h) -> .sqb
// file (sonorquill/format/sqb_format.h, the engine's format layer).
//
//   BuildBank: duck rules -> variation expansion -> per event (in parallel):
//   read keys, decode, chain, checks, QOA, curves -> state groups -> sort and
//   id checks -> lowest version -> layout -> write (temporary file, renamed)
//   -> report.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace sqbank {

struct BuildOptions {
  // Worker threads for decoding, chains and encoding; 0 = one per core.
  // The output is byte-identical whatever the count.
  unsigned threads = 0;
};

// Builds `outputPath` from `document`; relative audio paths are joined to
// `baseFolder`. Appends every message (report or the one error) to `log`,
// each ending with a newline. True when the file was written completely.
// A failure never leaves a file at `outputPath` that was not there before,
// and never touches a file that was.
bool BuildBank(const nlohmann::json& document, const std::filesystem::path& baseFolder,
               const std::string& outputPath, std::string& log, const BuildOptions& options = BuildOptions());

// The 16-bit samples QOA encodes: below -1 gives -32767, otherwise
// min(s, 1) * 32767 truncated toward zero.
void ConvertToInt16ForQoa(const float* in, std::size_t count, std::int16_t* out);

}  // namespace sqbank
