// Actions on asset rows through the real window: removing rows and undoing
// it, removing duplicate library rows, variation members that only show their
// group's settings, the kit and the exported description against the bank's
// events, what an import reports and shows, and which row is selected after
// an action.
#include "bank/bank_description.h"
#include "dsp/processor.h"
#include "editor/editor_app.h"
#include "kit/integration_kit.h"
#include "tests/editor/editor_harness.h"
#include "tests/editor/test_files.h"
#include "tests/editor/window_test.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::EditorApp;
using sqtest::kLibrary;
using sqtest::kMainWindow;

namespace {

const std::string kChainPanel = std::string(kLibrary) + "/chainpanel";

// White noise at half scale, `seconds` long (the same size as a sine of that length).
bool WriteNoise(const fs::path& file, double seconds, unsigned seed) {
    fs::create_directories(file.parent_path());
    const uint64_t frames = static_cast<uint64_t>(seconds * 48000);
    std::vector<float> samples(frames);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (float& s : samples) s = dist(gen);
    return sqdsp::WriteWavFloat(file.string(), samples.data(), frames, 1, 48000);
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AssetActionsTest : public sqtest::WindowTest {
protected:
    // Project files named as given, library files after them, a low edit row
    // and the project section at the right.
    void OpenWith(const std::vector<std::string>& names, const std::vector<std::string>& libraryNames = {}) {
        for (const std::string& n : names) ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / (n + ".wav"), 48000, 1, 0.05));
        for (const std::string& n : libraryNames)
            ASSERT_TRUE(sqtest::WriteSine(dir / "lib" / (n + ".wav"), 44100, 2, 0.05));
        {
            sqed::AssetDb db;
            ASSERT_TRUE(db.Open((dir / "a.db").c_str()));
            db.SetSetting("gp_mode", "1");
        }
        ASSERT_TRUE(h.Init((dir / "a.db").string()));
        if (!names.empty()) App().ImportPath((dir / "snd").string(), false);
        if (!libraryNames.empty()) App().ImportPath((dir / "lib").string(), true);
        h.Frame(3);
    }

    EditorApp& App() { return h.App(); }
    ImVec2 Row(int i) { return h.TableRowCenter(kLibrary, "assets", i); }
    int RowOf(const std::string& name) {
        for (size_t i = 0; i < App().library.results.size(); ++i)
            if (App().library.results[i].name == name) return static_cast<int>(i);
        return -1;
    }
    int64_t IdOf(const std::string& name) {
        const int r = RowOf(name);
        EXPECT_GE(r, 0) << name;
        return r < 0 ? -1 : App().library.results[static_cast<size_t>(r)].id;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const Asset& a : App().library.results) out.push_back(a.name);
        return out;
    }
    std::string SelectedName() {
        const int s = App().library.selected;
        return s < 0 ? std::string("<none>") : App().library.results[static_cast<size_t>(s)].name;
    }
    void SelectRows(const std::vector<std::string>& names) {
        for (size_t k = 0; k < names.size(); ++k) {
            const int r = RowOf(names[k]);
            ASSERT_GE(r, 0) << names[k];
            h.Click(Row(r), 0, k == 0 ? sqtest::kNoMods : sqtest::kCtrl);
        }
    }
    bool ClickInPopup(const char* label) {
        ImGuiContext& g = *GImGui;
        if (g.OpenPopupStack.empty()) return false;
        ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        if (!popup) return false;
        const auto at = h.Locate(popup->Name, label, popup->Rect(), 4.0f);
        if (!at) return false;
        h.Click(*at);
        return true;
    }
    // A widget of the chain panel, found by pointing at it.
    std::optional<ImVec2> InChainPanel(const char* label) {
        h.Frame(2);
        return h.Locate(kChainPanel, label, h.WindowRect(kChainPanel), 5.0f);
    }
    // Every column of a stored row, as the file holds it (peaks included).
    std::string StoredRow(int64_t id) {
        sqlite3_stmt* st = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(App().db.Handle(), "SELECT * FROM assets WHERE id = ?1", -1, &st, nullptr) != SQLITE_OK)
            return "<prepare failed>";
        sqlite3_bind_int64(st, 1, id);
        if (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, c));
                out += sqlite3_column_name(st, c);
                out += "=" + std::to_string(sqlite3_column_type(st, c)) + ":";
                out.append(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
                out += '\n';
            }
        } else {
            out = "<no row>";
        }
        sqlite3_finalize(st);
        return out;
    }
};

} // namespace

// Remove (row menu) and Delete (chain panel) are one undo step each that
// brings the rows back exactly, and redo removes them again. Before, undo
// skipped the removal and reverted an older edit of another row.
TEST_F(AssetActionsTest, RemoveAndDeleteAreUndoneExactlyAndRedoneWithoutTouchingFiles) {
    OpenWith({"a", "b", "c", "d"});
    // An older edit that must stay: d's bus, as one undo step.
    const int64_t d = IdOf("d");
    App().PushUndo({d});
    App().db.SetAssetBus(d, "music");
    // Rows carrying every kind of data.
    for (const char* n : {"a", "b", "c"}) {
        const int64_t id = IdOf(n);
        App().db.SetChain(id, R"([{"type":"gain","db":-3.0}])");
        App().db.SetRtpc(id, R"([{"param":"speed","target":"volume","points":[[0,0],[1,1]]}])");
        App().db.SetAssetState(id, "surface", n);
        App().db.SetAssetPriority(id, 77);
    }
    App().RunSearch();
    h.Frame();
    std::map<std::string, std::pair<int64_t, std::string>> before;
    for (const char* n : {"a", "b", "c"}) before[n] = {IdOf(n), StoredRow(IdOf(n))};
    ASSERT_NE(before["a"].second.find("peaks=4:"), std::string::npos) << "a full import stores peaks";

    struct Step {
        const char* what;
        std::vector<std::string> removed;
    };
    const Step steps[] = {{"row menu", {"a", "b", "c"}}, {"chain panel", {"b"}}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (std::string(step.what) == "row menu") {
            SelectRows(step.removed);
            h.Click(Row(RowOf("b")), 1);
            ASSERT_TRUE(ClickInPopup(App().i18n.T("CTX_REMOVE")));
        } else {
            h.Click(Row(RowOf("b")));
            const auto del = InChainPanel(App().i18n.T("BTN_DELETE"));
            ASSERT_TRUE(del.has_value());
            h.Click(*del);
        }
        for (const std::string& n : step.removed) EXPECT_EQ(RowOf(n), -1) << n;

        h.Press(ImGuiKey_Z, sqtest::kCtrl);
        EXPECT_EQ(App().status, App().i18n.T("UNDO_DONE"));
        for (const std::string& n : step.removed) {
            EXPECT_EQ(StoredRow(before[n].first), before[n].second) << n << " came back with its id and every column";
            EXPECT_GE(RowOf(n), 0) << n;
        }
        sqed::Asset stored;
        ASSERT_TRUE(App().db.GetAssetById(d, stored));
        EXPECT_EQ(stored.bus, "music") << "the older edit of another row is not undone";

        h.Press(ImGuiKey_Z, sqtest::kCtrl | sqtest::kShift);
        for (const std::string& n : step.removed) {
            EXPECT_EQ(StoredRow(before[n].first), "<no row>") << n << " removed again";
            EXPECT_TRUE(fs::exists(dir / "snd" / (n + ".wav"))) << "files are never touched";
        }
        h.Press(ImGuiKey_Z, sqtest::kCtrl);
        for (const std::string& n : step.removed) EXPECT_EQ(StoredRow(before[n].first), before[n].second) << n;
        h.Frame();
    }
}

// Two different files with the same name and size are not duplicates; a
// true copy is removed as one undo step and the status says how many.
TEST_F(AssetActionsTest, RemoveDuplicatesTakesOnlyCopiesOfTheSameBytes) {
    ASSERT_TRUE(sqtest::WriteSine(dir / "lib" / "pack1" / "hit.wav", 48000, 1, 0.1));
    ASSERT_TRUE(WriteNoise(dir / "lib" / "pack2" / "hit.wav", 0.1, 7));
    fs::create_directories(dir / "lib" / "pack3");
    fs::copy_file(dir / "lib" / "pack1" / "hit.wav", dir / "lib" / "pack3" / "hit.wav");
    ASSERT_EQ(fs::file_size(dir / "lib" / "pack1" / "hit.wav"), fs::file_size(dir / "lib" / "pack2" / "hit.wav"));
    OpenWith({});
    App().ImportPath((dir / "lib").string(), true);
    h.Frame(2);
    ASSERT_EQ(App().library.results.size(), 3u);
    std::vector<std::pair<std::string, int64_t>> rows;
    for (const Asset& a : App().library.results) rows.emplace_back(a.path, a.id);

    const ImRect main = h.WindowRect(kMainWindow);
    const auto dedupe = h.Locate(kMainWindow, App().i18n.T("BTN_DEDUPE"),
                                 ImRect(ImVec2(main.Min.x + 200, main.Min.y + 4), ImVec2(main.Max.x, main.Min.y + 40)), 5.0f);
    ASSERT_TRUE(dedupe.has_value());
    h.Click(*dedupe);
    std::vector<std::string> paths;
    for (const Asset& a : App().library.results) paths.push_back(fs::path(a.path).parent_path().filename().string());
    std::sort(paths.begin(), paths.end());
    // The oldest row of the two copies stays (folder order decides which).
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(paths[0] == "pack1" || paths[1] == "pack3") << paths[0] << " " << paths[1];
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "pack2"), 1) << "the sine and the noise both stay";
    char expect[128];
    std::snprintf(expect, sizeof expect, App().i18n.N("DEDUPE_DONE_FMT", 1), 1);
    EXPECT_EQ(App().status, expect);

    h.Press(ImGuiKey_Z, sqtest::kCtrl);
    EXPECT_EQ(App().library.results.size(), 3u) << "one undo brings the copy back";
    for (const auto& [path, id] : rows) {
        Asset a;
        EXPECT_TRUE(App().db.GetAssetById(id, a)) << path;
    }
}

// Only the head of a variation group reaches the bank; the other members
// show its settings read-only and a button that selects it.
TEST_F(AssetActionsTest, AVariationMemberPointsToTheHeadInsteadOfOfferingEdits) {
    OpenWith({"step_a", "step_b", "step_c"});
    SelectRows({"step_a", "step_b", "step_c"});
    std::snprintf(App().library.groupNameBuf, sizeof App().library.groupNameBuf, "%s", "footstep");
    ASSERT_TRUE(App().GroupSelectionAsVariations());
    const int64_t head = IdOf("footstep__v0");
    App().db.SetAssetBus(head, "feet");
    App().RunSearch();
    h.Frame(2);

    h.Click(Row(RowOf("footstep__v1")));
    ASSERT_EQ(SelectedName(), "footstep__v1");
    EXPECT_FALSE(InChainPanel("##bus").has_value()) << "no bus field on a member";
    // A chain edit on a member would never be heard: it is not stored.
    const int64_t member = IdOf("footstep__v1");
    App().edit.chain.Add(sqdsp::CreateProcessor("reverse"));
    App().CommitChain();
    EXPECT_EQ(App().db.GetChain(member), "");
    EXPECT_NE(App().status.find("footstep__v0"), std::string::npos) << App().status;

    const auto go = InChainPanel(App().i18n.T("BTN_SELECT_HEAD"));
    ASSERT_TRUE(go.has_value());
    h.Click(*go);
    EXPECT_EQ(SelectedName(), "footstep__v0");
    EXPECT_TRUE(InChainPanel("##bus").has_value()) << "the head is edited as usual";
}

// The kit declares exactly the bank's events, and the export counts the
// events it wrote and points to the editor's own build.
TEST_F(AssetActionsTest, KitAndExportFollowTheBanksEvents) {
    OpenWith({"hit", "step__v0", "step__v1", "3d boom"}, {"wind"});
    ASSERT_EQ(App().library.results.size(), 5u);
    std::vector<std::string> events;
    const nlohmann::json doc = sqed::BuildBankJsonObject(App().db, App().library.results);
    for (const auto& e : doc["events"]) events.push_back(e["name"]);
    ASSERT_EQ(events.size(), 3u);

    App().WriteKit();
    const std::string header = Slurp(dir / "sq_integration_kit" / "SonorquillFacade.h");
    const std::string impl = Slurp(dir / "sq_integration_kit" / "SonorquillFacade.mm");
    std::vector<std::string> declared;
    const std::regex value("SQEvent_(\\w+) = @\"([^\"]*)\";");
    for (std::sregex_iterator it(impl.begin(), impl.end(), value), end; it != end; ++it) declared.push_back((*it)[2]);
    EXPECT_EQ(declared, events);
    EXPECT_EQ(header.find("SQEvent_wind"), std::string::npos) << "library sounds are not in the bank";
    EXPECT_EQ(header.find("SQEvent_step__v"), std::string::npos) << "members are one event";
    const std::string readme = Slurp(dir / "sq_integration_kit" / "README_integration.md");
    EXPECT_NE(readme.find("postEvent(SQEvent_" + sqed::kit::ToIdentifier(events.front()) + ")"), std::string::npos);

    App().ExportBankDescription();
    EXPECT_EQ(App().status.rfind("exported 3 events to ", 0), 0u) << App().status;
    EXPECT_NE(App().status.find("Build Bank"), std::string::npos) << App().status;
    EXPECT_NE(App().status.find("--build-bank"), std::string::npos) << App().status;
}

// Files that could not be read are counted and named; what was imported is
// shown even when the search would hide it.
TEST_F(AssetActionsTest, ImportsSayWhatFailedAndShowWhatArrived) {
    OpenWith({});
    for (const char* n : {"good1", "good2"}) ASSERT_TRUE(sqtest::WriteSine(dir / "in" / (std::string(n) + ".wav"), 48000, 1, 0.05));
    std::ofstream(dir / "in" / "corrupt.wav") << "not audio at all";
    std::ofstream(dir / "in" / "empty.wav");
    std::snprintf(App().library.searchBuf, sizeof App().library.searchBuf, "%s", "zzz");
    App().RunSearch();

    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library" : "project");
        App().ImportPath((dir / "in").string(), library);
        const std::string& s = App().status;
        EXPECT_NE(s.find("2 of 4 imported, 2 failed"), std::string::npos) << s;
        EXPECT_NE(s.find("corrupt.wav"), std::string::npos) << s;
        EXPECT_NE(s.find("empty.wav"), std::string::npos) << s;
        ASSERT_EQ(App().library.lastImportFailures.size(), 2u);
        EXPECT_GE(RowOf("good1"), 0) << "the search does not hide what was imported";
        EXPECT_GE(RowOf("good2"), 0);
        h.Frame();
    }
}

// --import and --import-lib: one line per failed file on standard error, and
// the later import does not hide the earlier one's failures.
TEST_F(AssetActionsTest, CommandLineImportsReportEveryFailedFile) {
    OpenWith({});
    ASSERT_TRUE(sqtest::WriteSine(dir / "proj" / "ok.wav", 48000, 1, 0.05));
    std::ofstream(dir / "proj" / "bad1.wav") << "text";
    std::ofstream(dir / "proj" / "bad2.wav");
    ASSERT_TRUE(sqtest::WriteSine(dir / "libin" / "fine.wav", 48000, 1, 0.05));
    const std::string project = (dir / "proj").string(), library = (dir / "libin").string();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    App().ImportFromCommandLine(&project, &library, err);
    std::rewind(err);
    std::vector<std::string> lines;
    char line[1024];
    while (std::fgets(line, sizeof line, err)) lines.emplace_back(line);
    std::fclose(err);
    ASSERT_EQ(lines.size(), 2u);
    std::sort(lines.begin(), lines.end());
    EXPECT_NE(lines[0].find("bad1.wav"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("bad2.wav"), std::string::npos) << lines[1];
    EXPECT_NE(App().status.find("1 of 3 imported, 2 failed"), std::string::npos) << App().status;
    EXPECT_GE(RowOf("fine"), 0);
}

// After an action the sound being edited stays selected; a right-click
// selects the row it acts on.
TEST_F(AssetActionsTest, TheEditedSoundStaysSelectedAfterActions) {
    OpenWith({"a", "b", "c"}, {"wind"});
    ASSERT_TRUE(sqtest::WriteSine(dir / "more" / "zz_new.wav", 48000, 1, 0.05));

    h.Click(Row(RowOf("b")));
    const int64_t b = IdOf("b");
    App().ImportPath((dir / "more").string(), false);
    EXPECT_EQ(SelectedName(), "b") << "after an import";

    h.Click(Row(RowOf("wind")));
    const int64_t wind = IdOf("wind");
    const auto use = InChainPanel(App().i18n.T("BTN_USE_SAMPLE"));
    ASSERT_TRUE(use.has_value());
    h.Click(*use);
    EXPECT_EQ(SelectedName(), "wind") << "after Use in Project";
    EXPECT_EQ(App().library.selected >= 0 ? App().library.results[static_cast<size_t>(App().library.selected)].id : -1,
              wind);

    h.Click(Row(RowOf("c")));
    h.Click(Row(RowOf("a")), 0, sqtest::kCtrl);  // a is the primary row now
    std::snprintf(App().library.groupNameBuf, sizeof App().library.groupNameBuf, "%s", "grp");
    ASSERT_TRUE(App().GroupSelectionAsVariations());
    EXPECT_EQ(SelectedName(), "grp__v0") << "after grouping";

    App().library.searchBuf[0] = '\0';
    App().RunSearch();
    h.Frame(2);
    h.Click(Row(RowOf("b")));
    h.Click(Row(RowOf("zz_new")), 1);
    EXPECT_EQ(SelectedName(), "zz_new") << "a right-click selects its row";
    h.Press(ImGuiKey_Escape);
    EXPECT_EQ(App().library.results[static_cast<size_t>(RowOf("b"))].id, b);
}
