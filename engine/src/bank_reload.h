// Reading a rebuilt bank for a live update: the file is read, checked and
// decoded completely away from the audio thread, then its sound records are
// claimed under the bank mutex and go live through one swap in the mixer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine_state.h"

namespace Sonorquill {

struct PreparedBank;

// The version of the file behind `descriptor` / at `path`; false if it cannot
// be read.
bool SignatureOf(int descriptor, FileSignature& signature);
bool SignatureOfPath(const char* path, FileSignature& signature);
inline bool SameSignature(const FileSignature& a, const FileSignature& b) {
  return a.size == b.size && a.modifiedNs == b.modifiedNs && a.inode == b.inode && a.device == b.device;
}

// Reads and checks the whole file as a bank and decodes its in-memory sounds;
// touches no engine table. Null when the file is not a complete bank.
// `signature` is that of the file actually read.
PreparedBank* PrepareBank(const EngineState& s, const char* path, FileSignature& signature);
void DiscardPreparedBank(PreparedBank* bank);
std::uint32_t PreparedEventCount(const PreparedBank& bank);

// Bank and table mutexes held. What the engine lacks to take the rebuilt bank
// in place of its current load, as a phrase naming the setting to raise
// ("a larger EngineConfig::maxParameters"), or null when it all fits. A bank
// that does not fit is left out whole, as LoadBank refuses one: applying part
// of it would leave curves or buses of the new build silently missing.
const char* ReloadShortage(const EngineState& s, const PreparedBank& bank, std::uint32_t handle);
// Bank mutex held. Checks the rebuilt bank against the engine (free sound
// records, identifiers of other banks and registered sounds) and fills one
// record per event, inactive and held, tagged with `generation`; the bank's
// live records are held too, so they stay out of the free ones once retired.
// False leaves every record as it was.
bool ClaimReloadRecords(EngineState& s, const PreparedBank& bank, std::uint32_t handle, std::uint32_t generation);
// Bank and table mutexes held. Writes the variation groups, curve bindings
// and duck rules as they read once the rebuilt bank replaces its old ones into
// the swap's tables (the spare copies), adding parameters and buses it names.
// False when they do not fit.
bool BuildReloadTables(EngineState& s, const PreparedBank& bank, std::uint32_t handle, BankSwap& swap);
// Hands the sample block and the file (null when nothing streams) to the caller.
void TakeBankData(PreparedBank& bank, void*& memory, std::FILE*& file);

}  // namespace Sonorquill
