// Folder discovery beside the executable, and the screenshot's row flip.
#include "app/app_paths.h"
#include "app/screenshot.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using sqtest::TempFolder;

namespace {

// Creates any missing parent folders and a one-byte file.
void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

} // namespace

TEST(AppPaths, ExecutableDirIsTheParentOfTheCanonicalProgramPath) {
    TempFolder dir;
    fs::create_directories(dir.path() / "bin");
    Touch(dir.path() / "bin" / "prog");
    // The "bin/../bin" detour must be resolved, giving the same folder as the plain path.
    EXPECT_EQ(sqed::ExecutableDir((dir.path() / "bin" / ".." / "bin" / "prog").c_str()), dir.path() / "bin");
    // A path that does not exist is still made absolute and normal.
    EXPECT_EQ(sqed::ExecutableDir((dir.path() / "none" / "." / "prog").c_str()), dir.path() / "none");
}

// The lookup order is checked step by step. With nothing present the result is the relative
// "editor/lang". A "../Resources/lang" folder is used next, and a "lang" folder beside the
// executable wins over both.
TEST(AppPaths, LanguageFolderBesideThenBundleThenRelative) {
    TempFolder dir;
    const fs::path exeDir = dir.path() / "App" / "MacOS";
    fs::create_directories(exeDir);
    EXPECT_EQ(sqed::FindLanguageDir(exeDir), "editor/lang");

    fs::create_directories(dir.path() / "App" / "Resources" / "lang");
    EXPECT_EQ(sqed::FindLanguageDir(exeDir), (dir.path() / "App" / "Resources" / "lang").string());

    fs::create_directories(exeDir / "lang");
    EXPECT_EQ(sqed::FindLanguageDir(exeDir), (exeDir / "lang").string());

    // A file named "lang" is not a language folder.
    TempFolder other;
    Touch(other.path() / "lang");
    EXPECT_EQ(sqed::FindLanguageDir(other.path()), "editor/lang");
}

// With no icon the result is an empty string. The Resources copy is found next, and a copy beside
// the executable takes precedence once it exists.
TEST(AppPaths, IconBesideThenBundleElseNone) {
    TempFolder dir;
    const fs::path exeDir = dir.path() / "App" / "MacOS";
    fs::create_directories(exeDir);
    EXPECT_EQ(sqed::FindIconPath(exeDir), "");
    Touch(dir.path() / "App" / "Resources" / "sq_editor_icon.png");
    EXPECT_EQ(sqed::FindIconPath(exeDir), (dir.path() / "App" / "Resources" / "sq_editor_icon.png").string());
    Touch(exeDir / "sq_editor_icon.png");
    EXPECT_EQ(sqed::FindIconPath(exeDir), (exeDir / "sq_editor_icon.png").string());
}

TEST(Screenshot, FlipStoresTheTopRowFirst) {
    const int width = 2;
    const int height = 3;
    std::vector<unsigned char> src(width * height * 4);
    // Each byte holds its own index (0..23), so every byte is distinct and a misplaced row cannot
    // pass.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
    std::vector<unsigned char> dst(src.size());
    sqed::FlipRows(src.data(), dst.data(), width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            // With 4 bytes per pixel and 2 pixels per row, destination row 0 must equal source
            // bytes 16..23, the last source row.
            EXPECT_EQ(dst[y * width * 4 + x], src[(height - 1 - y) * width * 4 + x]);
        }
    }
}
