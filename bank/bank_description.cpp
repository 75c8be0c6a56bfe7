#include "bank/bank_description.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "library/asset_db.h"
#include "dsp/json_depth.h"

namespace sqed {

using json = nlohmann::json;

bool ParseVariationName(const std::string& name, std::string& base, int& index) {
  const std::size_t at = name.rfind("__v");
  if (at == std::string::npos || at == 0) return false;
  const std::string digits = name.substr(at + 3);
  if (digits.empty() || digits.size() > 2) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  base = name.substr(0, at);
  index = std::stoi(digits);
  return true;
}

namespace {

// The event keys one asset adds. Most are written only when they differ from
// the builder's defaults, so a description shows what the designer set.
// A stored text nested deeper than any valid one is not parsed (copying it
// would overflow the stack); `error` names the first such asset.
void AddAssetKeys(AssetDb& db, const Asset& asset, json& event, std::string& error) {
  if (!asset.bus.empty()) event["bus"] = asset.bus;
  event["looping"] = asset.looping;
  if (asset.loopStartMs > 0) event["loopStartMs"] = asset.loopStartMs;
  if (!asset.stateGroup.empty() && !asset.stateValue.empty()) {
    event["stateGroup"] = asset.stateGroup;
    event["stateValue"] = asset.stateValue;
  }
  if (asset.priority != 50) event["priority"] = asset.priority;
  if (asset.streaming) event["streaming"] = true;
  if (asset.compressed) event["compress"] = true;
  const std::string chainText = db.GetChain(asset.id);
  if (!chainText.empty()) {
    if (!sqdsp::JsonNestingWithin(chainText) && error.empty())
      error = "the chain of asset '" + asset.name + "' is nested too deeply (more than " +
              std::to_string(sqdsp::kStoredJsonMaxDepth) + " levels)";
    json chain = sqdsp::ParseStoredJson(chainText);
    if (!chain.is_discarded() && chain.is_array()) event["chain"] = std::move(chain);
  }
  const std::string rtpcText = db.GetRtpc(asset.id);
  if (!rtpcText.empty()) {
    if (!sqdsp::JsonNestingWithin(rtpcText) && error.empty())
      error = "the parameter curves of asset '" + asset.name + "' are nested too deeply (more than " +
              std::to_string(sqdsp::kStoredJsonMaxDepth) + " levels)";
    json rtpc = sqdsp::ParseStoredJson(rtpcText);
    if (!rtpc.is_discarded() && rtpc.is_array() && !rtpc.empty()) event["rtpc"] = std::move(rtpc);
  }
}

}  // namespace

namespace {

// One event of the document: a single asset, or a variation group's members
// in number order (the first one's settings are the event's).
struct PlannedEvent {
  std::string name;
  std::vector<const Asset*> members;  // one for a single asset
  bool group = false;
};

// The events `assets` make, in the document's order. Both the document and
// the kit's constants come from this one list.
std::vector<PlannedEvent> PlanEvents(const std::vector<Asset>& assets) {
  // Pass 1: variation groups keyed by base name, members as (index, asset).
  std::map<std::string, std::vector<std::pair<int, const Asset*>>> groups;
  for (const Asset& asset : assets) {
    if (asset.library) continue;
    std::string base;
    int index = 0;
    if (ParseVariationName(asset.name, base, index)) groups[base].emplace_back(index, &asset);
  }

  // Pass 2: events in asset order; a group is emitted where its first member is met.
  std::vector<PlannedEvent> events;
  std::set<std::string> emitted;
  for (const Asset& asset : assets) {
    if (asset.library) continue;
    std::string base;
    int index = 0;
    if (ParseVariationName(asset.name, base, index) && groups[base].size() > 1) {
      if (!emitted.insert(base).second) continue;
      auto& members = groups[base];
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      PlannedEvent event;
      event.name = base;
      event.group = true;
      for (const auto& member : members) event.members.push_back(member.second);
      events.push_back(std::move(event));
      continue;
    }
    events.push_back({asset.name, {&asset}, false});
  }
  return events;
}

}  // namespace

std::vector<std::string> BankEventNames(const std::vector<Asset>& assets) {
  std::vector<std::string> names;
  for (const PlannedEvent& event : PlanEvents(assets)) names.push_back(event.name);
  return names;
}

json BuildBankJsonObject(AssetDb& db, const std::vector<Asset>& assets) {
  std::string ignored;
  return BuildBankJsonObject(db, assets, ignored);
}

json BuildBankJsonObject(AssetDb& db, const std::vector<Asset>& assets, std::string& error) {
  error.clear();
  json doc = json::object();
  doc["sampleRate"] = 48000;
  json events = json::array();
  // Two lookups per event: one read transaction for all of them, ended
  // however this returns.
  struct Reads {
    AssetDb& db;
    bool began;
    ~Reads() { db.EndReads(began); }
  } reads{db, db.BeginReads()};
  for (const PlannedEvent& planned : PlanEvents(assets)) {
    json event = json::object();
    event["name"] = planned.name;
    const Asset& first = *planned.members.front();
    if (planned.group) {
      json files = json::array();
      for (const Asset* member : planned.members) files.push_back(member->path);
      event["files"] = std::move(files);
      event["variation"] = first.variation == "roundrobin" ? "roundrobin" : "random";
    } else {
      event["file"] = first.path;
    }
    AddAssetKeys(db, first, event, error);
    events.push_back(std::move(event));
  }
  doc["events"] = std::move(events);

  const std::string duckText = db.GetSetting("duck_rules", "[]");
  if (!sqdsp::JsonNestingWithin(duckText) && error.empty())
    error = "the duck rules are nested too deeply (more than " + std::to_string(sqdsp::kStoredJsonMaxDepth) +
            " levels)";
  json duck = sqdsp::ParseStoredJson(duckText);
  if (!duck.is_discarded() && duck.is_array() && !duck.empty()) doc["duck"] = std::move(duck);
  return doc;
}

bool ExportBankJson(AssetDb& db, const std::vector<Asset>& assets, const std::string& outputPath,
                    std::string& message) {
  namespace fs = std::filesystem;
  std::string refusal;
  json doc = BuildBankJsonObject(db, assets, refusal);
  if (!refusal.empty()) {
    message = "export failed: " + refusal;
    return false;
  }
  std::error_code ec;
  fs::path folder = fs::path(outputPath).parent_path();
  if (folder.empty()) folder = fs::current_path(ec);
  auto relative = [&](json& value) {
    if (!value.is_string()) return;
    std::error_code error;
    const fs::path rel = fs::proximate(fs::path(value.get_ref<const std::string&>()), folder, error);
    if (!error && !rel.empty()) value = rel.generic_string();
  };
  for (json& event : doc["events"]) {
    if (!event.is_object()) continue;
    if (event.contains("file")) relative(event["file"]);
    if (event.contains("files") && event["files"].is_array())
      for (json& file : event["files"]) relative(file);
  }
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  // Replace invalid UTF-8 instead of throwing: names come from file names.
  if (out) out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  out.close();
  if (!out) {
    message = "export failed: " + outputPath;
    return false;
  }
  // The events written, not the rows given: library rows make none and a
  // variation group's members make one.
  const std::size_t count = doc["events"].size();
  message = "exported " + std::to_string(count) + (count == 1 ? " event" : " events") + " to " + outputPath +
            " (build the bank with Build Bank or --build-bank)";
  return true;
}

}  // namespace sqed
