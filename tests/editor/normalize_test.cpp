// Normalize in the properties block: short sounds, the true-peak ceiling,
// several selected sounds in one undo step, and a status for every press.
#include "edit_fixture.h"

#include "dsp/loudness.h"
#include "dsp/processor.h"
#include "dsp/short_loudness.h"
#include "dsp/true_peak.h"

#include <cstdio>

using sqtest::EditFixture;
namespace fs = std::filesystem;

namespace {

class NormalizeTest : public EditFixture {
protected:
    bool PressNormalize() { return gui->ClickItem("/chainpanel_", {}, T("BTN_NORMALIZE")); }
    // The stored chain of `id` rendered over its file, as the bank renders it.
    sqdsp::AudioBuffer Rendered(int64_t id) {
        sqed::Asset a;
        EXPECT_TRUE(app.db.GetAssetById(id, a));
        sqdsp::AudioBuffer b;
        EXPECT_TRUE(sqdsp::LoadAudioFile(a.path.c_str(), b, 0, 0));
        sqdsp::ProcessorChain chain;
        EXPECT_TRUE(sqdsp::ProcessorChain::FromJsonString(app.db.GetChain(id), chain));
        chain.Render(b);
        return b;
    }
    int64_t IdOf(const fs::path& file) {
        for (const sqed::Asset& a : app.library.results)
            if (a.path == file.string()) return a.id;
        ADD_FAILURE() << "not listed: " << file;
        return -1;
    }
    int RowOf(int64_t id) {
        for (size_t i = 0; i < app.library.results.size(); ++i)
            if (app.library.results[i].id == id) return static_cast<int>(i);
        return -1;
    }
    static float Click(uint64_t i) { return i < 1920 ? 0.2f * static_cast<float>(std::sin(i * 0.9)) : 0.0f; }
};

} // namespace

// 0.1 s is shorter than one gating block: measured as a momentary block,
// shown with "(M)", normalised to the target; the stored loudness keeps the
// integrated measurement's answer.
TEST_F(NormalizeTest, ShortSoundIsMeasuredAsOneBlockAndNormalized) {
    // Stereo, as the bank plays it (a mono file is measured on both channels).
    ImportAndSelect(
        WriteSound("click", 0.1, [](uint64_t i) { return 0.05f * static_cast<float>(std::sin(i * 0.05)); }, 2));
    EXPECT_EQ(Sel().lufs, sqdsp::kLufsUnmeasurable);
    EXPECT_TRUE(app.edit.shownMomentary);
    EXPECT_GT(app.edit.shownLufs, -40.0);
    EXPECT_GT(app.edit.shownTruePeak, -30.0);
    app.status = "Normalized: an older message";
    ASSERT_TRUE(PressNormalize());
    const std::string chain = StoredChain();
    EXPECT_NE(chain.find("\"gain\""), std::string::npos) << app.status;
    const sqdsp::LoudnessReading after = sqdsp::MeasureLoudness(Rendered(Sel().id));
    EXPECT_TRUE(after.momentary);
    EXPECT_NEAR(after.lufs, -16.0, 0.05);
    EXPECT_NE(app.status.find("(M)"), std::string::npos) << app.status;
    EXPECT_NE(app.status.find(T("NORM_BY_TARGET")), std::string::npos) << app.status;
    EXPECT_EQ(Sel().lufs, sqdsp::kLufsUnmeasurable);
}

// A loud target that the ceiling stops: the gain brings the true peak to
// the ceiling, and the status says the ceiling decided.
TEST_F(NormalizeTest, CeilingLimitsTheGain) {
    ImportAndSelect(WriteSound("hit", 1.0, [](uint64_t i) {
        return 0.25f * static_cast<float>(std::sin(M_PI / 2 * i + M_PI / 4)) * (i < 24000 ? 1.0f : 0.1f);
    }));
    // Measured as the bank plays it (both channels) the hit is about
    // -10 LUFS with its true peak near -12 dBTP: a target of +3 LUFS is
    // out of reach under a -1.5 dBTP ceiling.
    app.db.SetSetting("lufs_target", "3.000000");
    app.db.SetSetting("tp_ceiling", "-1.500000");
    ASSERT_TRUE(PressNormalize());
    const sqdsp::AudioBuffer out = Rendered(Sel().id);
    EXPECT_NEAR(sqdsp::MeasureTruePeak(out), -1.5, 0.01);
    EXPECT_LT(sqdsp::MeasureLufs(out), -0.5);
    EXPECT_NE(app.status.find(T("NORM_BY_CEILING")), std::string::npos) << app.status;
}

// Four rows selected, one of them from the library: three gains appended in
// one undo step; a second press replaces them; one Control+Z brings back
// every chain as it was.
TEST_F(NormalizeTest, ManySelectedSoundsAreOneUndoStep) {
    const fs::path a = WriteSound("a_click", 0.1, Click, 2);
    const fs::path b = WriteSound("b_tone", 1.0, Sine, 2);
    const fs::path c = WriteSound("c_quiet", 2.0, [](uint64_t i) { return 0.1f * Sine(i); }, 2);
    const fs::path d = WriteSound("d_silent", 0.5, [](uint64_t) { return 0.0f; }, 2);
    const fs::path lib = WriteSound("e_lib", 1.0, Sine, 2);
    app.ImportPath((dir / "snd").string(), false);
    app.db.SetAssetLibrary(IdOf(lib), true);
    app.RunSearch();
    gui->Frames(2);  // the table's first frames settle its sort order
    const int64_t ids[] = {IdOf(a), IdOf(b), IdOf(c), IdOf(d), IdOf(lib)};
    // b already carries a gain at its end: a previous normalisation.
    app.db.SetChain(ids[1], R"([{"type":"reverse"},{"db":-3.0,"type":"gain"}])");
    app.SelectAsset(RowOf(ids[0]));
    for (int64_t id : ids) app.library.multiSelection.insert(RowOf(id));
    gui->Frames(2);
    const size_t undo = app.undoStack.size();

    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(PressNormalize());
        EXPECT_EQ(app.undoStack.size(), undo + 1 + press) << "one step per press";
        char expect[256];
        std::snprintf(expect, sizeof expect, T("NORM_MANY_FMT"), 3, 0, 1, 0, 1);
        EXPECT_EQ(app.status, expect);
        for (int k = 0; k < 3; ++k) {
            const sqdsp::AudioBuffer out = Rendered(ids[k]);
            EXPECT_NEAR(sqdsp::MeasureLoudness(out).lufs, -16.0, 0.05) << k << " press " << press;
            EXPECT_LE(sqdsp::MeasureTruePeak(out), -1.0 + 0.01) << k;
        }
        EXPECT_EQ(app.db.GetChain(ids[0]).find("gain"), app.db.GetChain(ids[0]).rfind("gain")) << "no stacking";
        EXPECT_EQ(app.db.GetChain(ids[1]).find(R"({"type":"reverse"},{"db":)"), 1u) << app.db.GetChain(ids[1]);
        EXPECT_EQ(app.db.GetChain(ids[1]).find("gain"), app.db.GetChain(ids[1]).rfind("gain"));
        EXPECT_EQ(app.db.GetChain(ids[3]), "");
        EXPECT_EQ(app.db.GetChain(ids[4]), "");
    }
    gui->Key(ImGuiKey_Z, false, /*ctrl=*/true);
    gui->Key(ImGuiKey_Z, false, /*ctrl=*/true);
    EXPECT_EQ(app.db.GetChain(ids[0]), "");
    EXPECT_EQ(app.db.GetChain(ids[1]), R"([{"type":"reverse"},{"db":-3.0,"type":"gain"}])");
    EXPECT_EQ(app.db.GetChain(ids[2]), "");
}
