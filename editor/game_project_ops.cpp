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
#include "bank/bank_description.h"
#include "dsp/wav_writer.h"
#include "library/waveform_cache.h"
#include "project/project_labels.h"
#include "sketch/staged_file.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

// The work-folder file stem of a request or event name: the name itself when
// it is a safe file name; otherwise the safe form plus a short hash of the
// real name, so that "a/b" and "a_b" never share a file.
std::string WorkFileStem(const std::string& name) {
    const std::string safe = SafeFileName(name);
    if (safe == name) return safe;
    char hash[16];
    std::snprintf(hash, sizeof hash, "_%08x", Sonorquill::Fnv1a32(name));
    return safe + hash;
}

// A work folder under `base` (absolute), created on use.
fs::path WorkFolder(const fs::path& base, const char* name) {
    const fs::path folder = base / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

// Files in the work folders (which may sit in a game's tree) are written
// through a staged file: a link at the name is replaced, never followed.
bool StageText(const fs::path& target, const std::string& text) {
    StagedFile file(target);
    std::string error;
    return file.Open(error) && file.WriteAll(std::vector<uint8_t>(text.begin(), text.end()), error) &&
           file.Finish(error) && file.Commit(error);
}

bool StageWav(const fs::path& target, const float* pcm, uint64_t frames, uint32_t channels, uint32_t rate) {
    StagedFile file(target);
    std::string error;
    return file.Open(error) &&
           sqdsp::WriteWavTo(file.fd(), pcm, frames, channels, rate, sqdsp::WavSamples::Float32, &error) &&
           file.Finish(error) && file.Commit(error);
}

// Copies `source` into `target` through a staged file; `error` says why not.
bool StageCopy(const std::string& source, const fs::path& target, std::string& error) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::error_code(errno, std::generic_category()).message();
        return false;
    }
    StagedFile file(target);
    bool ok = file.Open(error);
    std::vector<uint8_t> buffer(1 << 20);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::error_code(errno, std::generic_category()).message();
            ok = false;
        }
        if (n <= 0) break;
        ok = file.WriteAll(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), error);
    }
    ::close(in);
    return ok && file.Finish(error) && file.Commit(error);
}

// True when the project holds variation members of `name` (name__v0, ...):
// they answer the name, so a bank's single sound of that name is not adopted.
bool ProjectHasGroup(const std::set<std::string>& names, const std::string& name) {
    const std::string prefix = name + "__v";
    for (auto it = names.lower_bound(prefix); it != names.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
        std::string base;
        int index = 0;
        if (ParseVariationName(*it, base, index) && base == name) return true;
    }
    return false;
}

bool FileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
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
    gameProject.scanOk = ScanGameProject(folder, gameProject.scan);
    if (gameProject.scanOk) db.SetSetting("game_project", folder);
    if (gameProject.row >= static_cast<int>(gameProject.scan.requests.size())) gameProject.row = -1;
    RefreshBackupNames(true);
    return gameProject.scanOk;
}

void EditorApp::ScanStoredGameProject() {
    const std::string stored = db.GetSetting("game_project", "");
    std::snprintf(gameProject.path, sizeof gameProject.path, "%s", stored.c_str());
    if (gameProject.path[0] != '\0') gameProject.scanOk = ScanGameProject(gameProject.path, gameProject.scan);
    RefreshBackupNames(true);
}

// ---- work folders ----

std::string EditorApp::GpWorkBase() const {
    if (!gameProject.dataDir.empty()) return gameProject.dataDir;
    return GpStartBase();
}

std::string EditorApp::GpStartBase() const {
    if (!workDir.empty()) return workDir;
    std::error_code ec;
    return fs::current_path(ec).string();
}

std::string EditorApp::FindOriginalBackup(const std::string& name) const {
    const std::string stem = WorkFileStem(name);
    const std::string legacy = SafeFileName(name);
    // Before names were made unique, a changed name was stored under its safe
    // form; that file is still this request's unless a request has that name.
    bool legacyIsOurs = legacy != stem;
    for (const GameRequest& r : gameProject.scan.requests)
        if (legacyIsOurs && r.name == legacy) legacyIsOurs = false;
    for (const std::string& base : {GpWorkBase(), GpStartBase()}) {
        const fs::path folder = fs::path(base) / kOriginals;
        if (FileExists(folder / (stem + ".wav"))) return (folder / (stem + ".wav")).string();
        if (legacyIsOurs && FileExists(folder / (legacy + ".wav"))) return (folder / (legacy + ".wav")).string();
    }
    return {};
}

void EditorApp::RefreshBackupNames(bool force) {
    // The folders are listed again only when one of their modification
    // times moved (a search runs this on every keystroke). A time still
    // this close to now may yet be shared by a later change (file systems
    // keep it coarsely), so such a listing is not trusted.
    const fs::path folders[] = {fs::path(GpWorkBase()) / kOriginals, fs::path(GpStartBase()) / kOriginals};
    std::string where;
    int64_t stamp = 1;
    bool settled = true;
    for (const fs::path& folder : folders) {
        where += folder.native() + '\n';
        std::error_code ec;
        const fs::file_time_type modified = fs::last_write_time(folder, ec);
        if (ec) continue;
        stamp = stamp * 1000003 + static_cast<int64_t>(modified.time_since_epoch().count());
        settled = settled && fs::file_time_type::clock::now() - modified > std::chrono::seconds(2);
    }
    if (!force && stamp == gameProject.backupsStamp && where == gameProject.backupsFolder) return;
    gameProject.backupsStamp = settled ? stamp : 0;
    gameProject.backupsFolder = where;

    gameProject.backupNames.clear();
    // One listing per folder: a sheet may hold many thousands of requests.
    std::set<std::string> files;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".wav") files.insert(it->path().stem().string());
    }
    // Every backup by its file's name, and each request whose backup is kept
    // under a changed name by the request's own.
    gameProject.backupNames = files;
    if (files.empty()) return;
    for (const GameRequest& r : gameProject.scan.requests) {
        const std::string stem = WorkFileStem(r.name);
        if (files.count(stem) != 0 || (stem != r.name && files.count(SafeFileName(r.name)) != 0 &&
                                       !FindOriginalBackup(r.name).empty()))
            gameProject.backupNames.insert(r.name);
    }
}

// ---- assignments ----

int EditorApp::RemoveAssignment(const std::string& name, const std::string& keepPath) {
    const std::string keep = keepPath.empty() ? std::string() : WeaklyCanonical(keepPath);
    std::error_code ec;
    // The copies this workflow made, beside the database or (older ones) in
    // the folder the editor was started from.
    std::vector<std::string> managed;
    for (const std::string& base : {GpWorkBase(), GpStartBase()})
        for (const char* folder : {kAssigned, kBankImport}) managed.push_back(WeaklyCanonical(fs::path(base) / folder));
    double ms = 0.0;
    int deleted = 0;
    for (const Asset& a : db.Search(name, AssetFilter::Project, ms)) {
        if (a.name != name) continue;
        const std::string file = WeaklyCanonical(a.path);
        bool ours = false;
        for (const std::string& folder : managed) ours = ours || IsInside(file, folder);
        if (ours && file != keep) fs::remove(file, ec);
        if (db.DeleteAsset(a.id)) ++deleted;
    }
    return deleted;
}

void EditorApp::SaveGpRemoved() {
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& n : gameProject.removed) names.push_back(n);
    db.SetSetting("gp_removed", names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void EditorApp::SaveGpChanged() {
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& n : gameProject.changed) names.push_back(n);
    db.SetSetting("gp_changed", names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<std::string> EditorApp::BankGroupMembers(const GameRequest& request) const {
    std::vector<std::string> members;
    if (request.bankIndex < 0 || static_cast<size_t>(request.bankIndex) >= gameProject.scan.banks.size())
        return members;
    const GameBank& bank = gameProject.scan.banks[static_cast<size_t>(request.bankIndex)];
    const GameBankEvent* entry = FindEvent(bank, request.id);
    if (entry == nullptr || entry->dataOffset != 0 || entry->firstMember == 0) return members;
    // A variation group's members are named name__v0, name__v1, ...; a state
    // group's events are not, and are left alone.
    std::map<int, std::string> byIndex;
    for (const GameBankEvent& e : bank.events) {
        std::string base;
        int index = 0;
        if (e.isMember && e.dataOffset != 0 && ParseVariationName(e.name, base, index) && base == request.name)
            byIndex.emplace(index, e.name);
    }
    for (const auto& [index, name] : byIndex) members.push_back(name);
    return members;
}

void EditorApp::BackupOriginal(const GameRequest& request) {
    if (request.bankIndex < 0 || static_cast<size_t>(request.bankIndex) >= gameProject.scan.banks.size()) return;
    const GameBank& bank = gameProject.scan.banks[static_cast<size_t>(request.bankIndex)];
    const GameBankEvent* event = FindEvent(bank, request.id);
    if (event == nullptr) return;
    const fs::path folder = WorkFolder(GpWorkBase(), kOriginals);
    // One sound and its flags; the first backup of a name stays for good.
    auto backup = [&](const GameBankEvent& e, const std::string& name, nlohmann::json sidecar) {
        if (!FindOriginalBackup(name).empty()) return true;
        const std::string stem = WorkFileStem(name);
        std::vector<float> pcm;
        if (!ExtractBankEventPcm(bank, e, pcm) || pcm.empty() || bank.channels == 0) return false;
        const uint64_t frames = std::min<uint64_t>(e.frames, pcm.size() / bank.channels);
        // Keys in alphabetical order, as the json object keeps them.
        sidecar["compress"] = e.codec == Sonorquill::kSqbCodecQoa;
        sidecar["loop"] = (e.flags & Sonorquill::kSqbFlagLooping) != 0;
        sidecar["stream"] = (e.flags & Sonorquill::kSqbFlagStreamed) != 0;
        // The sidecar goes first: a backup sound is never without its flags.
        return StageText(folder / (stem + ".json"), sidecar.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) &&
               StageWav(folder / (stem + ".wav"), pcm.data(), frames, bank.channels, bank.sampleRate);
    };
    // A variation group is backed up member by member; its own backup (the
    // first member's sound) lists them, so that Restore brings all back.
    nlohmann::json groupSidecar = nlohmann::json::object();
    const std::vector<std::string> members = BankGroupMembers(request);
    if (!members.empty()) {
        for (const std::string& name : members) {
            const GameBankEvent* member = FindEvent(bank, Sonorquill::Fnv1a32(name));
            if (member == nullptr || !backup(*member, name, nlohmann::json::object())) return;
        }
        const GameBankEvent* first = FindEvent(bank, Sonorquill::Fnv1a32(members.front()));
        groupSidecar = {{"members", members}, {"variation", event->mode == 1 ? "roundrobin" : "random"}};
        const auto bus = bank.busByEvent.find(event->id);
        if (bus != bank.busByEvent.end()) groupSidecar["bus"] = bus->second;
        if (first != nullptr) event = first;
    }
    if (backup(*event, request.name, groupSidecar)) gameProject.backupNames.insert(request.name);
}

// Makes a copy of `source` the request's sound: copy beside the destination,
// check that it decodes, rename into place, then drop the old assignment and
// import. On failure `error` says why and the previous assignment is intact.
// Returns the new asset's id, or 0.
int64_t EditorApp::InstallRequestSound(const GameRequest& request, const std::string& source,
                                       const std::string& extension, std::string& error) {
    const fs::path folder = WorkFolder(GpWorkBase(), kAssigned);
    const fs::path destination = folder / (WorkFileStem(request.name) + extension);
    std::error_code ec;
    if (!fs::exists(source, ec)) {
        error = "copy failed: " + source + " (" + std::make_error_code(std::errc::no_such_file_or_directory).message() + ")";
        return 0;
    }
    // Only a sound that decodes replaces the previous one.
    WaveformCache probe;
    AudioFileInfo info;
    if (!BuildWaveformCache(source.c_str(), probe, info)) {
        error = "import failed: decode failed: " + source;
        return 0;
    }
    std::string why;
    if (!StageCopy(source, destination, why)) {
        error = "copy failed: " + source + " (" + why + ")";
        return 0;
    }

    RemoveAssignment(request.name, destination.string());
    bool removals = gameProject.removed.erase(request.name) != 0;
    // One sound answers a request that is a variation group in its bank: the
    // members leave with the next rebuild, or the bank would hold an event
    // and a group of the same id.
    for (const std::string& member : BankGroupMembers(request)) {
        RemoveAssignment(member, std::string());
        removals = gameProject.removed.insert(member).second || removals;
    }
    if (removals) SaveGpRemoved();

    std::string importError;
    const int64_t id = ImportNamed(db, destination, "assigned", request.name, importError);
    if (id == 0) error = "import failed: " + importError;
    // The game's bank still holds the previous sound until it is rebuilt.
    if (id != 0 && request.bankIndex >= 0 && gameProject.changed.insert(request.name).second) SaveGpChanged();
    return id;
}

// The request sheet decides looping and streaming; compression stays as imported.
void EditorApp::ApplyRequestFlags(int64_t id, const GameRequest& request) {
    Asset row;
    const bool compressed = db.GetAssetById(id, row) && row.compressed;
    db.SetAssetFlags(id, request.loop, request.stream, compressed);
}

bool EditorApp::AssignSelectedToRequest(const GameRequest& request) {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) return false;
    const Asset source = library.results[static_cast<size_t>(library.selected)];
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
    ReportSuccess(Format(i18n.T("GP_ASSIGNED_FMT"), source.name, request.name));
    RunSearch();
    if (!SelectAssetById(keep)) SelectAssetById(id);
    return true;
}

bool EditorApp::AssignFileToRequest(const GameRequest& request, const std::string& file) {
    const int64_t keep = library.SelectedAssetId();
    BackupOriginal(request);
    std::string error;
    const int64_t id = InstallRequestSound(request, file, fs::path(file).extension().string(), error);
    if (id == 0) return false;
    ApplyRequestFlags(id, request);
    RunSearch();
    if (!SelectAssetById(keep)) SelectAssetById(id);
    return true;
}

namespace {

// A backup's sidecar (beside the .wav); not an object when missing or broken.
nlohmann::json ReadSidecar(const fs::path& backup) {
    std::ifstream in(fs::path(backup).replace_extension(".json"), std::ios::binary);
    if (!in) return nlohmann::json();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return sqdsp::ParseStoredJson(text);
}

// The sidecar's flags over the start values; a value of another type than
// boolean keeps the start value.
void ApplySidecarFlags(AssetDb& db, int64_t id, const nlohmann::json& sidecar, bool loop, bool stream) {
    bool compress = false;
    if (sidecar.is_object()) {
        auto read = [&sidecar](const char* key, bool& value) {
            const auto it = sidecar.find(key);
            if (it != sidecar.end() && it->is_boolean()) value = it->get<bool>();
        };
        read("loop", loop);
        read("stream", stream);
        read("compress", compress);
    }
    db.SetAssetFlags(id, loop, stream, compress);
}

} // namespace

bool EditorApp::RestoreOriginal(const GameRequest& request) {
    const std::string found = FindOriginalBackup(request.name);
    if (found.empty()) return false;
    const fs::path backup(found);
    const nlohmann::json sidecar = ReadSidecar(backup);
    const auto members = sidecar.is_object() ? sidecar.find("members") : sidecar.end();
    if (sidecar.is_object() && members != sidecar.end() && members->is_array() && !members->empty())
        return RestoreOriginalGroup(request, backup.string());
    const int64_t keep = library.SelectedAssetId();
    std::string error;
    const int64_t id = InstallRequestSound(request, backup.string(), ".wav", error);
    if (id == 0) {
        status = error;
        RunSearch();
        SelectAssetById(keep);
        return false;
    }
    ApplySidecarFlags(db, id, sidecar, request.loop, request.stream);
    ReportSuccess(Format(i18n.T("GP_RESTORED_FMT"), request.name));
    RunSearch();
    if (!SelectAssetById(keep)) SelectAssetById(id);
    return true;
}

// The group's members come back from their own backups, the first carrying
// the group's settings, and the single sound that replaced them goes.
bool EditorApp::RestoreOriginalGroup(const GameRequest& request, const std::string& backup) {
    const nlohmann::json sidecar = ReadSidecar(backup);
    if (!sidecar.is_object() || !sidecar.contains("members") || !sidecar["members"].is_array()) return false;
    std::vector<std::pair<std::string, std::string>> members;  // name, backup
    for (const nlohmann::json& name : sidecar["members"]) {
        const std::string member = name.is_string() ? name.get<std::string>() : std::string();
        const std::string found = member.empty() ? std::string() : FindOriginalBackup(member);
        if (found.empty()) {
            status = "restore failed: no backup of " + (member.empty() ? std::string("a member") : member);
            return false;
        }
        members.emplace_back(member, found);
    }
    const int64_t keep = library.SelectedAssetId();
    for (size_t i = 0; i < members.size(); ++i) {
        GameRequest member;
        member.name = members[i].first;
        member.id = Sonorquill::Fnv1a32(member.name);
        std::string error;
        const int64_t id = InstallRequestSound(member, members[i].second, ".wav", error);
        if (id == 0) {
            status = error;
            RunSearch();
            SelectAssetById(keep);
            return false;
        }
        ApplySidecarFlags(db, id, ReadSidecar(members[i].second), false, false);
        if (i == 0) {
            const auto variation = sidecar.find("variation");
            db.SetAssetVariation(id, variation != sidecar.end() && *variation == "roundrobin" ? "roundrobin" : "");
            const auto bus = sidecar.find("bus");
            if (bus != sidecar.end() && bus->is_string()) db.SetAssetBus(id, bus->get<std::string>());
        }
    }
    RemoveAssignment(request.name, std::string());
    if (request.bankIndex >= 0 && gameProject.changed.insert(request.name).second) SaveGpChanged();
    ReportSuccess(Format(i18n.T("GP_RESTORED_FMT"), request.name));
    RunSearch();
    SelectAssetById(keep);
    return true;
}

void EditorApp::UnassignRequest(const GameRequest& request) {
    BackupOriginal(request);
    RemoveAssignment(request.name, std::string());
    if (request.bankIndex >= 0) {
        gameProject.removed.insert(request.name);
        SaveGpRemoved();
    }
    ReportSuccess(Format(i18n.T("GP_UNASSIGNED_FMT"), request.name));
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
    const fs::path folder = WorkFolder(GpWorkBase(), kBankImport);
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
        if (library.projectNames.count(e.name) != 0 || gameProject.removed.count(e.name) != 0 ||
            ProjectHasGroup(library.projectNames, e.name))
            continue;
        std::vector<float> pcm;
        const fs::path file = folder / (WorkFileStem(e.name) + ".wav");
        if (!ExtractBankEventPcm(bank, e, pcm) || pcm.empty() || bank.channels == 0 ||
            pcm.size() / bank.channels < e.frames ||
            !StageWav(file, pcm.data(), e.frames, bank.channels, bank.sampleRate)) {
            ++failed;
            continue;
        }
        std::string error;
        Asset asset;
        if (ImportNamed(db, file, "bank_import", e.name, error) == 0 || !firstProjectAsset(e.name, asset)) {
            ++failed;
            continue;
        }
        library.projectNames.insert(e.name);  // a repeated name in the bank is adopted once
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
    if (failed == 0)
        ReportSuccess(buffer);
    else
        ReportFailure(buffer);
    RunSearch();
}

void EditorApp::PlayBankEvent(const GameBank& bank, const GameBankEvent& event) {
    if (!audioOk) return;
    if (gameProject.auditionEventId == event.id && player.IsPlaying()) {
        player.Stop();
        gameProject.auditionEventId = 0;
        return;
    }
    std::vector<float> pcm;
    if (!ExtractBankEventPcm(bank, event, pcm) || pcm.empty() || bank.channels == 0) {
        status = i18n.T("GP_PLAY_FAIL");
        return;
    }
    if (player.PlayBuffer(pcm.data(), pcm.size() / bank.channels, bank.channels, bank.sampleRate, false)) {
        gameProject.auditionEventId = event.id;
        preview.Start(-1, false);
    }
}

int EditorApp::MissingBankEvents(const GameBank& bank) const {
    int missing = 0;
    for (const GameBankEvent& e : bank.events)
        if (e.dataOffset != 0 && !e.name.empty() && library.projectNames.count(e.name) == 0 &&
            gameProject.removed.count(e.name) == 0 && !ProjectHasGroup(library.projectNames, e.name))
            ++missing;
    return missing;
}

bool EditorApp::RebuildGameBank(const GameBank& bank) {
    if (MissingBankEvents(bank) > 0) AdoptBankEvents(bank);
    double ms = 0.0;
    const std::vector<Asset> all = db.Search("", AssetFilter::Project, ms);

    // In a project of several banks, a sound whose event another bank holds
    // (and this one does not) belongs to that bank: it is left out here.
    std::set<uint32_t> here, elsewhere;
    for (const GameBank& other : gameProject.scan.banks)
        for (const GameBankEvent& e : other.events) (other.path == bank.path ? here : elsewhere).insert(e.id);
    for (const GameBankEvent& e : bank.events) here.insert(e.id);
    std::vector<Asset> assets;
    std::set<std::string> leftOut;  // event names, a variation group once
    for (const Asset& a : all) {
        std::string event = a.name;
        int index = 0;
        std::string base;
        if (ParseVariationName(a.name, base, index)) event = base;
        const uint32_t ids[2] = {Sonorquill::Fnv1a32(a.name), Sonorquill::Fnv1a32(event)};
        const bool ownHere = here.count(ids[0]) != 0 || here.count(ids[1]) != 0;
        const bool ownElsewhere = elsewhere.count(ids[0]) != 0 || elsewhere.count(ids[1]) != 0;
        if (!ownHere && ownElsewhere) {
            leftOut.insert(event);
            continue;
        }
        assets.push_back(a);
    }
    // The builder writes a temporary file beside the bank and renames it, so
    // the game's bank is replaced whole or not at all.
    if (!BuildSqbTo(bank.path, assets)) return false;
    if (!leftOut.empty()) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, i18n.T("GP_LEFT_OTHER_BANKS_FMT"), static_cast<int>(leftOut.size()));
        ReportSuccess(status + "; " + buffer);
    }
    // What this bank now holds is built.
    bool changed = false;
    for (const Asset& a : assets) {
        std::string base;
        int index = 0;
        changed = gameProject.changed.erase(a.name) != 0 || changed;
        if (ParseVariationName(a.name, base, index)) changed = gameProject.changed.erase(base) != 0 || changed;
    }
    if (changed) SaveGpChanged();
    return true;
}

bool EditorApp::RescanAfterRebuild() {
    const std::string root = gameProject.scan.root;
    if (!ScanGameProjectFolder(root)) return false;
    // A removal that reached the game's banks is done.
    std::set<uint32_t> inBanks;
    for (const GameBank& bank : gameProject.scan.banks)
        for (const GameBankEvent& e : bank.events) inBanks.insert(e.id);
    for (auto it = gameProject.removed.begin(); it != gameProject.removed.end();)
        it = inBanks.count(Sonorquill::Fnv1a32(*it)) == 0 ? gameProject.removed.erase(it) : std::next(it);
    SaveGpRemoved();
    return true;
}

// ---- texts ----

std::string EditorApp::NormalSiblingDesc(const std::string& name) const {
    return NormalSiblingText(gameProject.scan, name);
}

std::string EditorApp::GameProjectLabel() const { return ProjectLabel(gameProject.scan); }

} // namespace sqed
