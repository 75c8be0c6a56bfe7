/*
 * Tests the base64 helpers and the instrument rack, which renders timed MIDI events to interleaved
 * stereo floats through SoundFonts found by the catalog. RackTest builds a temporary folder of
 * symlinks and points SQ_SOUNDFONT_PATH at it, so ListInstrumentAus and AuSketchRack::Init see
 * only those fonts. TearDown unsets the variable and deletes the folder. Each rack test calls Init
 * first, then SetInstrument, Render, the preset and settings calls, or SaveState and RestoreState
 * on a slot. CountOnsets reduces audio to a coarse count of attacks, so two renders can be
 * compared as music rather than as exact samples.
 */
#include "sketch/base64.h"
#include "sketch/instrument_rack.h"
#include "sketch/soundfont_catalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace sqed {
namespace {

// Each case must encode to its text and decode back to the same bytes, covering both padding
// lengths and no padding.
TEST(Base64, RoundTripAndForgivingDecode) {
    struct Case {
        // The last case is built with an explicit length of 3 because it holds a NUL, which would
        // otherwise end the string early.
        std::string plain, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {std::string("\0\xff\x10", 3), "AP8Q"}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes(c.plain.begin(), c.plain.end());
        EXPECT_EQ(Base64Encode(bytes), c.encoded);
        EXPECT_EQ(Base64Decode(c.encoded), bytes);
    }
    // Line breaks are skipped, even between the two padding characters, and the result is still
    // the four bytes of "foob".
    EXPECT_EQ(Base64Decode("Zm9v\nYg=\r\n="), (std::vector<uint8_t>{'f', 'o', 'o', 'b'}));
    // Input with no alphabet characters decodes to an empty vector.
    EXPECT_TRUE(Base64Decode("!!==").empty());
}

// Counts onsets over windows of 12,000 stereo frames: a window whose RMS
// jumps above 1.8 times the previous one, or out of near silence.
int CountOnsets(const std::vector<float>& audio) {
    int onsets = 0;
    double prev = 0.0;
    // A window is 24000 floats, which is 12000 stereo frames or 0.25 s at 48000 Hz. A trailing
    // part shorter than a full window is ignored.
    for (size_t at = 0; at + 24000 <= audio.size(); at += 24000) {
        double sum = 0;
        for (size_t i = at; i < at + 24000; ++i) sum += double(audio[i]) * audio[i];
        const double r = std::sqrt(sum / 24000);
        // For example, prev 0.01 and r 0.02 counts, because 0.02 > 0.018. prev 0.0004 (near
        // silence) and r 0.006 counts, because 0.006 > 0.005.
        if ((prev > 0.0005 && r > 1.8 * prev) || (prev <= 0.0005 && r > 0.005)) ++onsets;
        prev = r;
    }
    return onsets;
}

// A search folder holding the small GM SoundFont as the system default and,
// when installed, a second General MIDI SoundFont.
class RackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also skips the test body. dir_ stays empty, so TearDown removes
        // nothing.
        if (!fs::exists(kTim)) GTEST_SKIP() << "no " << kTim;
        // The process id keeps parallel test processes from sharing one folder.
        dir_ = fs::temp_directory_path() / ("sq_rack_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "gm");
        fs::create_symlink(kTim, dir_ / "gm" / "default-GM.sf2");
        if (fs::exists(kFluid)) fs::create_symlink(kFluid, dir_ / "gm" / "Other.sf2");
        // The last argument 1 overwrites any value already set in the environment.
        setenv("SQ_SOUNDFONT_PATH", (dir_ / "gm").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SQ_SOUNDFONT_PATH");
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // Sets only these fields on the caller's spec and leaves the rest as they were, so the caller
    // can pass the same spec to BuildSketchEvents.
    static MidiSketch Example(MidiSketchSpec& spec) {
        spec.bpm = 128;
        spec.key = 9;
        spec.mood = 1;
        spec.loop = spec.intro = true;
        MidiSketch s;
        BuildMidiSketch(spec, s);
        return s;
    }
    static constexpr const char* kTim = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    static constexpr const char* kFluid = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    fs::path dir_;
};

// Ids must be three unsigned numbers joined by colons with nothing after them. The trailing %c
// makes sscanf return 4 if any character follows. The listing must repeat the same first id and be
// sorted by name.
TEST_F(RackTest, ListsSoundFontsWithStableIds) {
    const auto list = ListInstrumentAus();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(ListInstrumentAus().front().id, list.front().id);
    bool tim = false;
    for (const auto& p : list) {
        unsigned a, b, c;
        char tail;
        EXPECT_EQ(std::sscanf(p.id.c_str(), "%u:%u:%u%c", &a, &b, &c, &tail), 3) << p.id;
        // This is the name stored inside the font, not the file name of the default-GM.sf2
        // symlink.
        tim |= p.name == "TimGM6mb1.sf2";  // the font's own name
    }
    EXPECT_TRUE(tim);
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].name, list[i].name);
}

TEST_F(RackTest, SketchRendersThroughGeneralMidiInstruments) {
    AuSketchRack rack;
    // Before Init, even selecting the built-in instrument fails.
    EXPECT_FALSE(rack.SetInstrument(0, ""));  // nothing works before Init
    ASSERT_TRUE(rack.Init(48000));
    // A second Init on a rack that is already set up still succeeds.
    EXPECT_TRUE(rack.Init(48000));
    EXPECT_EQ(rack.DefaultName(), "TimGM6mb1.sf2");
    MidiSketchSpec spec;
    const MidiSketch s = Example(spec);
    const uint64_t frames = static_cast<uint64_t>(s.lengthSec * 48000);
    std::vector<float> out;
    ASSERT_TRUE(rack.Render(BuildSketchEvents(s, spec, 48000, frames), s.lengthSec, out));
    // The output holds two floats per frame over floor(lengthSec × 48000) frames. For example, 1.5
    // s gives 72000 frames and 144000 floats.
    EXPECT_EQ(out.size(), 2 * static_cast<size_t>(std::floor(s.lengthSec * 48000)));
    EXPECT_GT(CountOnsets(out), 3);
    // An empty id selects the built-in instrument and succeeds even when it is already selected.
    EXPECT_TRUE(rack.SetInstrument(0, ""));  // already the built-in one
    // Rendering again gives the same music (the reverb's modulated lines
    // never restart in the same phase, so not the same bits).
    std::vector<float> again;
    ASSERT_TRUE(rack.Render(BuildSketchEvents(s, spec, 48000, frames), s.lengthSec, again));
    ASSERT_EQ(out.size(), again.size());
    double diff = 0, energy = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        diff += double(out[i] - again[i]) * (out[i] - again[i]);
        energy += double(out[i]) * out[i];
    }
    // The squared difference must stay under 5% of the first render's energy.
    EXPECT_LT(diff, 0.05 * energy);
    EXPECT_EQ(CountOnsets(again), CountOnsets(out));
}

// Also shows that each render starts clean: the earlier render's note and
// reverb would sound before the new note.
TEST_F(RackTest, NoteStartsWithinOneSynthesisStepOfItsFrame) {
    AuSketchRack rack;
    ASSERT_TRUE(rack.Init(48000));
    // 10037 is not a multiple of 64, so the note start falls in the middle of a step.
    for (uint64_t at : {1000u, 10037u, 20000u}) {
        // The program change is listed after the note-on that shares its frame position ordering,
        // yet the note still sounds at its own frame.
        std::vector<AuMidiEvent> ev = {{at, 0, 0x90, 60, 120}, {0, 0, 0xC0, 0, 0}, {at + 9000, 0, 0x80, 60, 64}};
        std::vector<float> out;
        ASSERT_TRUE(rack.Render(ev, 1.0, out));
        size_t first = 0;
        // (the reverb keeps a tiny offset against denormals: never exact zeros)
        while (first < out.size() / 2 && std::fabs(out[2 * first]) + std::fabs(out[2 * first + 1]) < 1e-5f) ++first;
        // If the earlier render's note or reverb carried over, first would fall before at on the
        // second and third passes.
        EXPECT_GE(first, at);
        EXPECT_LT(first, at + 64);
    }
}

TEST_F(RackTest, SilenceIsAFailureWithAnEmptyBuffer) {
    AuSketchRack rack;
    ASSERT_TRUE(rack.Init(48000));
    // The buffer is pre-filled so the test can show that a failed Render clears it.
    std::vector<float> out = {1.0f};
    // A lone program change produces no sound, so Render reports failure.
    EXPECT_FALSE(rack.Render({{0, 0, 0xC0, 0, 0}}, 1.0, out));
    EXPECT_TRUE(out.empty());
    // Zero and NaN lengths also fail.
    EXPECT_FALSE(rack.Render({{0, 0, 0x90, 60, 100}}, 0.0, out));
    EXPECT_FALSE(rack.Render({{0, 0, 0x90, 60, 100}}, std::nan(""), out));
}

TEST_F(RackTest, SlotArgumentsAndIdsAreChecked) {
    AuSketchRack rack;
    ASSERT_TRUE(rack.Init(48000));
    const auto list = ListInstrumentAus();
    struct Case {
        int slot;
        std::string id;
        bool ok;
    } cases[] = {{-1, "", false}, {4, "", false}, {0, "garbage", false}, {0, "1:2:3", false},
                 {0, list.front().id + "x", false}, {1, list.front().id, true}};
    for (const Case& c : cases) EXPECT_EQ(rack.SetInstrument(c.slot, c.id), c.ok) << c.slot << " " << c.id;
    EXPECT_EQ(rack.InstrumentId(1), list.front().id);
    EXPECT_EQ(rack.InstrumentName(1), list.front().name);
    // Slot 0 still holds the built-in instrument, which has an empty id. Queries on out-of-range
    // slots return empty values or false.
    EXPECT_TRUE(rack.InstrumentId(0).empty());
    EXPECT_TRUE(rack.InstrumentName(7).empty());
    EXPECT_TRUE(rack.FactoryPresets(9).empty());
    EXPECT_FALSE(rack.OpenUi(4));
}

TEST_F(RackTest, SaveAndRestoreStateRoundTrip) {
    AuSketchRack rack;
    ASSERT_TRUE(rack.Init(48000));
    const auto list = ListInstrumentAus();
    EXPECT_TRUE(rack.SaveState(0).empty());  // the built-in instrument has no state
    ASSERT_TRUE(rack.SetInstrument(0, list.front().id));
    const auto presets = rack.FactoryPresets(0);
    ASSERT_GT(presets.size(), 100u);
    ASSERT_TRUE(rack.SetFactoryPreset(0, 5));
    // A preset index equal to the count is one past the end.
    EXPECT_FALSE(rack.SetFactoryPreset(0, static_cast<int>(presets.size())));
    AuSketchRack::SlotSettings st;
    ASSERT_TRUE(rack.GetSlotSettings(0, st));
    st.gain = 0.8f;
    st.reverb = 0.5f;
    st.chorus = 0.125f;
    ASSERT_TRUE(rack.SetSlotSettings(0, st));
    const std::string saved = rack.SaveState(0);
    ASSERT_FALSE(saved.empty());
    // The saved state uses only base64 characters.
    EXPECT_EQ(saved.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);

    AuSketchRack other;
    ASSERT_TRUE(other.Init(48000));
    // The state is restored into a different slot of a fresh rack that loaded the same font, and
    // saving it again reproduces the same string.
    ASSERT_TRUE(other.SetInstrument(2, list.front().id));
    ASSERT_TRUE(other.RestoreState(2, saved));
    AuSketchRack::SlotSettings back;
    ASSERT_TRUE(other.GetSlotSettings(2, back));
    EXPECT_EQ(back.preset, 5);
    EXPECT_FLOAT_EQ(back.gain, 0.8f);
    EXPECT_FLOAT_EQ(back.reverb, 0.5f);
    EXPECT_FLOAT_EQ(back.chorus, 0.125f);
    EXPECT_EQ(other.SaveState(2), saved);
    // Empty text, text that decodes to no bytes, and a payload that is not JSON are all rejected.
    EXPECT_FALSE(other.RestoreState(2, ""));
    EXPECT_FALSE(other.RestoreState(2, "===="));   // decodes to nothing
    EXPECT_FALSE(other.RestoreState(2, "bm90IGpzb24="));  // "not json"
}

TEST_F(RackTest, AnotherSoundFontChangesTheSound) {
    if (!fs::exists(kFluid)) GTEST_SKIP() << "no second General MIDI SoundFont";
    AuSketchRack rack;
    ASSERT_TRUE(rack.Init(48000));
    MidiSketchSpec spec;
    const MidiSketch s = Example(spec);
    const uint64_t frames = static_cast<uint64_t>(s.lengthSec * 48000);
    std::vector<float> builtIn, other;
    ASSERT_TRUE(rack.Render(BuildSketchEvents(s, spec, 48000, frames), s.lengthSec, builtIn));
    std::string otherId;
    // Keeps the last listed font whose name differs from the default.
    for (const auto& p : ListInstrumentAus()) {
        if (p.name != rack.DefaultName()) otherId = p.id;
    }
    ASSERT_FALSE(otherId.empty());
    ASSERT_TRUE(rack.SetInstrument(0, otherId));
    ASSERT_TRUE(rack.Render(BuildSketchEvents(s, spec, 48000, frames), s.lengthSec, other));
    ASSERT_EQ(builtIn.size(), other.size());
    double diff = 0, energy = 0;
    for (size_t i = 0; i < other.size(); ++i) {
        diff += std::fabs(other[i] - builtIn[i]);
        energy += std::fabs(builtIn[i]);
    }
    // The summed absolute difference must exceed 10% of the built-in render's summed magnitude.
    EXPECT_GT(diff, 0.1 * energy);
}

TEST_F(RackTest, AnEmptySearchFolderLeavesNoRack) {
    fs::create_directories(dir_ / "empty");
    // This overrides the folder that SetUp set, so the catalog sees no fonts.
    setenv("SQ_SOUNDFONT_PATH", (dir_ / "empty").c_str(), 1);
    EXPECT_TRUE(ListInstrumentAus().empty());
    AuSketchRack rack;
    // With no fonts, Init fails, and later calls return false or empty values.
    EXPECT_FALSE(rack.Init(48000));
    std::vector<float> out;
    EXPECT_FALSE(rack.Render({{0, 0, 0x90, 60, 100}}, 1.0, out));
    EXPECT_TRUE(rack.FactoryPresets(0).empty());
    EXPECT_TRUE(rack.SaveState(0).empty());
}

}  // namespace
}  // namespace sqed
