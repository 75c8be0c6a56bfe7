// The request workflow of the game-project section: scanning, assigning a
// sound to a request, backups of the game's originals, restore, unassign,
// adopting a bank's events and auditioning them.
//
// A request's sound is the project asset named like the request. Installing
// a new sound copies it into "sq_assigned" under a temporary name, checks
// that it decodes, renames it into place and only then removes the previous
// assignment: a failed copy or import leaves the old sound as it was.
#include "editor/editor_app.h"

#include "sonorquill/format/sqb_format.h"
#include "dsp/json_depth.h"
#include "dsp/wav_writer.h"
#include "library/waveform_cache.h"
#include "project/project_labels.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sqed {
namespace {

constexpr const char* kOriginals = "sq_originals";
constexpr const char* kAssigned = "sq_assigned";
constexpr const char* kBankImport = "sq_bank_import";

// A name from a sheet or a bank as a file name that stays inside its folder:
// no separator can lead elsewhere and no NUL can cut the name short.
std::string SafeFileName(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return name;
}

// A work folder made absolute against the current directory and created.
fs::path WorkFolder(const char* name) {
    std::error_code ec;
    fs::path folder = fs::absolute(name, ec);
    if (ec) folder = fs::path(name);
    fs::create_directories(folder, ec);
    return folder;
}

std::string Format(const char* format, const std::string& a) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a.c_str());
    return buffer;
}

std::string Format(const char* format, const std::string& a, const std::string& b) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str());
    return buffer;
}

const GameBankEvent* FindEvent(const GameBank& bank, uint32_t id) {
    for (const GameBankEvent& e : bank.events)
        if (e.id == id) return &e;
    return nullptr;
}

bool IsInside(const std::string& file, const std::string& folder) {
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
           (file[folder.size()] == '/' || file[folder.size()] == '\\');
}

std::string WeaklyCanonical(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.string() : c.string();
}

// Imports `file` (full mode) as the project asset `name`. The import names an
// asset by its file's stem, which differs from the name when the name had to
// be made safe for a file name; the asset keeps the real name so that the
// request (or bank event) still finds its sound. The asset's id, or 0.
int64_t ImportNamed(AssetDb& db, const fs::path& file, const char* category, const std::string& name,
                    std::string& error) {
    double ms = 0.0;
    if (!db.ImportFile(file.string(), category, ImportMode::Full, error, ms)) return 0;
    for (const Asset& a : db.Search(file.stem().string(), AssetFilter::Project, ms)) {
        if (a.path != file.string()) continue;
        if (a.name != name) db.RenameAsset(a.id, name);
        return a.id;
    }
    error = file.string();
    return 0;
}

} // namespace

// ---- scan ----

bool EditorApp::ScanGameProjectFolder(const std::string& folder) {
    gpScanOk = ScanGameProject(folder, gameScan);
    if (gpScanOk) db.SetSetting("game_project", folder);
    if (gpRow >= static_cast<int>(gameScan.requests.size())) gpRow = -1;
    return gpScanOk;
}

void EditorApp::ScanStoredGameProject() {
    const std::string stored = db.GetSetting("game_project", "");
    std::snprintf(gameProjectPath, sizeof gameProjectPath, "%s", stored.c_str());
    if (gameProjectPath[0] != '\0') gpScanOk = ScanGameProject(gameProjectPath, gameScan);
}

// ---- assignments ----

int EditorApp::RemoveAssignment(const std::string& name, const std::string& keepPath) {
    const std::string keep = keepPath.empty() ? std::string() : WeaklyCanonical(keepPath);
    std::error_code ec;
    const std::string assigned = WeaklyCanonical(fs::absolute(kAssigned, ec));
    const std::string bankImport = WeaklyCanonical(fs::absolute(kBankImport, ec));
    double ms = 0.0;
    int deleted = 0;
    for (const Asset& a : db.Search(name, AssetFilter::Project, ms)) {
        if (a.name != name) continue;
        const std::string file = WeaklyCanonical(a.path);
        if ((IsInside(file, assigned) || IsInside(file, bankImport)) && file != keep) fs::remove(file, ec);
        if (db.DeleteAsset(a.id)) ++deleted;
    }
    return deleted;
}

void EditorApp::SaveGpRemoved() {
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& n : gpRemoved) names.push_back(n);
    db.SetSetting("gp_removed", names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void EditorApp::BackupOriginal(const GameRequest& request) {
    if (request.bankIndex < 0 || static_cast<size_t>(request.bankIndex) >= gameScan.banks.size()) return;
    const GameBank& bank = gameScan.banks[static_cast<size_t>(request.bankIndex)];
    const GameBankEvent* event = FindEvent(bank, request.id);
    if (event == nullptr) return;
    const fs::path folder = WorkFolder(kOriginals);
    const fs::path target = folder / (SafeFileName(request.name) + ".wav");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return;  // the first backup stays for good
    std::vector<float> pcm;
    if (!ExtractBankEventPcm(bank, *event, pcm) || pcm.empty() || bank.channels == 0) return;
    const uint64_t frames = std::min<uint64_t>(event->frames, pcm.size() / bank.channels);
    if (!sqdsp::WriteWavFloat(target.string(), pcm.data(), frames, bank.channels, bank.sampleRate)) return;
    // Keys in alphabetical order, as the json object keeps them.
    const nlohmann::json sidecar = {{"compress", event->codec == Sonorquill::kSqbCodecQoa},
                                    {"loop", (event->flags & Sonorquill::kSqbFlagLooping) != 0},
                                    {"stream", (event->flags & Sonorquill::kSqbFlagStreamed) != 0}};
    std::ofstream out(folder / (SafeFileName(request.name) + ".json"), std::ios::binary | std::ios::trunc);
    out << sidecar.dump();
    backupNames.insert(request.name);
}

// Makes a copy of `source` the request's sound: copy beside the destination,
// check that it decodes, rename into place, then drop the old assignment and
// import. On failure `error` says why and the previous assignment is intact.
// Returns the new asset's id, or 0.
int64_t EditorApp::InstallRequestSound(const GameRequest& request, const std::string& source,
                                       const std::string& extension, std::string& error) {
    const fs::path folder = WorkFolder(kAssigned);
    const fs::path destination = folder / (SafeFileName(request.name) + extension);
    const fs::path temporary =
        folder / (".sq_tmp_" + std::to_string(::getpid()) + "_" + SafeFileName(request.name) + extension);
    std::error_code ec;
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = "copy failed: " + source + " (" + ec.message() + ")";
        return 0;
    }
    WaveformCache probe;
    AudioFileInfo info;
    if (!BuildWaveformCache(temporary.string().c_str(), probe, info)) {
        fs::remove(temporary, ec);
        error = "import failed: decode failed: " + source;
        return 0;
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = "copy failed: " + source + " (" + ec.message() + ")";
        return 0;
    }

    RemoveAssignment(request.name, destination.string());
    if (gpRemoved.erase(request.name) != 0) SaveGpRemoved();

    std::string importError;
    const int64_t id = ImportNamed(db, destination, "assigned", request.name, importError);
    if (id == 0) error = "import failed: " + importError;
    return id;
}

// The request sheet decides looping and streaming; compression stays as imported.
void EditorApp::ApplyRequestFlags(int64_t id, const GameRequest& request) {
    Asset row;
    const bool compressed = db.GetAssetById(id, row) && row.compressed;
    db.SetAssetFlags(id, request.loop, request.stream, compressed);
}

bool EditorApp::AssignSelectedToRequest(const GameRequest& request) {
    if (selected < 0 || selected >= static_cast<int>(results.size())) return false;
    const Asset source = results[static_cast<size_t>(selected)];
    const int64_t keep = source.id;
    // Read before anything changes: the source may itself be the request's
    // current sound, whose row the install replaces.
    const std::string sourceChain = db.GetChain(source.id);
    BackupOriginal(request);
    std::string error;
    const int64_t id = InstallRequestSound(request, source.path, fs::path(source.path).extension().string(), error);
    if (id == 0) {
        status = error;
        RunSearch();
        SelectAssetById(keep);
        return false;
    }
    ApplyRequestFlags(id, request);
    if (!sourceChain.empty()) db.SetChain(id, sourceChain);
    status = Format(i18n.T("GP_ASSIGNED_FMT"), source.name, request.name);
    RunSearch();
    if (!SelectAssetById(keep)) SelectAssetById(id);
    return true;
}

bool EditorApp::AssignFileToRequest(const GameRequest& request, const std::string& file) {
    const int64_t keep = SelectedAssetId();
    BackupOriginal(request);
    std::string error;
    const int64_t id = InstallRequestSound(request, file, fs::path(file).extension().string(), error);
    if (id == 0) return false;
    ApplyRequestFlags(id, request);
    RunSearch();
    if (!SelectAssetById(keep)) SelectAssetById(id);
    return true;
}

bool EditorApp::RestoreOriginal(const GameRequest& request) {
    const fs::path folder = WorkFolder(kOriginals);
    const fs::path backup = folder / (SafeFileName(request.name) + ".wav");
    std::error_code ec;
    if (!fs::exists(backup, ec)) return false;
    const int64_t keep = SelectedAssetId();
    std::string error;
    const int64_t id = InstallRequestSound(request, backup.string(), ".wav", error);
    if (id == 0) {
        status = error;
        RunSearch();
        SelectAssetById(keep);
        return false;
    }
    bool loop = request.loop, stream = request.stream, compress = false;
    std::ifstream in(folder / (SafeFileName(request.name) + ".json"), std::ios::binary);
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const nlohmann::json sidecar = sqdsp::ParseStoredJson(text);
        if (sidecar.is_object()) {
            // A value of another type than boolean keeps the start value.
            auto read = [&sidecar](const char* key, bool& value) {
                const auto it = sidecar.find(key);
                if (it != sidecar.end() && it->is_boolean()) value = it->get<bool>();
            };
            read("loop", loop);
            read("stream", stream);
            read("compress", compress);
        }
    }
    db.SetAssetFlags(id, loop, stream, compress);
    status = Format(i18n.T("GP_RESTORED_FMT"), request.name);
    RunSearch();
    if (!SelectAssetById(keep)) SelectAssetById(id);
    return true;
}

void EditorApp::UnassignRequest(const GameRequest& request) {
    BackupOriginal(request);
    RemoveAssignment(request.name, std::string());
    if (request.bankIndex >= 0) {
        gpRemoved.insert(request.name);
        SaveGpRemoved();
    }
    status = Format(i18n.T("GP_UNASSIGNED_FMT"), request.name);
    RunSearch();
}

// ---- banks ----

void EditorApp::ApplyBankRtpc(const GameBank& bank, uint32_t ownerId, int64_t assetId) {
    nlohmann::json curves = nlohmann::json::array();
    for (const GameRtpcBinding& b : bank.rtpc) {
        if (b.id != ownerId) continue;
        nlohmann::json points = nlohmann::json::array();
        for (const auto& [x, y] : b.points) points.push_back({x, y});
        curves.push_back({{"param", b.param}, {"target", b.target == 1 ? "pitch" : "volume"}, {"points", points}});
    }
    if (!curves.empty())
        db.SetRtpc(assetId, curves.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void EditorApp::AdoptBankEvents(const GameBank& bank) {
    const fs::path folder = WorkFolder(kBankImport);
    int adopted = 0, failed = 0;
    double ms = 0.0;
    auto firstProjectAsset = [&](const std::string& name, Asset& out) {
        for (const Asset& a : db.Search(name, AssetFilter::Project, ms))
            if (a.name == name) {
                out = a;
                return true;
            }
        return false;
    };
    for (const GameBankEvent& e : bank.events) {
        if (e.dataOffset == 0 || e.name.empty()) continue;
        if (projectNames.count(e.name) != 0 || gpRemoved.count(e.name) != 0) continue;
        std::vector<float> pcm;
        const fs::path file = folder / (SafeFileName(e.name) + ".wav");
        if (!ExtractBankEventPcm(bank, e, pcm) || pcm.empty() || bank.channels == 0 ||
            pcm.size() / bank.channels < e.frames ||
            !sqdsp::WriteWavFloat(file.string(), pcm.data(), e.frames, bank.channels, bank.sampleRate)) {
            ++failed;
            continue;
        }
        std::string error;
        Asset asset;
        if (ImportNamed(db, file, "bank_import", e.name, error) == 0 || !firstProjectAsset(e.name, asset)) {
            ++failed;
            continue;
        }
        projectNames.insert(e.name);  // a repeated name in the bank is adopted once
        db.SetAssetFlags(asset.id, (e.flags & Sonorquill::kSqbFlagLooping) != 0,
                         (e.flags & Sonorquill::kSqbFlagStreamed) != 0, e.codec == Sonorquill::kSqbCodecQoa);
        const auto bus = bank.busByEvent.find(e.id);
        if (bus != bank.busByEvent.end()) db.SetAssetBus(asset.id, bus->second);
        if (e.loopStart != 0 && bank.sampleRate != 0)
            db.SetAssetLoopStart(asset.id, static_cast<double>(e.loopStart) * 1000.0 / bank.sampleRate);
        ApplyBankRtpc(bank, e.id, asset.id);
        ++adopted;
    }
    // A group's settings live on its first member.
    for (const GameBankEvent& group : bank.events) {
        if (group.dataOffset != 0 || group.firstMember == 0) continue;
        const GameBankEvent* member = FindEvent(bank, group.firstMember);
        Asset asset;
        if (member == nullptr || member->name.empty() || !firstProjectAsset(member->name, asset)) continue;
        db.SetAssetVariation(asset.id, group.mode == 1 ? "roundrobin" : "");
        const auto bus = bank.busByEvent.find(group.id);
        if (bus != bank.busByEvent.end()) db.SetAssetBus(asset.id, bus->second);
        ApplyBankRtpc(bank, group.id, asset.id);
    }
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, i18n.N("GP_ADOPTED_FMT", adopted), adopted, failed);
    status = buffer;
    RunSearch();
}

void EditorApp::PlayBankEvent(const GameBank& bank, const GameBankEvent& event) {
    if (!audioOk) return;
    if (auditionEventId == event.id && player.IsPlaying()) {
        player.Stop();
        auditionEventId = 0;
        return;
    }
    std::vector<float> pcm;
    if (!ExtractBankEventPcm(bank, event, pcm) || pcm.empty() || bank.channels == 0) {
        status = i18n.T("GP_PLAY_FAIL");
        return;
    }
    if (player.PlayBuffer(pcm.data(), pcm.size() / bank.channels, bank.channels, bank.sampleRate, false)) {
        auditionEventId = event.id;
        previewAssetId = -1;
        previewProcessed = false;
        previewLoopStart = -1.0f;
        previewLoopEnd = -1.0f;
        playPos = -1.0f;
    }
}

int EditorApp::MissingBankEvents(const GameBank& bank) const {
    int missing = 0;
    for (const GameBankEvent& e : bank.events)
        if (e.dataOffset != 0 && !e.name.empty() && projectNames.count(e.name) == 0 && gpRemoved.count(e.name) == 0)
            ++missing;
    return missing;
}

bool EditorApp::RebuildGameBank(const GameBank& bank) {
    if (MissingBankEvents(bank) > 0) AdoptBankEvents(bank);
    double ms = 0.0;
    const std::vector<Asset> assets = db.Search("", AssetFilter::Project, ms);
    // The builder writes a temporary file beside the bank and renames it, so
    // the game's bank is replaced whole or not at all.
    return BuildSqbTo(bank.path, assets);
}

bool EditorApp::RescanAfterRebuild() {
    const std::string root = gameScan.root;
    if (!ScanGameProjectFolder(root)) return false;
    // A removal that reached the game's banks is done.
    std::set<uint32_t> inBanks;
    for (const GameBank& bank : gameScan.banks)
        for (const GameBankEvent& e : bank.events) inBanks.insert(e.id);
    for (auto it = gpRemoved.begin(); it != gpRemoved.end();)
        it = inBanks.count(Sonorquill::Fnv1a32(*it)) == 0 ? gpRemoved.erase(it) : std::next(it);
    SaveGpRemoved();
    return true;
}

// ---- texts ----

std::string EditorApp::NormalSiblingDesc(const std::string& name) const { return NormalSiblingText(gameScan, name); }

std::string EditorApp::GameProjectLabel() const { return ProjectLabel(gameScan); }

} // namespace sqed
