// A temporary database with sounds written for the test, an initialised
// EditorApp (audio through SDL's dummy driver) and a GUI driver.
#pragma once

#include "dsp/wav_writer.h"
#include "editor/editor_app.h"
#include "gui_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace sqtest {

namespace fs = std::filesystem;

class EditFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::random_device rd;
        dir = fs::temp_directory_path() / ("sq_edit_" + std::to_string(rd()));
        fs::create_directories(dir);
        ASSERT_TRUE(app.Init((dir / "assets.db").c_str(), std::string(SQ_SOURCE_DIR) + "/editor/lang"));
        app.layout.editHeight = 600.0f;  // room for the whole chain panel
        gui = std::make_unique<GuiDriver>(app);
    }
    void TearDown() override {
        gui.reset();
        app.Shutdown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Writes a mono 48 kHz float WAV whose sample i is f(i).
    fs::path WriteSound(const std::string& name, double seconds, const std::function<float(uint64_t)>& f,
                        uint32_t channels = 1) {
        const fs::path file = dir / "snd" / (name + ".wav");
        fs::create_directories(file.parent_path());
        const uint64_t frames = static_cast<uint64_t>(seconds * 48000);
        std::vector<float> s(frames * channels);
        for (uint64_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c) s[i * channels + c] = f(i);
        EXPECT_TRUE(sqdsp::WriteWavFloat(file.string(), s.data(), frames, channels, 48000));
        return file;
    }
    static float Sine(uint64_t i) { return 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 48000.0)); }

    // Imports one sound into the project and selects it.
    void ImportAndSelect(const fs::path& file, bool library = false) {
        app.ImportPath(file.string(), library);
        ASSERT_GE(app.library.selected, 0);
        for (size_t i = 0; i < app.library.results.size(); ++i)
            if (app.library.results[i].path == file.string()) app.SelectAsset(static_cast<int>(i));
        gui->Frames(2);
    }
    const sqed::Asset& Sel() const { return app.library.results[static_cast<size_t>(app.library.selected)]; }
    std::string StoredChain() { return app.db.GetChain(Sel().id); }
    const char* T(const char* key) const { return app.i18n.T(key); }

    fs::path dir;
    sqed::EditorApp app;
    std::unique_ptr<GuiDriver> gui;
};

} // namespace sqtest
