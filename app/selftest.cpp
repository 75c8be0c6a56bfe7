// --selftest: the whole tool end to end on one fixture file, one line per
// check and a verdict. Every scratch file lives in one private folder made
// for the run (never at fixed names in a shared temporary folder, where
// another user could plant a link or a second run could trample the first);
// the folder is left behind for inspection.
//
// [SECTION] scratch folder and small file helpers
// [SECTION] checks: import .. lufs (database, audio, bank and kit paths)
// [SECTION] checks: playback, sketches, instrument rack, languages
// [SECTION] RunSelftest: the checks in order and the verdict
#include "app/headless_commands.h"

#include "bank/bank_builder.h"
#include "bank/bank_description.h"
#include "bank/game_bank.h"
#include "dsp/audio_buffer.h"
#include "dsp/loudness.h"
#include "dsp/processor.h"
#include "dsp/processor_chain.h"
#include "dsp/wav_writer.h"
#include "editor/i18n.h"
#include "kit/integration_kit.h"
#include "library/asset_db.h"
#include "library/audio_import.h"
#include "library/preview_player.h"
#include "library/waveform_cache.h"
#include "app/selftest_sketch.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace sqed {

namespace {

// ---- [SECTION] scratch folder and small file helpers ----

// A fresh folder only this user can enter, under $TMPDIR (or /tmp).
std::string MakeScratchFolder() {
    // An unset or empty TMPDIR falls back to /tmp, and trailing slashes are trimmed (but never a
    // lone "/"), so the template gets a single separator.
    const char* env = std::getenv("TMPDIR");
    std::string base = (env && *env) ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string templ = base + "/sq_selftest.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template is copied into a writable,
    // null-terminated buffer; an empty result string reports failure to the caller.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data());
}

// Reads the whole file as bytes; a missing file gives an empty string, on which the Contains
// checks fail.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Overwrites any earlier copy so a step can reuse a name; any filesystem error gives false.
bool CopyOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A Search wrapper that discards the timing.
std::vector<Asset> Find(AssetDb& db, const std::string& text, AssetFilter filter) {
    double ms = 0.0;
    return db.Search(text, filter, ms);
}

// Looks up an event by name in the description's "events" array, checking the shape at each step
// so a document of another shape gives null.
const nlohmann::json* FindEvent(const nlohmann::json& doc, const std::string& name) {
    if (!doc.is_object() || !doc.contains("events") || !doc["events"].is_array()) return nullptr;
    for (const auto& e : doc["events"]) {
        if (e.is_object() && e.contains("name") && e["name"].is_string() && e["name"] == name) return &e;
    }
    return nullptr;
}

// An event of the description with `files` entries and the given variation mode.
bool GroupedEventIs(AssetDb& db, const std::vector<Asset>& rows, const std::string& name, size_t files,
                    const std::string& variation) {
    // Builds the description from the given rows; the check passes only when the named event lists
    // exactly `files` entries and its variation string matches.
    const nlohmann::json doc = BuildBankJsonObject(db, rows);
    const nlohmann::json* e = FindEvent(doc, name);
    if (!e || !e->contains("files") || !(*e)["files"].is_array()) return false;
    if ((*e)["files"].size() != files) return false;
    return e->contains("variation") && (*e)["variation"].is_string() && (*e)["variation"] == variation;
}

// Returns a pointer into `rows`, valid only while that vector lives, or null when no row has the
// name.
const Asset* RowNamed(const std::vector<Asset>& rows, const std::string& name) {
    for (const auto& a : rows)
        if (a.name == name) return &a;
    return nullptr;
}

// State shared by all checks: one open database, the fixture path, the scratch folder every file
// is written into, and the language folder.
struct Ctx {
    AssetDb db;
    std::string fixture;
    std::string scratch;
    std::string languageFolder;
    int64_t id = 0;  // the fixture's row, when the search found exactly one
    // Joins with a plain "/", so names may carry subfolders, as in At("sq_dup/a/sqdupx.wav").
    std::string At(const std::string& name) const { return scratch + "/" + name; }
};

// ---- [SECTION] checks: import .. lufs ----

bool CheckPeaks(Ctx& c) {
    WaveformCache cache;
    double ms = 0.0;
    // A full import must already have stored peaks in three mip levels, the coarsest with 1024
    // buckets and the finest with 65536.
    if (!c.db.LoadPeaks(c.id, cache, ms)) return false;
    if (cache.levels.size() != 3 || cache.levels[0].max.size() != 1024 || cache.levels[2].max.size() != 65536)
        return false;
    const auto& coarse = cache.levels[0];
    const size_t n = coarse.max.size();
    // The last coarse bucket and the one at 90% must both exceed 0.05, so peaks that stop short of
    // the file's end fail; with 1024 buckets these are indices 1023 and 921.
    const float last = std::max(std::fabs(coarse.max[n - 1]), std::fabs(coarse.min[n - 1]));
    const size_t at90 = 9 * n / 10;
    const float nine = std::max(std::fabs(coarse.max[at90]), std::fabs(coarse.min[at90]));
    if (!(last > 0.05f && nine > 0.05f)) {
        std::printf("SELFTEST FAIL: peaks: empty tail (last=%.4f, 90%%=%.4f)\n", last, nine);
        return false;
    }
    std::printf("peaks  : %d mip levels (1024/8192/65536) in %.3f ms\n", 3, ms);
    return true;
}

// Renders a chain onto a copy of the source, leaving the decoded buffer untouched so the caller
// can compare the two; false only when the chain text does not parse.
bool RenderCopy(const sqdsp::AudioBuffer& source, const std::string& chainText, sqdsp::AudioBuffer& out) {
    sqdsp::ProcessorChain chain;
    if (!sqdsp::ProcessorChain::FromJsonString(chainText, chain)) return false;
    out.channels = source.channels;
    out.sampleRate = source.sampleRate;
    out.samples = source.samples;
    chain.Render(out);
    return true;
}

bool CheckChain(Ctx& c) {
    const std::string text = R"([{"type":"gain","db":-6.0},{"type":"reverse"}])";
    // The chain must come back from the database as exactly the same text.
    if (!c.db.SetChain(c.id, text) || c.db.GetChain(c.id) != text) return false;
    sqdsp::AudioBuffer decoded;
    if (!sqdsp::LoadAudioFile(c.fixture.c_str(), decoded, 0, 0)) return false;
    sqdsp::AudioBuffer processed;
    if (!RenderCopy(decoded, text, processed)) return false;
    // Gain plus reverse must keep the frame count but change the samples.
    if (processed.FrameCount() != decoded.FrameCount() || processed.samples == decoded.samples) return false;
    sqdsp::AudioBuffer trimmed;
    if (!RenderCopy(decoded, R"([{"type":"trim","inMs":0,"outMs":500}])", trimmed)) return false;
    // A trim to 0..500 ms must leave half a second of frames, e.g. 24000 at 48000 Hz (integer
    // division of the rate).
    return trimmed.FrameCount() == decoded.sampleRate / 2;
}

bool CheckExport(Ctx& c, const std::string& templatesDir) {
    // Flags and curves round trip.
    const std::string rtpc = R"([{"param":"Gain","target":"volume","points":[[0.0,1.0],[1.0,0.0]]}])";
    // The three flags are set together; the search below expects the row back as looping, and the
    // fetch by id also expects it as streaming.
    if (!c.db.SetAssetFlags(c.id, true, true, true) || !c.db.SetRtpc(c.id, rtpc) || c.db.GetRtpc(c.id) != rtpc)
        return false;
    std::vector<Asset> rows = Find(c.db, "selftest", AssetFilter::All);
    if (rows.size() != 1 || !rows[0].looping) return false;
    Asset byId;
    if (!c.db.GetAssetById(c.id, byId) || byId.name != rows[0].name || !byId.looping || !byId.streaming)
        return false;

    // The description document.
    std::string message;
    const std::string exportPath = c.At("sq_selftest_export.json");
    // The export's outcome is judged only by the file it leaves: a missing file reads as empty and
    // fails on the first piece.
    ExportBankJson(c.db, rows, exportPath, message);
    const std::string doc = ReadText(exportPath);
    // The document's key for the compression flag is "compress" (the builder
    // reads that name), so that is the name looked for.
    for (const char* piece : {"\"streaming\": true", "\"looping\": true", "\"compress\": true", "\"rtpc\"", "\"Gain\""})
        if (!Contains(doc, piece)) return false;

    // The bank.
    const std::string bankPath = c.At("sq_selftest_build.sqb");
    std::string log;
    std::error_code ec;
    // The current directory goes in as the builder's second argument; if it cannot be read, ec is
    // set and an empty path is passed.
    if (!sqbank::BuildBank(BuildBankJsonObject(c.db, rows), fs::current_path(ec), bankPath, log)) return false;
    const std::string bankBytes = ReadText(bankPath);
    // The file must start with the four bytes "SQB0" followed by a 32-bit version of 4, read in
    // host byte order.
    if (bankBytes.size() < 8 || bankBytes.compare(0, 4, "SQB0") != 0) return false;
    uint32_t version = 0;
    std::memcpy(&version, bankBytes.data() + 4, 4);
    if (version != 4) return false;

    // Read back, audition and adopt the event.
    GameBank bank;
    // The bank must read back with one event and one curve; the curve must come back named Gain,
    // with target index 0 and both points.
    if (!ReadGameBank(bankPath, bank) || bank.events.size() != 1 || bank.rtpc.size() != 1) return false;
    if (bank.rtpc[0].param != "Gain" || bank.rtpc[0].target != 0 || bank.rtpc[0].points.size() != 2) return false;
    std::vector<float> pcm;
    if (!ExtractBankEventPcm(bank, bank.events[0], pcm)) return false;
    // The extracted PCM must hold exactly frames x channels samples.
    if (pcm.size() != bank.events[0].frames * bank.channels) return false;
    const std::string adoptPath = c.At("sq_adopt_evt.wav");
    // Writing the event out and importing it as a new asset checks adoption; the imported row's
    // frame count must equal the bank event's.
    if (!sqdsp::WriteWavFloat(adoptPath, pcm.data(), bank.events[0].frames, bank.channels, bank.sampleRate))
        return false;
    std::string error;
    double ms = 0.0;
    if (!c.db.ImportFile(adoptPath, "adopt", ImportMode::Full, error, ms)) return false;
    const std::vector<Asset> adopted = Find(c.db, "sq_adopt_evt", AssetFilter::Project);
    if (adopted.size() != 1 || static_cast<uint64_t>(adopted[0].frameCount) != bank.events[0].frames) return false;

    // Loop start, state, priority and duck rules reach the description.
    c.db.SetAssetLoopStart(c.id, 1234);
    c.db.SetAssetState(c.id, "Music_T", "Boss");
    c.db.SetAssetPriority(c.id, 90);
    c.db.SetSetting("duck_rules",
                    R"([{"source":"Voice","target":"BGM","db":-6.0,"attackMs":100.0,"releaseMs":400.0}])");
    rows = Find(c.db, "selftest", AssetFilter::All);
    // The loop start must read back as the same 1234 in the row's millisecond field.
    bool ok = rows.size() == 1 && rows[0].loopStartMs == 1234.0;
    if (ok) {
        const std::string export2 = c.At("sq_selftest_export2.json");
        ExportBankJson(c.db, rows, export2, message);
        const std::string doc2 = ReadText(export2);
        for (const char* piece : {"\"loopStartMs\"", "\"duck\"", "\"Voice\"", "\"stateGroup\"", "\"Music_T\"", "\"priority\": 90"})
            ok = ok && Contains(doc2, piece);
    }
    c.db.SetSetting("duck_rules", "[]");
    c.db.SetAssetLoopStart(c.id, 0);
    c.db.SetAssetState(c.id, "", "");
    c.db.SetAssetPriority(c.id, 50);
    if (!ok) return false;

    // The integration kit.
    const std::string kitDir = c.At("sq_selftest_kit");
    // The kit is written from the fixture row and the bank just built; its Kotlin file must have
    // the event constant filled in with no placeholder left, and the kit must carry a bank copy.
    if (!WriteIntegrationKit(Find(c.db, "selftest", AssetFilter::All), kitDir, bankPath, templatesDir, message))
        return false;
    const std::string kotlin = ReadText(kitDir + "/android/SQAudio.kt");
    if (!Contains(kotlin, "val SQEvent_sq_test") || Contains(kotlin, "__SQ_EVENT_CONSTANTS__")) return false;
    if (!fs::exists(kitDir + "/android/sonorquill_jni.cpp", ec)) return false;
    const std::string facade = ReadText(kitDir + "/SonorquillFacade.h");
    if (!Contains(facade, "@interface SQAudio") || !Contains(facade, "SQEvent_sq_test")) return false;
    if (!Contains(ReadText(kitDir + "/README_integration.md"), "loadBankNamed")) return false;
    return fs::exists(kitDir + "/sq_bank_export.sqb", ec);
}

bool CheckLibrary(Ctx& c) {
    std::string error;
    double ms = 0.0;
    // Fast scan, lazy peaks, filter, promote.
    const std::string lib = c.At("sq_selftest_lib.wav");
    // A fast-scan import into the library must not store peaks, so LoadPeaks succeeding below
    // fails the check; peaks are then built from the file and stored.
    if (!CopyOver(c.fixture, lib) || !c.db.ImportFile(lib, "libtest", ImportMode::FastScan, error, ms)) return false;
    std::vector<Asset> rows = Find(c.db, "sq_selftest_lib", AssetFilter::Library);
    if (rows.size() != 1 || !rows[0].library) return false;
    WaveformCache cache;
    if (c.db.LoadPeaks(rows[0].id, cache, ms)) return false;
    AudioFileInfo info;
    if (!BuildWaveformCache(lib.c_str(), cache, info) || !c.db.UpdatePeaks(rows[0].id, cache)) return false;
    if (!c.db.LoadPeaks(rows[0].id, cache, ms)) return false;
    const nlohmann::json libraryDoc = BuildBankJsonObject(c.db, rows);
    // Library rows contribute no events, so the description built from them must have an empty
    // events array.
    if (!libraryDoc.contains("events") || !libraryDoc["events"].is_array() || !libraryDoc["events"].empty())
        return false;
    // Clearing the library flag promotes the row, so the Project filter must then find it.
    if (!c.db.SetAssetLibrary(rows[0].id, false) || Find(c.db, "sq_selftest_lib", AssetFilter::Project).size() != 1)
        return false;

    // Name-only fill, then delete.
    const std::string nameOnly = c.At("sq_selftest_nameonly.wav");
    if (!CopyOver(c.fixture, nameOnly) || !c.db.ImportFile(nameOnly, "libtest", ImportMode::NameOnly, error, ms))
        return false;
    rows = Find(c.db, "sq_selftest_nameonly", AssetFilter::Library);
    // A name-only row has a frame count of 0 until UpdateProbe fills it from the probed file info.
    if (rows.size() != 1 || !rows[0].library || rows[0].frameCount != 0) return false;
    const int64_t nameOnlyId = rows[0].id;
    if (!BuildWaveformCache(nameOnly.c_str(), cache, info) || !c.db.UpdateProbe(nameOnlyId, info) ||
        !c.db.UpdatePeaks(nameOnlyId, cache))
        return false;
    Asset filled;
    // The fixture must probe as 96000 frames at 48000 Hz, i.e. two seconds; any other fixture
    // fails here.
    if (!c.db.GetAssetById(nameOnlyId, filled) || filled.frameCount != 96000 || filled.sampleRate != 48000)
        return false;
    // After deletion, no filter may find the row.
    if (!c.db.DeleteAsset(nameOnlyId) || !Find(c.db, "sq_selftest_nameonly", AssetFilter::All).empty()) return false;

    // Opt-in dedupe of two copies in different folders.
    std::error_code ec;
    const std::string dupA = c.At("sq_dup/a/sqdupx.wav");
    const std::string dupB = c.At("sq_dup/b/sqdupx.wav");
    // Directory errors are ignored here; a missing folder makes the copy below fail.
    fs::create_directories(c.At("sq_dup/a"), ec);
    fs::create_directories(c.At("sq_dup/b"), ec);
    if (!CopyOver(c.fixture, dupA) || !CopyOver(c.fixture, dupB)) return false;
    if (!c.db.ImportFile(dupA, "lib", ImportMode::FastScan, error, ms) ||
        !c.db.ImportFile(dupB, "lib", ImportMode::FastScan, error, ms))
        return false;
    // Two identical copies in different folders import as two library rows; DedupeLibrary must
    // report one removal, leaving one row.
    if (Find(c.db, "sqdupx", AssetFilter::Library).size() != 2 || c.db.DedupeLibrary() != 1) return false;
    rows = Find(c.db, "sqdupx", AssetFilter::Library);
    if (rows.size() != 1) return false;

    // The surviving row must still accept a chain and a file-size update.
    const std::string fade = R"([{"type":"fadeout","ms":50.0}])";
    if (!c.db.SetChain(rows[0].id, fade) || c.db.GetChain(rows[0].id) != fade) return false;
    Asset sized;
    return c.db.UpdateFileSize(rows[0].id, 12345) && c.db.GetAssetById(rows[0].id, sized) && sized.fileSize == 12345;
}

bool CheckVarGroup(Ctx& c) {
    std::string error;
    double ms = 0.0;
    // Files whose names end in __v0 and __v1 are imported so the export groups them under the
    // event sq_grp; the variation mode is set on the __v0 row only.
    for (const char* name : {"sq_grp__v0.wav", "sq_grp__v1.wav"}) {
        const std::string path = c.At(name);
        if (!CopyOver(c.fixture, path) || !c.db.ImportFile(path, "var", ImportMode::Full, error, ms)) return false;
    }
    std::vector<Asset> rows = Find(c.db, "sq_grp", AssetFilter::Project);
    const Asset* head = RowNamed(rows, "sq_grp__v0");
    if (rows.size() != 2 || !head || !c.db.SetAssetVariation(head->id, "roundrobin")) return false;
    rows = Find(c.db, "sq_grp", AssetFilter::Project);
    return GroupedEventIs(c.db, rows, "sq_grp", 2, "roundrobin");
}

bool CheckRename(Ctx& c) {
    std::string error;
    double ms = 0.0;
    for (const char* name : {"sqgvarA.wav", "sqgvarB.wav"}) {
        const std::string path = c.At(name);
        if (!CopyOver(c.fixture, path) || !c.db.ImportFile(path, "grp", ImportMode::Full, error, ms)) return false;
    }
    std::vector<Asset> rows = Find(c.db, "sqgvar", AssetFilter::Project);
    if (rows.size() != 2) return false;
    // Renaming two unrelated imports to __v0/__v1 names must group them in the export just as
    // importing under those names does.
    if (!c.db.RenameAsset(rows[0].id, "sq_ren__v0") || !c.db.RenameAsset(rows[1].id, "sq_ren__v1") ||
        !c.db.SetAssetVariation(rows[0].id, "roundrobin"))
        return false;
    rows = Find(c.db, "sq_ren", AssetFilter::Project);
    return rows.size() == 2 && GroupedEventIs(c.db, rows, "sq_ren", 2, "roundrobin");
}

bool CheckBus(Ctx& c) {
    // Reuses the rows made by CheckVarGroup; a bus set on the __v0 row must appear on the grouped
    // event.
    std::vector<Asset> rows = Find(c.db, "sq_grp", AssetFilter::Project);
    const Asset* head = RowNamed(rows, "sq_grp__v0");
    if (!head || !c.db.SetAssetBus(head->id, "BGM")) return false;
    Asset back;
    if (!c.db.GetAssetById(head->id, back) || back.bus != "BGM") return false;
    rows = Find(c.db, "sq_grp", AssetFilter::Project);
    const nlohmann::json doc = BuildBankJsonObject(c.db, rows);
    const nlohmann::json* e = FindEvent(doc, "sq_grp");
    return e && e->contains("bus") && (*e)["bus"].is_string() && (*e)["bus"] == "BGM";
}

bool CheckScan(Ctx& c) {
    std::error_code ec;
    const std::string root = c.At("sq_scan_test");
    const std::string denied = root + "/denied";
    fs::create_directories(denied, ec);
    if (!CopyOver(c.fixture, root + "/ok.wav")) return false;
    ::chmod(denied.c_str(), 0);
    std::vector<std::string> files;
    std::string error;
    CollectAudioFiles(root, false, files, error);
    ::chmod(denied.c_str(), 0777);
    return files.size() == 1;
}

bool CheckLufs(Ctx& c) {
    const std::vector<Asset> rows = Find(c.db, "sq_test", AssetFilter::Project);
    const Asset* row = RowNamed(rows, "sq_test");
    // With no row named sq_test, stored becomes 999, and the 0.1 comparison with the direct
    // measurement fails.
    const double stored = row ? row->lufs : 999.0;
    sqdsp::AudioBuffer decoded;
    if (!sqdsp::LoadAudioFile(c.fixture.c_str(), decoded, 0, 0)) {
        std::printf("lufs   : FAIL (decode)\n");
        return false;
    }
    const double direct = sqdsp::MeasureLufs(decoded);
    sqdsp::AudioBuffer normalized;
    // The gain that brings the fixture to -16 LUFS is -16 minus its measured loudness, e.g. -7 dB
    // for a fixture at -9 LUFS; the rendered copy must then measure within 0.5 of -16.
    const std::string gain = nlohmann::json::array({{{"type", "gain"}, {"db", -16.0 - direct}}}).dump();
    double after = 999.0;
    if (RenderCopy(decoded, gain, normalized)) after = sqdsp::MeasureLufs(normalized);
    // A direct reading at or below -90 counts as silence and fails the check.
    const bool ok = direct > -90.0 && std::fabs(stored - direct) < 0.1 && after > -16.5 && after < -15.5;
    std::printf("lufs   : %s (stored %.2f, direct %.2f, normalized %.2f)\n", ok ? "ok" : "FAIL", stored, direct,
                after);
    return ok;
}

// ---- [SECTION] checks: playback, sketches, instrument rack, languages ----

std::vector<float> Sine(uint64_t frames, uint32_t channels, uint32_t rate, float amplitude) {
    std::vector<float> out(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        // A 440 Hz tone, the same sample written to every channel of each interleaved frame.
        const float s = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
        for (uint32_t ch = 0; ch < channels; ++ch) out[i * channels + ch] = s;
    }
    return out;
}

// Plays two seconds and compares the cursor with the wall clock after 500 ms.
bool SyncAt(PreviewPlayer& player, uint32_t rate) {
    // Two seconds of stereo tone at the given rate; 500 ms later the cursor may lead the wall
    // clock by under 120 ms or trail it by under 60 ms.
    const std::vector<float> tone = Sine(2ull * rate, 2, rate, 0.1f);
    const auto start = std::chrono::steady_clock::now();
    player.PlayBuffer(tone.data(), 2ull * rate, 2, rate, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cursor = player.CursorSeconds();
    const double wall = MsSince(start) / 1000.0;
    player.Stop();
    const double lead = cursor - wall;
    const bool ok = cursor > 0.0 && lead > -0.06 && lead < 0.12;
    std::printf("sync   : %s (%u Hz: cursor %.3f s vs wall %.3f s, lead %+.0f ms)\n", ok ? "ok" : "FAIL", rate,
                cursor, wall, lead * 1000.0);
    return ok;
}

bool CheckPlayback() {
    PreviewPlayer player;
    // Without an audio device the playback checks are skipped and count as passed.
    if (!player.Init()) {
        std::printf("loop   : skipped (no audio device)\n");
        return true;
    }
    // The 44100 Hz run happens only when the 48000 Hz run passed, and neither result enters the
    // verdict.
    if (SyncAt(player, 48000)) SyncAt(player, 44100);  // informative only
    // A 100 ms looping buffer must still be playing after 400 ms, and Stop must end it.
    const std::vector<float> blip = Sine(4800, 2, 48000, 0.2f);
    player.PlayBuffer(blip.data(), 4800, 2, 48000, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    bool ok = player.IsPlaying() && player.CursorSeconds() >= 0.0;
    player.Stop();
    ok = ok && !player.IsPlaying();
    player.Shutdown();
    std::printf("loop   : %s (looped 100 ms buffer alive at 400 ms)\n", ok ? "ok" : "FAIL");
    return ok;
}

bool CheckI18n(const std::string& folder) {
    I18n i18n;
    // The folder must hold exactly 12 languages; one key is compared in two languages, and an
    // unknown key must come back as its own text.
    bool ok = i18n.LoadDir(folder) && i18n.languages.size() == 12;
    i18n.SetLanguage("ja");
    ok = ok && std::strcmp(i18n.T("BTN_IMPORT_LIB"), "素材棚に登録") == 0;
    ok = ok && std::strcmp(i18n.T("NO_SUCH_KEY"), "NO_SUCH_KEY") == 0;
    i18n.SetLanguage("fr");
    ok = ok && std::strcmp(i18n.T("BTN_IMPORT_LIB"), "Ajouter à la bibliothèque") == 0;
    std::printf("i18n   : %s (%d languages from %s)\n", ok ? "ok" : "FAIL", static_cast<int>(i18n.languages.size()),
                folder.c_str());
    return ok;
}

const char* Word(bool ok) { return ok ? "ok" : "FAIL"; }

}  // namespace

// ---- [SECTION] RunSelftest ----

int RunSelftest(const char* fixturePath, const std::string& languageFolder) {
    Ctx c;
    // A null fixture path is taken as an empty string.
    c.fixture = fixturePath ? fixturePath : "";
    c.languageFolder = languageFolder;
    c.scratch = MakeScratchFolder();
    if (c.scratch.empty()) {
        std::printf("SELFTEST FAIL: cannot make a scratch folder\n");
        return 1;
    }
    std::printf("selftest: scratch folder %s\n", c.scratch.c_str());
    std::fflush(stdout);

    const std::string dbPath = c.At("sq_editor_selftest.db");
    std::error_code ec;
    // Any database already at this path is removed first, so the searches below start from an
    // empty database.
    fs::remove(dbPath, ec);
    if (!c.db.Open(dbPath.c_str())) {
        std::printf("SELFTEST FAIL: cannot open db\n");
        return 1;
    }

    std::string error;
    double importMs = 0.0;
    // Apart from the scratch folder and the database, a failed import is the only failure that
    // ends the run early.
    if (!c.db.ImportFile(c.fixture, "selftest", ImportMode::Full, error, importMs)) {
        std::printf("SELFTEST FAIL: import: %s\n", error.c_str());
        c.db.Close();
        return 1;
    }
    std::printf("import : ok (%.2f ms incl. decode + db write)\n", importMs);

    double searchMs = 0.0;
    const std::vector<Asset> hits = c.db.Search("selftest", AssetFilter::All, searchMs);
    std::printf("search : %d hit(s) in %.3f ms\n", static_cast<int>(hits.size()), searchMs);
    // Exactly one hit is required: c.id is set only then, and the peaks, chain and export checks
    // run only then; otherwise they stay false.
    const bool oneHit = hits.size() == 1;
    if (oneHit) c.id = hits[0].id;

    const bool peaksOk = oneHit && CheckPeaks(c);
    bool chainOk = false;
    bool exportOk = false;
    if (oneHit) {
        chainOk = CheckChain(c);
        std::printf("chain  : %s (db roundtrip, gain+reverse render, trim length)\n", Word(chainOk));
        // The templates folder is the language folder's sibling, e.g. editor/lang gives
        // editor/templates.
        const std::string templatesDir = (fs::path(languageFolder).parent_path() / "templates").string();
        exportOk = CheckExport(c, templatesDir);
        std::printf("export : %s (flags+rtpc roundtrip, .sqb build, bank audition, kit)\n", Word(exportOk));
    }

    // From here on, each check runs whatever the earlier results were, against the same database,
    // so rows added by one check are visible to the searches of the next.
    const bool libraryOk = CheckLibrary(c);
    std::printf("library: %s (fast scan, lazy peaks, filter, promote, name-only fill, delete, opt-in dedupe)\n",
                Word(libraryOk));

    const bool varOk = CheckVarGroup(c);
    std::printf("vargrp : %s (__vN auto-group, mode on __v0)\n", Word(varOk));
    bool renameOk = false;
    bool busOk = false;
    // Rename runs only after vargrp passes, and bus only after rename; a check that is not run
    // stays false and fails the verdict.
    if (varOk) {
        renameOk = CheckRename(c);
        std::printf("rename : %s (RenameAsset -> grouped export)\n", Word(renameOk));
        if (renameOk) {
            busOk = CheckBus(c);
            std::printf("bus    : %s (roundtrip + export from __v0)\n", Word(busOk));
        }
    }

    const bool scanOk = CheckScan(c);
    std::printf("scan   : %s (permission-denied subdir skipped)\n", Word(scanOk));
    const bool lufsOk = CheckLufs(c);
    // Flushed so the lines printed so far appear before the playback checks sleep.
    std::fflush(stdout);
    const bool loopOk = CheckPlayback();

    // The sketch and instrument-rack results come from a single call.
    SelftestSketchResult sketch = RunSelftestSketchChecks();
    const bool sketchOk = sketch.sketchOk;
    const bool rackOk = sketch.rackOk;

    const bool i18nOk = CheckI18n(languageFolder);

    // Every check counts, including those not run because a prerequisite failed, which stay false.
    const bool pass = lufsOk && loopOk && sketchOk && rackOk && scanOk && i18nOk && oneHit && chainOk &&
                      exportOk && peaksOk && libraryOk && varOk && renameOk && busOk;
    std::printf(pass ? "SELFTEST PASS\n" : "SELFTEST FAIL\n");
    c.db.Close();
    return pass ? 0 : 1;
}

}  // namespace sqed
