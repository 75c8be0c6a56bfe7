/*
 * Runs the two headless bank commands and writes their output to the given streams. DiffBanks
 * reads both banks with ReadGameBank and matches events by identifier, printing added, changed and
 * removed lines, then changes in curve and duck-rule counts, then a summary. BuildBankFromDatabase
 * opens an existing asset database and checks the output path. It then turns every project asset
 * into a description document and passes it to sqbank::BuildBank, printing the report that comes
 * back. Both return 0 on success and 1 otherwise, and paths and names are escaped before printing.
 */
#include "bank/bank_commands.h"

#include <cinttypes>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "bank/bank_builder.h"
#include "bank/bank_description.h"
#include "bank/bank_output_path.h"
#include "bank/report_escape.h"
#include "bank/game_bank.h"
#include "library/asset_db.h"

namespace sqed {
namespace {

// A size that cannot be read is shown as 0 bytes instead of failing the diff.
std::uintmax_t FileBytes(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Names are shown through an 80-byte buffer (at most 79 bytes); empty as "?".
// Control characters are then escaped, so no name can forge a report line.
std::string DisplayName(const std::string& name) {
  // snprintf truncates, so a 100-byte name is shown as its first 79 bytes.
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%s", name.empty() ? "?" : name.c_str());
  return EscapeForReport(buffer);
}

std::string BusOf(const GameBank& bank, std::uint32_t id) {
  const auto it = bank.busByEvent.find(id);
  return it == bank.busByEvent.end() ? std::string() : it->second;
}

// Index of the first event with each identifier.
std::unordered_map<std::uint32_t, std::size_t> FirstById(const GameBank& bank) {
  // emplace keeps the first index, so for events with identifiers 7, 9, 7 the map holds 7 -> 0.
  std::unordered_map<std::uint32_t, std::size_t> first;
  for (std::size_t i = 0; i < bank.events.size(); ++i) first.emplace(bank.events[i].id, i);
  return first;
}

}  // namespace

// Declared ahead so that DiffBanks can wrap it in the try block.
static int DiffBanksUnguarded(const std::string& oldPath, const std::string& newPath, std::FILE* out, std::FILE* err);

int DiffBanks(const std::string& oldPath, const std::string& newPath, std::FILE* out, std::FILE* err) {
  try {
    return DiffBanksUnguarded(oldPath, newPath, out, err);
  } catch (const std::exception&) {  // out of memory while comparing: the banks count as unreadable
    std::fprintf(err, "cannot read banks\n");
    return 1;
  }
}

static int DiffBanksUnguarded(const std::string& oldPath, const std::string& newPath, std::FILE* out, std::FILE* err) {
  GameBank before, after;
  // If either bank is unreadable, nothing is printed on `out` and the status is 1.
  if (!ReadGameBank(oldPath, before) || !ReadGameBank(newPath, after)) {
    std::fprintf(err, "cannot read banks\n");
    return 1;
  }
  std::fprintf(out, "diff: %s (v%u, %zu events, %ju bytes)\n", EscapeForReport(oldPath).c_str(), before.version,
               before.events.size(), FileBytes(oldPath));
  std::fprintf(out, "  ->  %s (v%u, %zu events, %ju bytes)\n", EscapeForReport(newPath).c_str(), after.version,
               after.events.size(), FileBytes(newPath));

  const auto oldById = FirstById(before);
  const auto newById = FirstById(after);
  int added = 0, removed = 0, changed = 0;
  // Walks the new bank in its own order; a repeated identifier is compared against the first old
  // event with that identifier each time.
  for (const GameBankEvent& e : after.events) {
    const std::string name = DisplayName(e.name);
    const auto match = oldById.find(e.id);
    if (match == oldById.end()) {
      std::fprintf(out, "  + %-44s %llu frames%s\n", name.c_str(), static_cast<unsigned long long>(e.frames),
                   e.dataOffset == 0 ? "  [container]" : "");
      ++added;
      continue;
    }
    const GameBankEvent& o = before.events[match->second];
    std::string change;
    // For example, 48000 and 96000 frames append " frames 48000->96000".
    if (o.frames != e.frames) change += " frames " + std::to_string(o.frames) + "->" + std::to_string(e.frames);
    if (o.flags != e.flags) change += " flags";
    // Only the direction is reported: whether the new codec is nonzero.
    if (o.codec != e.codec) change += e.codec != 0 ? " +qoa" : " -qoa";
    if (o.loopStart != e.loopStart) change += " loopStart";
    const std::string oldBus = BusOf(before, e.id), newBus = BusOf(after, e.id);
    if (oldBus != newBus) change += " bus '" + EscapeForReport(oldBus) + "'->'" + EscapeForReport(newBus) + "'";
    // An event whose compared fields all match prints nothing and is not counted as changed.
    if (!change.empty()) {
      std::fprintf(out, "  ~ %-44s%s\n", name.c_str(), change.c_str());
      ++changed;
    }
  }
  for (const GameBankEvent& o : before.events) {
    // An event counts as removed only when its identifier is absent from the new bank altogether.
    if (newById.count(o.id) != 0) continue;
    std::fprintf(out, "  - %s\n", DisplayName(o.name).c_str());
    ++removed;
  }
  // Curve bindings and duck rules are compared by count only, not by content.
  if (before.rtpc.size() != after.rtpc.size())
    std::fprintf(out, "  ~ rtpc bindings: %zu -> %zu\n", before.rtpc.size(), after.rtpc.size());
  if (before.duckRules.size() != after.duckRules.size())
    std::fprintf(out, "  ~ duck rules: %zu -> %zu\n", before.duckRules.size(), after.duckRules.size());
  std::fprintf(out, "summary: +%d / -%d / ~%d\n", added, removed, changed);
  return 0;
}

int BuildBankFromDatabase(const std::string& dbPath, const std::string& outPath, std::FILE* out, std::FILE* err) {
  AssetDb db;
  // Only reads: a database that does not exist is not created.
  if (!db.OpenExisting(dbPath.c_str())) {
    std::fprintf(err, "cannot open asset db: %s\n", EscapeForReport(dbPath).c_str());
    return 1;
  }
  std::string refusal;
  // The path is checked before any asset is read, and every failure path closes the database.
  if (!CheckBankOutputPath(db, outPath, refusal)) {
    std::fprintf(err, "%s\n", refusal.c_str());
    db.Close();
    return 1;
  }
  double elapsedMs = 0.0;
  const std::vector<Asset> assets = db.Search("", AssetFilter::Project, elapsedMs);
  if (assets.empty()) {
    std::fprintf(err, "no project assets in %s\n", EscapeForReport(dbPath).c_str());
    db.Close();
    return 1;
  }
  // BuildBankJsonObject clears `refusal` first, so a non-empty value means some stored text was
  // nested too deeply.
  const nlohmann::json description = BuildBankJsonObject(db, assets, refusal);
  if (!refusal.empty()) {
    std::fprintf(err, "%s\n", EscapeForReport(refusal).c_str());
    db.Close();
    return 1;
  }
  std::error_code ec;
  // If the working folder cannot be read, `ec` is set and relative audio paths are joined to an
  // empty base.
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::string report;
  const bool built = sqbank::BuildBank(description, cwd, outPath, report);
  // The report is printed whether or not the build succeeded, because on failure it holds the one
  // error.
  std::fprintf(out, "%s", report.c_str());
  db.Close();
  return built ? 0 : 1;
}

}  // namespace sqed
