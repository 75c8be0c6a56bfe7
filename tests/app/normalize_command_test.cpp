// --normalize: every project sound of a database, one line each, and the
// exit status when a sound cannot be decoded.
#include "app/headless_commands.h"

#include "dsp/audio_buffer.h"
#include "dsp/processor_chain.h"
#include "dsp/short_loudness.h"
#include "dsp/true_peak.h"
#include "dsp/wav_writer.h"
#include "library/asset_db.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Rewinds first, because the command left the position at the end of what it wrote, then reads
// everything to the end.
std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

class NormalizeCommandTest : public ::testing::Test {
protected:
    // Each test gets its own randomly named temporary folder and database. TearDown removes it and
    // ignores any errors.
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("sq_normcmd_" + std::to_string(rd()));
        fs::create_directories(dir);
        dbPath = (dir / "assets.db").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A stereo 48 kHz sound of `seconds` whose sample i is amp * sin(w i),
    // or only every `every`th sample of that when `every` is given.
    fs::path Write(const std::string& name, double seconds, float amp, double w, uint64_t every = 1) {
        const fs::path file = dir / (name + ".wav");
        // For example, 0.1 s gives 4800 frames and 9600 floats. Both channels always carry the
        // same sample.
        const uint64_t frames = static_cast<uint64_t>(seconds * 48000);
        std::vector<float> s(frames * 2);
        for (uint64_t i = 0; i < frames; ++i)
            s[2 * i] = s[2 * i + 1] = i % every == 0 ? amp * static_cast<float>(std::sin(w * i)) : 0.0f;
        EXPECT_TRUE(sqdsp::WriteWavFloat(file.string(), s.data(), frames, 2, 48000));
        return file;
    }
    // Opens the database at dbPath and imports each file in Full mode. A failure ends the test and
    // prints the import error.
    void Import(const std::vector<fs::path>& files) {
        sqed::AssetDb db;
        ASSERT_TRUE(db.Open(dbPath.c_str()));
        for (const fs::path& f : files) {
            std::string error;
            double ms = 0;
            ASSERT_TRUE(db.ImportFile(f.string(), "", sqed::ImportMode::Full, error, ms)) << error;
        }
    }
    // Both output streams go to temporary files, which are read back into out and err before being
    // closed. The exit status is returned.
    int Run(const std::string& target, const std::string& ceiling) {
        std::FILE* o = std::tmpfile();
        std::FILE* e = std::tmpfile();
        const int rc = sqed::NormalizeDatabase(dbPath, target, ceiling, o, e);
        out = ReadAll(o);
        err = ReadAll(e);
        std::fclose(o);
        std::fclose(e);
        return rc;
    }
    // The sound as the bank renders it: its file through its stored chain.
    sqdsp::AudioBuffer Rendered(const fs::path& file) {
        sqed::AssetDb db;
        EXPECT_TRUE(db.Open(dbPath.c_str()));
        double ms = 0;
        // An empty query with AssetFilter::All lists every asset, and the row is matched by its
        // stored path.
        for (const sqed::Asset& a : db.Search("", sqed::AssetFilter::All, ms)) {
            if (a.path != file.string()) continue;
            sqdsp::AudioBuffer b;
            EXPECT_TRUE(sqdsp::LoadAudioFile(a.path.c_str(), b, 0, 0));
            sqdsp::ProcessorChain chain;
            // Normalisation stores its gain in the asset's chain, so rendering the file through
            // that chain shows the level the command produced.
            EXPECT_TRUE(sqdsp::ProcessorChain::FromJsonString(db.GetChain(a.id), chain));
            chain.Render(b);
            return b;
        }
        // If no row matches, the test fails and an empty buffer is returned.
        ADD_FAILURE() << "no row for " << file;
        return {};
    }

    fs::path dir;
    std::string dbPath, out, err;
};

} // namespace

TEST_F(NormalizeCommandTest, NormalizesEverySoundAndReportsTheUnreadable) {
    const fs::path click = Write("click", 0.1, 0.3f, 0.3);
    // Clicks far apart: a true peak far above the loudness.
    const fs::path loud = Write("loud", 2.0, 0.5f, 1.5707963, 4801);
    const fs::path silent = Write("silent", 1.0, 0.0f, 0.1);
    // "gone" is imported and then deleted, so its row remains but its file can no longer be
    // decoded.
    const fs::path gone = Write("gone", 1.0, 0.5f, 0.1);
    Import({click, loud, silent, gone});
    fs::remove(gone);

    // The exit status is 1 because one sound is unreadable, even though the others were processed.
    EXPECT_EQ(Run("-16", "-1"), 1) << out << err;
    const sqdsp::AudioBuffer c = Rendered(click);
    EXPECT_NEAR(sqdsp::MeasureLoudness(c).lufs, -16.0, 0.05);
    const sqdsp::AudioBuffer l = Rendered(loud);
    // The loud sound's gain is set by the true-peak ceiling, so its loudness ends up below the
    // target.
    EXPECT_NEAR(sqdsp::MeasureTruePeak(l), -1.0, 0.01) << "sparse clicks meet the ceiling first";
    EXPECT_LT(sqdsp::MeasureLoudness(l).lufs, -16.0 + 0.01);

    EXPECT_NE(out.find("normalize: click: "), std::string::npos) << out;
    EXPECT_NE(out.find(" LUFS (M), gain -"), std::string::npos) << out;
    EXPECT_NE(out.find("normalize: silent: silent, unchanged\n"), std::string::npos) << out;
    EXPECT_NE(err.find("normalize: gone: cannot decode "), std::string::npos) << err;
    // In the summary, click and loud count as normalised, loud is the one limited, and silent and
    // gone account for the other two sounds.
    EXPECT_NE(out.find("normalize: 2 normalised to -16.00 LUFS (1 limited by the -1.00 dBTP ceiling), 1 silent, 1 unreadable\n"),
              std::string::npos)
        << out;
    // The clicks' line: loudness before, no (M), the gain, the true peak after.
    EXPECT_NE(out.find("normalize: loud: -"), std::string::npos) << out;
    const size_t line = out.find("normalize: loud: -");
    // Searching from loud's own line keeps these checks from matching another sound's line. The
    // next check also requires silent's line to follow it directly.
    EXPECT_NE(out.find(" LUFS, gain +", line), std::string::npos) << out;
    EXPECT_NE(out.find(", true peak -1.00 dBTP\nnormalize: silent", line), std::string::npos) << out;

    // Once more: the gains are replaced, not stacked, and the levels stay.
    EXPECT_EQ(Run("-16", ""), 1);
    EXPECT_NEAR(sqdsp::MeasureLoudness(Rendered(click)).lufs, -16.0, 0.05);
    EXPECT_NEAR(sqdsp::MeasureTruePeak(Rendered(loud)), -1.0, 0.01);
}

TEST_F(NormalizeCommandTest, RefusesWhatIsNotANumber) {
    Import({Write("tone", 1.0, 0.5f, 0.1)});
    const struct {
        const char* target;
        const char* ceiling;
    } cases[] = {{"loud", ""}, {"-16", "x"}, {"nan", ""}, {"-16", "inf"}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.target, c.ceiling), 1) << c.target << " " << c.ceiling;
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_NE(err.find("is not a number"), std::string::npos) << err;
    }
    // Nothing was changed by the refusals; a good call then works.
    EXPECT_EQ(Run("-20", ""), 0) << err;
    EXPECT_NE(out.find("normalize: 1 normalised to -20.00 LUFS"), std::string::npos) << out;
}
