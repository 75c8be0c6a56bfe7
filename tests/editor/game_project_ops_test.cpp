// The request workflow on real files in a private working folder: assigning,
// backups and their sidecars, restore, unassign, adopting a bank, rebuilding
// the game's bank, and failures that must keep the previous assignment.
#include "editor/editor_app.h"

#include "bank/bank_builder.h"
#include "sonorquill/format/sqb_format.h"
#include "dsp/wav_writer.h"
#include "tests/editor/game_folder_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::AssetFilter;
using sqed::EditorApp;
using sqed::GameRequest;

namespace {

// Every EditorApp::Init in this file gets this folder, so SQ_SOURCE_DIR must be defined when the
// test is compiled.
const std::string kLangDir = std::string(SQ_SOURCE_DIR) + "/editor/lang";

// Writes a 48 kHz stereo float WAV holding a sine at amplitude 0.4, making parent folders first.
// The frame count is seconds times 48000, truncated, so 0.1 s gives the 4800 frames and 0.2 s the
// 9600 frames that later checks expect.
void WriteTone(const fs::path& file, double seconds, double hz) {
    fs::create_directories(file.parent_path());
    const uint64_t frames = static_cast<uint64_t>(seconds * 48000);
    // The samples are interleaved left and right, so the buffer holds two floats per frame, and
    // both channels get the same value.
    std::vector<float> samples(frames * 2);
    for (uint64_t i = 0; i < frames; ++i)
        samples[i * 2] = samples[i * 2 + 1] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0));
    // In gtest, an ASSERT in a helper returns only from the helper. A failed write stops the tone
    // but not the calling test, which then fails on its own later checks.
    ASSERT_TRUE(sqdsp::WriteWavFloat(file.string(), samples.data(), frames, 2, 48000));
}

// Reads the whole file as raw bytes, so tests can compare a file before and after an operation
// byte for byte.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders, then truncates and writes in binary mode so the text lands exactly
// as given. Used for request sheets, sidecars, and files that are not audio.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The work-folder file stem of a name that had to be changed: the safe form
// and the name's hash.
std::string HashedStem(const std::string& safe, const std::string& name) {
    // "_%08x" yields an underscore and eight zero-padded hex digits plus the terminator, ten
    // bytes, which fits in 16. For example, "a_b" becomes "a_b_" followed by the 32-bit FNV-1a of
    // the original name.
    char hash[16];
    std::snprintf(hash, sizeof hash, "_%08x", Sonorquill::Fnv1a32(name));
    return safe + hash;
}

// A working folder (made current), a game project with one bank and a
// request sheet, and an editor started on a database in the working folder.
class GameProjectOps : public sqtest::GameFolderTest {
protected:
    // Each test starts from the same state: three source tones, one bank built from them in
    // game/Audio, a sheet of four requests, and an editor whose database sits in the working
    // folder and which has scanned the game folder.
    void SetUp() override {
        EnterWorkFolder("sq_gpops");

        game = work / "game";
        // 0.25 s gives boom 12000 frames, while v0 and v1 are 0.1 s each (4800 frames). Later
        // tests tell originals from replacements by these lengths.
        WriteTone(work / "src/boom.wav", 0.25, 220);
        WriteTone(work / "src/v0.wav", 0.1, 330);
        WriteTone(work / "src/v1.wav", 0.1, 440);
        // boom loops on bus sfx with a 100 ms loop start and a speed-to-pitch curve. amb streams
        // and is compressed. step is a round-robin group of v0 and v1. The adopt, backup and
        // sidecar tests check against exactly these settings.
        const nlohmann::json doc = {
            {"events",
             {{{"name", "boom"}, {"file", "boom.wav"}, {"looping", true}, {"bus", "sfx"}, {"loopStartMs", 100},
               {"rtpc", {{{"param", "speed"}, {"target", "pitch"}, {"points", {{0, 0.5}, {1, 2}}}}}}},
              {{"name", "amb"}, {"file", "v0.wav"}, {"streaming", true}, {"compress", true}},
              {{"name", "step"}, {"files", {"v0.wav", "v1.wav"}}, {"variation", "roundrobin"}}}}};
        std::string log;
        fs::create_directories(game / "Audio");
        ASSERT_TRUE(sqbank::BuildBank(doc, work / "src", (game / "Audio/game.sqb").string(), log)) << log;
        // boom and amb are in the bank. new_one is not, and it asks for looping. The escape name
        // tests that sheet names cannot reach outside the work folders.
        WriteText(game / "sq_sound_requests.json",
                  R"({"requests": [{"name": "boom"}, {"name": "new_one", "loop": true},
                                   {"name": "a/../../escape"}, {"name": "amb"}]})");

        // The database path decides where the work folders go, as WorkFoldersStayBesideTheDatabase
        // shows, so it must lie inside the private folder.
        ASSERT_TRUE(app.Init((work / "assets.db").c_str(), kLangDir));
        ASSERT_TRUE(app.ScanGameProjectFolder(game.string())) << app.gameProject.scan.error;
        ASSERT_EQ(app.gameProject.scan.requests.size(), 4u);
    }
    // Imports a file as a project asset and selects it.
    void ImportAndSelect(const fs::path& file) {
        std::string error;
        double ms = 0.0;
        // The empty second argument and the ms value are passed as given; ms is not checked
        // anywhere.
        ASSERT_TRUE(app.db.ImportFile(file.string(), "", sqed::ImportMode::Full, error, ms)) << error;
        // Importing does not refresh library.results. The search must rerun before the new row can
        // be found and selected.
        app.RunSearch();
        const std::string stem = file.stem().string();
        // Rows are matched by their full stored path. If several rows match, the last one is
        // selected.
        for (size_t i = 0; i < app.library.results.size(); ++i)
            if (app.library.results[i].path == file.string()) app.library.selected = static_cast<int>(i);
        ASSERT_GE(app.library.selected, 0);
    }
};

TEST_F(GameProjectOps, AssigningTwiceKeepsOneRowAndOneCopy) {
    WriteTone(work / "lib/first.wav", 0.1, 500);
    WriteTone(work / "lib/second.WAV", 0.2, 600);
    // A project asset with the request's name outside the managed folders.
    WriteTone(work / "elsewhere/new_one.wav", 0.1, 700);
    ImportAndSelect(work / "elsewhere/new_one.wav");

    ImportAndSelect(work / "lib/first.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("new_one")));
    EXPECT_EQ(app.status, "Assigned \"first\" to new_one");
    std::vector<Asset> rows = Named("new_one");
    ASSERT_EQ(rows.size(), 1u);
    // The copy is named after the request, not the source file ("first"), and lands in sq_assigned
    // beside the database.
    EXPECT_EQ(rows[0].path, (work / "sq_assigned/new_one.wav").string());
    EXPECT_EQ(rows[0].category, "assigned");
    EXPECT_TRUE(rows[0].looping);  // from the request
    EXPECT_TRUE(fs::exists(work / "elsewhere/new_one.wav"));  // its row went, its file stays

    ImportAndSelect(work / "lib/second.WAV");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("new_one")));
    rows = Named("new_one");
    ASSERT_EQ(rows.size(), 1u);
    // The copy keeps the source's extension case, so second.WAV becomes new_one.WAV, and the
    // earlier new_one.wav must be removed.
    EXPECT_EQ(rows[0].path, (work / "sq_assigned/new_one.WAV").string());
    EXPECT_FALSE(fs::exists(work / "sq_assigned/new_one.wav"));
    // 0.2 s is second.WAV's length, which proves the single row now points at the new copy.
    EXPECT_NEAR(rows[0].durationSec, 0.2, 1e-6);
    // Nothing but the one copy is left in the managed folder.
    int files = 0;
    // Only regular files are counted, so any subfolder would not be counted.
    for (const auto& e : fs::directory_iterator(work / "sq_assigned")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // The library's set of project names is updated along with the database.
    EXPECT_TRUE(app.library.projectNames.count("new_one"));
}

// After one good assignment, three failing attempts follow: a missing source, an undecodable file
// given directly, and an undecodable file reached through the selection. The final checks need the
// first row and its bytes untouched.
TEST_F(GameProjectOps, FailedCopyOrImportKeepsThePreviousAssignment) {
    WriteTone(work / "lib/good.wav", 0.1, 500);
    ImportAndSelect(work / "lib/good.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("new_one")));
    const std::string before = ReadText(work / "sq_assigned/new_one.wav");

    // The selected asset's file has gone: the copy fails.
    WriteTone(work / "lib/gone.wav", 0.1, 800);
    ImportAndSelect(work / "lib/gone.wav");
    // The row stays in the library while its file is deleted, so the copy step, not the selection,
    // is what fails.
    fs::remove(work / "lib/gone.wav");
    EXPECT_FALSE(app.AssignSelectedToRequest(Request("new_one")));
    // rfind at position 0 is a prefix test. Only the start up to the opening parenthesis is
    // checked; the text after it is left open.
    EXPECT_EQ(app.status.rfind("copy failed: " + (work / "lib/gone.wav").string() + " (", 0), 0u) << app.status;

    // A file that does not decode: the import fails.
    WriteText(work / "lib/noise.wav", "not audio at all");
    EXPECT_FALSE(app.AssignFileToRequest(Request("new_one"), (work / "lib/noise.wav").string()));
    ImportAndSelect(work / "lib/good.wav");
    // Pointing the selected result at the noise file lets the copy succeed, so the failure comes
    // from the import step, as the "import failed: " prefix shows.
    app.library.results[static_cast<size_t>(app.library.selected)].path = (work / "lib/noise.wav").string();
    EXPECT_FALSE(app.AssignSelectedToRequest(Request("new_one")));
    EXPECT_EQ(app.status.rfind("import failed: ", 0), 0u) << app.status;

    const std::vector<Asset> rows = Named("new_one");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, (work / "sq_assigned/new_one.wav").string());
    EXPECT_EQ(ReadText(work / "sq_assigned/new_one.wav"), before);
    // Every remaining entry must be new_one.wav, so a leftover temporary copy from either failure
    // would show up here.
    for (const auto& e : fs::directory_iterator(work / "sq_assigned"))
        EXPECT_EQ(e.path().filename(), "new_one.wav");  // no temporary left behind
}

// amb is a banked request, so its first assignment writes the bank's sound to sq_originals along
// with a JSON sidecar of its flags. Later assignments must not overwrite that backup.
TEST_F(GameProjectOps, BackupIsWrittenOnceAndRestoreTakesTheSidecarFlags) {
    WriteTone(work / "lib/a.wav", 0.1, 500);
    WriteTone(work / "lib/b.wav", 0.1, 900);
    ImportAndSelect(work / "lib/a.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("amb")));
    const fs::path backup = work / "sq_originals/amb.wav";
    ASSERT_TRUE(fs::exists(backup));
    // The sidecar records amb's bank flags (compressed, streaming, not looping) as compact JSON
    // with keys in sorted order.
    EXPECT_EQ(ReadText(work / "sq_originals/amb.json"), R"({"compress":true,"loop":false,"stream":true})");
    EXPECT_TRUE(app.gameProject.backupNames.count("amb"));
    const std::string original = ReadText(backup);

    // The game's bank now holds something else under "amb": the backup stays.
    ImportAndSelect(work / "lib/b.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("amb")));
    EXPECT_EQ(ReadText(backup), original);

    // Restore takes the sidecar's flags, not the request's.
    WriteText(work / "sq_originals/amb.json", R"({"loop": true, "compress": "yes"})");
    ASSERT_TRUE(app.RestoreOriginal(Request("amb")));
    EXPECT_EQ(app.status, "Restored the original sound of amb");
    const std::vector<Asset> rows = Named("amb");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].looping);
    EXPECT_FALSE(rows[0].streaming);   // the request does not stream and the sidecar says nothing
    EXPECT_FALSE(rows[0].compressed);  // a non-boolean keeps the start value
    // 4800 frames is 0.1 s at 48000 Hz, the length of the bank's original v0.wav.
    EXPECT_EQ(rows[0].frameCount, 4800);
    // new_one never had a backup in this test, so restore reports failure.
    EXPECT_FALSE(app.RestoreOriginal(Request("new_one")));  // no backup
}

// Unassigning a request that is not in the bank just drops its row and copy. A banked request is
// instead marked for removal, that mark is saved in the settings, and its original is backed up.
TEST_F(GameProjectOps, UnassignMarksRemovalOnlyForBankedRequests) {
    WriteTone(work / "lib/a.wav", 0.1, 500);
    ImportAndSelect(work / "lib/a.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("new_one")));
    app.UnassignRequest(Request("new_one"));
    EXPECT_TRUE(Named("new_one").empty());
    EXPECT_FALSE(fs::exists(work / "sq_assigned/new_one.wav"));
    // new_one has nothing in the game's bank, so no removal is recorded for it.
    EXPECT_TRUE(app.gameProject.removed.empty());

    app.UnassignRequest(Request("boom"));
    EXPECT_EQ(app.gameProject.removed, (std::set<std::string>{"boom"}));
    // The removal set is stored in the database setting gp_removed as a JSON array of names.
    EXPECT_EQ(app.db.GetSetting("gp_removed", ""), R"(["boom"])");
    EXPECT_EQ(app.status, "Unassigned the sound of boom");
    EXPECT_TRUE(fs::exists(work / "sq_originals/boom.wav"));

    // Assigning brings the name back.
    ImportAndSelect(work / "lib/a.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("boom")));
    EXPECT_TRUE(app.gameProject.removed.empty());
    // Clearing the mark rewrites the setting as an empty array rather than leaving the old value.
    EXPECT_EQ(app.db.GetSetting("gp_removed", ""), "[]");
}

TEST_F(GameProjectOps, NamesFromTheSheetStayInsideTheirFolder) {
    WriteTone(work / "lib/a.wav", 0.1, 500);
    ImportAndSelect(work / "lib/a.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("a/../../escape"))) << app.status;
    // The slashes become underscores, giving "a_.._.._escape". Because the name had to change, the
    // hash of the original name is appended, and the file stays inside sq_assigned.
    EXPECT_TRUE(fs::exists(work / "sq_assigned" / (HashedStem("a_.._.._escape", "a/../../escape") + ".wav")));
    const std::vector<Asset> rows = Named("a/../../escape");
    ASSERT_EQ(rows.size(), 1u);  // the asset keeps the request's own name
    // Followed literally, sq_assigned/a/../../escape.wav would resolve to work/escape.wav, so that
    // file must not appear.
    EXPECT_FALSE(fs::exists(work / "escape.wav"));
}

TEST_F(GameProjectOps, ANulInARequestNameCannotCutTheFileName) {
    WriteTone(work / "lib/a.wav", 0.1, 500);
    ImportAndSelect(work / "lib/a.wav");
    sqed::GameRequest request = Request("new_one");
    // The explicit length 8 keeps the NUL and "here" in the string. The literal alone would stop
    // at "cut".
    request.name = std::string("cut\0here", 8);
    ASSERT_TRUE(app.AssignSelectedToRequest(request)) << app.status;
    EXPECT_TRUE(fs::exists(work / "sq_assigned" / (HashedStem("cut_here", request.name) + ".wav")));
    // A NUL that cut the path short would have produced a file named just "cut".
    EXPECT_FALSE(fs::exists(work / "sq_assigned/cut"));
}

// "a/b" and "a_b" make the same safe file name; each keeps its own sound,
// and a name that needs no change keeps its plain file name.
TEST_F(GameProjectOps, TwoNamesWithOneSafeFormKeepTheirOwnFiles) {
    // The two sources differ in length (0.1 s and 0.3 s), so durations show which sound each name
    // ended up with.
    WriteTone(work / "lib/short.wav", 0.1, 500);
    WriteTone(work / "lib/long.wav", 0.3, 600);
    // Both requests are copies of new_one with only the name changed, so they share its other
    // fields.
    GameRequest slash = Request("new_one");
    slash.name = "a/b";
    GameRequest plain = Request("new_one");
    plain.name = "a_b";
    ImportAndSelect(work / "lib/short.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(slash)) << app.status;
    ImportAndSelect(work / "lib/long.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(plain)) << app.status;

    const std::vector<Asset> first = Named("a/b");
    const std::vector<Asset> second = Named("a_b");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // "a/b" had to change, so it gets the hashed stem. "a_b" needed no change, so it keeps the
    // plain name, and the two never meet on one file.
    EXPECT_EQ(first[0].path, (work / "sq_assigned" / (HashedStem("a_b", "a/b") + ".wav")).string());
    EXPECT_EQ(second[0].path, (work / "sq_assigned/a_b.wav").string());
    EXPECT_NEAR(first[0].durationSec, 0.1, 1e-6);
    EXPECT_NEAR(second[0].durationSec, 0.3, 1e-6);
    // The second assignment must not have overwritten the first one's file.
    EXPECT_TRUE(fs::exists(first[0].path));
}

// Links planted in the work folders (a copy of a game repository can ship
// them) are replaced by the files written there; what they point at, outside
// the folders, stays as it was.
TEST_F(GameProjectOps, LinksInTheWorkFoldersAreReplacedNotFollowed) {
    const fs::path outside = work / "outside";
    WriteText(outside / "notes.txt", "notes");
    WriteText(outside / "sidecar.txt", "sidecar");
    WriteText(outside / "amb.txt", "amb");
    fs::create_directories(work / "sq_originals");
    fs::create_directories(work / "sq_assigned");
    fs::create_directories(work / "sq_bank_import");
    fs::create_symlink(outside / "fresh.wav", work / "sq_originals/boom.wav");  // dangling
    fs::create_symlink(outside / "sidecar.txt", work / "sq_originals/boom.json");
    fs::create_symlink(outside / "notes.txt", work / "sq_assigned/boom.wav");
    // A link is also planted at ".sq_tmp_<pid>_boom.wav", a name built from this process's id and
    // the request name, so a temporary file under that name would meet a link too.
    fs::create_symlink(outside / "notes.txt",
                       work / "sq_assigned" / (".sq_tmp_" + std::to_string(::getpid()) + "_boom.wav"));
    fs::create_symlink(outside / "amb.txt", work / "sq_bank_import/amb.wav");

    WriteTone(work / "lib/a.wav", 0.1, 500);
    ImportAndSelect(work / "lib/a.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("boom"))) << app.status;
    // Adopting writes sq_bank_import/amb.wav, which is where the last planted link sits.
    app.AdoptBankEvents(app.gameProject.scan.banks[0]);

    EXPECT_EQ(ReadText(outside / "notes.txt"), "notes");
    EXPECT_EQ(ReadText(outside / "sidecar.txt"), "sidecar");
    EXPECT_EQ(ReadText(outside / "amb.txt"), "amb");
    EXPECT_FALSE(fs::exists(outside / "fresh.wav"));
    // symlink_status looks at the entry itself, so a link left in place fails even when its target
    // is a regular file.
    for (const char* written : {"sq_originals/boom.wav", "sq_originals/boom.json", "sq_assigned/boom.wav",
                                "sq_bank_import/amb.wav"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / written))) << written;
    // The sidecar holds boom's flags from the bank: it loops and is neither compressed nor
    // streamed.
    EXPECT_EQ(ReadText(work / "sq_originals/boom.json"), R"({"compress":false,"loop":true,"stream":false})");
    ASSERT_EQ(Named("amb").size(), 1u);
    // 4800 frames is v0.wav's 0.1 s, so the adopted amb was decoded from the bank and not from
    // amb.txt.
    EXPECT_EQ(Named("amb")[0].frameCount, 4800);
}

// Started from another folder, the editor keeps its work folders beside the
// database, and still finds a backup made in its starting folder before.
TEST_F(GameProjectOps, WorkFoldersStayBesideTheDatabase) {
    // The first editor is shut down before a second one opens the same database from another
    // current folder.
    app.Shutdown();
    const fs::path started = work / "started_here";
    // The planted backup lasts 0.2 s (9600 frames), unlike boom's 0.25 s in the bank, so the
    // restore below can be traced to this file.
    WriteTone(started / "sq_originals/boom.wav", 0.2, 700);
    WriteText(started / "sq_originals/boom.json", R"({"loop":false})");
    fs::current_path(started);

    EditorApp second;
    // Init gets the absolute database path and finds the game folder stored by SetUp's scan.
    ASSERT_TRUE(second.Init((work / "assets.db").c_str(), kLangDir));
    ASSERT_TRUE(second.gameProject.scanOk);
    EXPECT_EQ(second.gameProject.backupNames, (std::set<std::string>{"boom"}));

    WriteTone(work / "lib/a.wav", 0.1, 500);
    ASSERT_TRUE(second.AssignFileToRequest(Request("amb"), (work / "lib/a.wav").string())) << second.status;
    second.AdoptBankEvents(second.gameProject.scan.banks[0]);
    EXPECT_TRUE(fs::exists(work / "sq_originals/amb.wav"));
    EXPECT_TRUE(fs::exists(work / "sq_originals/amb.json"));
    EXPECT_TRUE(fs::exists(work / "sq_assigned/amb.wav"));
    // step__v0 is the adopted name of the step group's first member, written beside the database
    // like the other work folders.
    EXPECT_TRUE(fs::exists(work / "sq_bank_import/step__v0.wav"));
    // For sq_originals only amb.wav is checked, because that folder already exists under
    // started_here from the planted backup.
    for (const char* folder : {"sq_originals/amb.wav", "sq_assigned", "sq_bank_import"})
        EXPECT_FALSE(fs::exists(started / folder)) << folder;

    // The old backup in the starting folder restores with its own sidecar.
    ASSERT_TRUE(second.RestoreOriginal(Request("boom"))) << second.status;
    double ms = 0.0;
    int rows = 0;
    for (const Asset& a : second.db.Search("boom", AssetFilter::Project, ms)) {
        if (a.name != "boom") continue;
        ++rows;
        // The restored copy goes to the sq_assigned folder beside the database, even though the
        // backup came from the starting folder.
        EXPECT_EQ(a.path, (work / "sq_assigned/boom.wav").string());
        EXPECT_FALSE(a.looping);
        // 9600 frames is 0.2 s times 48000, the planted backup's length, and not the bank's 12000.
        EXPECT_EQ(a.frameCount, 9600);
    }
    EXPECT_EQ(rows, 1);
    second.Shutdown();
}

TEST_F(GameProjectOps, AdoptingABankCopiesItsSettingsOnce) {
    const sqed::GameBank& bank = app.gameProject.scan.banks[0];
    app.AdoptBankEvents(bank);
    // The 4 adopted events are boom, amb and the two members of step.
    EXPECT_EQ(app.status, "Adopted 4 bank events into the project (0 failed)");
    const std::vector<Asset> boom = Named("boom");
    ASSERT_EQ(boom.size(), 1u);
    EXPECT_EQ(boom[0].category, "bank_import");
    EXPECT_EQ(boom[0].path, (work / "sq_bank_import/boom.wav").string());
    EXPECT_TRUE(boom[0].looping);
    EXPECT_EQ(boom[0].bus, "sfx");
    // The tolerance allows the 100 ms loop start to come back slightly off after storage.
    EXPECT_NEAR(boom[0].loopStartMs, 100.0, 0.05);
    // Both sides are parsed, so key order and spacing do not matter, only the curve's content.
    EXPECT_EQ(nlohmann::json::parse(app.db.GetRtpc(boom[0].id)),
              nlohmann::json::parse(R"([{"param":"speed","target":"pitch","points":[[0,0.5],[1,2]]}])"));
    const std::vector<Asset> amb = Named("amb");
    ASSERT_EQ(amb.size(), 1u);
    EXPECT_TRUE(amb[0].streaming);
    EXPECT_TRUE(amb[0].compressed);
    const std::vector<Asset> head = Named("step__v0");
    ASSERT_EQ(head.size(), 1u);
    // Only the group's first member carries the variation mode; the second member's is empty.
    EXPECT_EQ(head[0].variation, "roundrobin");
    EXPECT_EQ(Named("step__v1").at(0).variation, "");

    // A second adoption finds every name already present and adds none.
    app.AdoptBankEvents(bank);
    EXPECT_EQ(app.status, "Adopted 0 bank events into the project (0 failed)");
    EXPECT_EQ(app.MissingBankEvents(bank), 0);
}

TEST_F(GameProjectOps, RebuildReplacesTheGameBankWholeAndTheScanSeesIt) {
    const std::string bankPath = app.gameProject.scan.banks[0].path;
    const std::string before = ReadText(bankPath);
    // Nothing to build: the bank stays as it was.
    sqed::GameBank empty;
    empty.path = bankPath;
    EXPECT_FALSE(app.RebuildGameBank(empty));
    EXPECT_EQ(ReadText(bankPath), before);

    WriteTone(work / "lib/new.wav", 0.5, 300);
    ImportAndSelect(work / "lib/new.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("new_one")));
    app.UnassignRequest(Request("boom"));
    ASSERT_TRUE(app.RebuildGameBank(app.gameProject.scan.banks[0])) << app.status;
    EXPECT_EQ(app.status.rfind("wrote " + bankPath, 0), 0u) << app.status;
    // Every entry left in the Audio folder must be a .sqb file, so a temporary build file would
    // fail here.
    for (const auto& e : fs::directory_iterator(game / "Audio"))
        EXPECT_EQ(e.path().extension(), ".sqb") << e.path();  // no temporary left

    // The mark is added after the build. amb is still in the rebuilt bank, so the rescan keeps the
    // mark and saves it again.
    app.gameProject.removed.insert("amb");  // still in the bank: stays marked
    ASSERT_TRUE(app.RescanAfterRebuild());
    EXPECT_EQ(app.gameProject.removed, (std::set<std::string>{"amb"}));
    EXPECT_EQ(app.db.GetSetting("gp_removed", ""), R"(["amb"])");
    EXPECT_GE(Request("new_one").bankIndex, 0);
    EXPECT_NEAR(Request("new_one").lengthSec, 0.5, 1e-6);
    // A negative bankIndex means the rescanned bank no longer holds boom.
    EXPECT_LT(Request("boom").bankIndex, 0);  // the removal reached the game
    EXPECT_GE(Request("amb").bankIndex, 0);   // adopted before the build, so kept
}

// A replaced or restored sound counts as a change until its bank is rebuilt.
TEST_F(GameProjectOps, ReplacedAndRestoredSoundsAreChangesUntilTheRebuild) {
    // A banked request that is untouched reports GP_ST_OK, and nothing counts as an unbuilt
    // change.
    EXPECT_STREQ(app.RequestStatusKey(Request("boom")), "GP_ST_OK");
    EXPECT_EQ(app.UnbuiltChangeCount(), 0);
    WriteTone(work / "lib/a.wav", 0.4, 500);
    ASSERT_TRUE(app.AssignFileToRequest(Request("boom"), (work / "lib/a.wav").string()));
    EXPECT_STREQ(app.RequestStatusKey(Request("boom")), "GP_ST_CHANGED");
    EXPECT_EQ(app.UnbuiltChangeCount(), 1);
    // The changed set is saved as a JSON array in gp_changed, which is how the count survives a
    // restart.
    EXPECT_EQ(app.db.GetSetting("gp_changed", ""), R"(["boom"])");

    ASSERT_TRUE(app.RebuildGameBank(app.gameProject.scan.banks[0])) << app.status;
    ASSERT_TRUE(app.RescanAfterRebuild());
    EXPECT_STREQ(app.RequestStatusKey(Request("boom")), "GP_ST_OK");
    EXPECT_EQ(app.UnbuiltChangeCount(), 0);
    // 0.4 s is a.wav's length, so the rescanned bank now holds the replacement.
    EXPECT_NEAR(Request("boom").lengthSec, 0.4, 1e-6);

    // Restoring the original is itself a change that waits for the next rebuild.
    ASSERT_TRUE(app.RestoreOriginal(Request("boom")));
    EXPECT_STREQ(app.RequestStatusKey(Request("boom")), "GP_ST_CHANGED");
    // A restart keeps the count.
    app.Shutdown();
    EditorApp second;
    ASSERT_TRUE(second.Init((work / "assets.db").c_str(), kLangDir));
    // A fresh editor on the same database reads the saved set and reports the one pending change.
    EXPECT_EQ(second.UnbuiltChangeCount(), 1);
    second.Shutdown();
}

// With two banks, each rebuild keeps its own sounds and leaves the other
// bank's to it; a change waits for the bank that holds it.
TEST_F(GameProjectOps, EachBankOfAProjectKeepsItsOwnSounds) {
    std::string log;
    // A second bank, bgm.sqb, is built with one looping event named music from boom.wav.
    ASSERT_TRUE(sqbank::BuildBank({{"events", {{{"name", "music"}, {"file", "boom.wav"}, {"looping", true}}}}},
                                  work / "src", (game / "Audio/bgm.sqb").string(), log))
        << log;
    ASSERT_TRUE(app.ScanGameProjectFolder(game.string()));
    ASSERT_EQ(app.gameProject.scan.banks.size(), 2u);
    const sqed::GameBank bgm = app.gameProject.scan.banks[0];
    const sqed::GameBank sfx = app.gameProject.scan.banks[1];
    // Bank order is checked before the two banks are told apart by index.
    ASSERT_EQ(fs::path(bgm.path).filename(), "bgm.sqb");
    // Adopting both banks puts every bank event into the project, so each rebuild has all of them
    // to sort.
    app.AdoptBankEvents(bgm);
    app.AdoptBankEvents(sfx);
    WriteTone(work / "lib/a.wav", 0.4, 500);
    ASSERT_TRUE(app.AssignFileToRequest(Request("boom"), (work / "lib/a.wav").string()));

    // Reads a bank file and returns the set of its event names. A read failure is reported, but an
    // empty set is still returned.
    auto names = [](const std::string& path) {
        sqed::GameBank bank;
        EXPECT_TRUE(sqed::ReadGameBank(path, bank));
        std::set<std::string> out;
        for (const sqed::GameBankEvent& e : bank.events) out.insert(e.name);
        return out;
    };
    ASSERT_TRUE(app.RebuildGameBank(bgm)) << app.status;
    EXPECT_EQ(names(bgm.path), (std::set<std::string>{"music"}));
    // The 3 left over match the sfx bank's three events boom, amb and step.
    EXPECT_NE(app.status.find("1 events @"), std::string::npos) << app.status;
    EXPECT_NE(app.status.find("; 3 event(s) left to the project's other banks"), std::string::npos) << app.status;
    // boom's change belongs to the sfx bank, so rebuilding bgm leaves it pending.
    EXPECT_EQ(app.gameProject.changed, (std::set<std::string>{"boom"}));  // still only in sfx's future

    ASSERT_TRUE(app.RebuildGameBank(sfx)) << app.status;
    // The rebuilt sfx bank lists the group head step and its two members as separate events. The 1
    // left over is music.
    EXPECT_EQ(names(sfx.path), (std::set<std::string>{"boom", "amb", "step", "step__v0", "step__v1"}));
    EXPECT_NE(app.status.find("; 1 event(s) left to the project's other banks"), std::string::npos) << app.status;
    EXPECT_TRUE(app.gameProject.changed.empty());
    ASSERT_TRUE(app.RescanAfterRebuild());
    EXPECT_NEAR(Request("boom").lengthSec, 0.4, 1e-6);
}

// One sound assigned to a request that is a variation group in the bank
// replaces the whole group; Restore brings the members back together.
TEST_F(GameProjectOps, OneSoundForAGroupReplacesTheGroupAndRestoreBringsItBack) {
    app.AdoptBankEvents(app.gameProject.scan.banks[0]);
    // step is not on the sheet, so a request is built by hand. Its id is the FNV-1a of the name,
    // and bankIndex 0 marks it as present in the first bank.
    GameRequest step;
    step.name = "step";
    step.id = Sonorquill::Fnv1a32("step");
    step.bankIndex = 0;
    WriteTone(work / "lib/single.wav", 0.3, 500);
    // The single sound replaces the group: the members' rows go, they are marked for removal, and
    // backups of the head, both members and step__v0's sidecar are written.
    ASSERT_TRUE(app.AssignFileToRequest(step, (work / "lib/single.wav").string())) << app.status;
    EXPECT_EQ(Named("step").size(), 1u);
    EXPECT_TRUE(Named("step__v0").empty());
    EXPECT_TRUE(Named("step__v1").empty());
    EXPECT_EQ(app.gameProject.removed, (std::set<std::string>{"step__v0", "step__v1"}));
    for (const char* backup : {"step.wav", "step__v0.wav", "step__v1.wav", "step__v0.json"})
        EXPECT_TRUE(fs::exists(work / "sq_originals" / backup)) << backup;

    const std::string bankPath = app.gameProject.scan.banks[0].path;
    // Reads the bank and finds the events carrying step's id, expecting exactly one.
    auto stepEvent = [&](sqed::GameBank& bank) -> const sqed::GameBankEvent* {
        EXPECT_TRUE(sqed::ReadGameBank(bankPath, bank));
        const sqed::GameBankEvent* found = nullptr;
        int count = 0;
        for (const sqed::GameBankEvent& e : bank.events)
            if (e.id == step.id) {
                found = &e;
                ++count;
            }
        EXPECT_EQ(count, 1);  // never an event and a group with one id
        return found;
    };
    ASSERT_TRUE(app.RebuildGameBank(app.gameProject.scan.banks[0])) << app.status;
    sqed::GameBank bank;
    const sqed::GameBankEvent* single = stepEvent(bank);
    ASSERT_NE(single, nullptr);
    EXPECT_NE(single->dataOffset, 0u);
    // 14400 frames is single.wav's 0.3 s times 48000.
    EXPECT_EQ(single->frames, 14400u);
    ASSERT_TRUE(app.RescanAfterRebuild());
    // After the rebuild the members are gone from the bank, so the rescan clears their removal
    // marks.
    EXPECT_TRUE(app.gameProject.removed.empty());

    // Restore: the members come back (the first with the group's mode), the
    // single sound goes, and the next rebuild holds the group again.
    step.bankIndex = 0;
    ASSERT_TRUE(app.RestoreOriginal(step)) << app.status;
    EXPECT_TRUE(Named("step").empty());
    ASSERT_EQ(Named("step__v0").size(), 1u);
    ASSERT_EQ(Named("step__v1").size(), 1u);
    EXPECT_EQ(Named("step__v0")[0].variation, "roundrobin");
    // 4800 frames is v1.wav's 0.1 s, so the member came back from its backup.
    EXPECT_EQ(Named("step__v1")[0].frameCount, 4800);
    ASSERT_TRUE(app.RebuildGameBank(app.gameProject.scan.banks[0])) << app.status;
    const sqed::GameBankEvent* group = stepEvent(bank);
    ASSERT_NE(group, nullptr);
    // The group head again has a zero data offset and the mode value the test expects, unlike the
    // single sound above.
    EXPECT_EQ(group->dataOffset, 0u);
    EXPECT_EQ(group->mode, 1u);
}

// The rebuild refuses a bank path that holds something else (here the
// audio file of an asset) and leaves it as it was.
TEST_F(GameProjectOps, RebuildRefusesToOverwriteWhatIsNotABank) {
    WriteTone(work / "lib/keep.wav", 0.5, 300);
    ImportAndSelect(work / "lib/keep.wav");
    ASSERT_TRUE(app.AssignSelectedToRequest(Request("new_one")));
    // The impostor keeps the real bank's events but points at an imported asset's WAV, which the
    // build must refuse to overwrite.
    const std::string wav = (work / "lib/keep.wav").string();
    const std::string before = ReadText(wav);
    sqed::GameBank impostor = app.gameProject.scan.banks[0];
    impostor.path = wav;
    EXPECT_FALSE(app.RebuildGameBank(impostor));
    EXPECT_EQ(app.status.rfind("build failed: refusing to write the bank over the audio file of asset ", 0), 0u)
        << app.status;
    EXPECT_EQ(ReadText(wav), before);
}

TEST_F(GameProjectOps, SiblingTextAndProjectLabel) {
    // For "X_Boss", the part before the underscore leads to "X_Normal", whose second and fourth
    // fields, joined by a space, give "calm G / 92bpm". An empty prefix, a missing Y_Normal, or a
    // name without an underscore all give "".
    app.gameProject.scan.requests.push_back(GameRequest{"X_Normal", "calm", "", "G / 92bpm"});
    struct Case {
        const char* name;
        const char* sibling;
    };
    for (const Case& c : {Case{"X_Boss", "calm G / 92bpm"}, Case{"_Boss", ""}, Case{"Y_Boss", ""}, Case{"X", ""}})
        EXPECT_EQ(app.NormalSiblingDesc(c.name), c.sibling) << c.name;

    sqed::GameProjectScan& scan = app.gameProject.scan;
    scan.xcodeProject = "";
    // With no project file set, the label is the scanned root's last folder name, which is "game"
    // here.
    EXPECT_EQ(app.GameProjectLabel(), "game");
    scan.root = "/x/MyGame/";
    // The trailing slash is ignored, so "/x/MyGame/" gives "MyGame".
    EXPECT_EQ(app.GameProjectLabel(), "MyGame");
    scan.xcodeProject = "Space.Game.xcodeproj";
    // The xcodeProject field wins over the root, and only its last extension is dropped.
    EXPECT_EQ(app.GameProjectLabel(), "Space.Game");
    scan.xcodeProject = "";
    scan.root = "";
    // With neither root nor project file set, the fallback label is "Sketch".
    EXPECT_EQ(app.GameProjectLabel(), "Sketch");
}

TEST_F(GameProjectOps, StoredProjectIsScannedAtStartUp) {
    // The successful scan in SetUp stored the game folder in the game_project setting.
    EXPECT_EQ(app.db.GetSetting("game_project", ""), game.string());
    EditorApp second;
    // The second editor is constructed before the first shuts down, but it is only initialised
    // after that.
    app.Shutdown();
    ASSERT_TRUE(second.Init((work / "assets.db").c_str(), kLangDir));
    // EXPECT_STREQ compares the contents of the stored path, not pointers.
    EXPECT_STREQ(second.gameProject.path, game.string().c_str());
    EXPECT_TRUE(second.gameProject.scanOk);
    EXPECT_EQ(second.gameProject.scan.requests.size(), 4u);
    // A failed scan does not replace the stored folder.
    EXPECT_FALSE(second.ScanGameProjectFolder((work / "nothing").string()));
    EXPECT_EQ(second.db.GetSetting("game_project", ""), game.string());
    second.Shutdown();
}

} // namespace
