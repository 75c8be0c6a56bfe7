// Base of the tests that work on a game project's folder: a private working
// folder (made current for the test), the editor on a database in it, and
// lookups of the scanned requests and of project assets by name.
#pragma once

#include "editor/editor_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace sqtest {

class GameFolderTest : public ::testing::Test {
protected:
    // Makes the working folder `<tmp>/<tag>_<random>` and enters it.
    void EnterWorkFolder(const std::string& tag) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::random_device rd;
        work = std::filesystem::weakly_canonical(std::filesystem::temp_directory_path() /
                                                 (tag + "_" + std::to_string(rd())));
        std::filesystem::create_directories(work);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(work);
    }
    void TearDown() override {
        app.Shutdown();
        if (!previous.empty()) std::filesystem::current_path(previous);
        std::error_code ec;
        if (!work.empty()) std::filesystem::remove_all(work, ec);
    }

    const sqed::GameRequest& Request(const std::string& name) {
        for (const sqed::GameRequest& r : app.gameProject.scan.requests)
            if (r.name == name) return r;
        throw std::runtime_error("no request " + name);
    }
    // The project assets called `name`.
    std::vector<sqed::Asset> Named(const std::string& name) {
        double ms = 0.0;
        std::vector<sqed::Asset> out;
        for (const sqed::Asset& a : app.db.Search(name, sqed::AssetFilter::Project, ms))
            if (a.name == name) out.push_back(a);
        return out;
    }

    std::filesystem::path work, previous, game;
    sqed::EditorApp app;
};

}  // namespace sqtest
