// Every character of every shipped interface text has a glyph in the font
// atlas the editor builds, so no language draws the missing-glyph mark.

#include "app/fonts.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Strict UTF-8: false on a malformed, overlong or surrogate sequence.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        uint32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;  // cut short
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += 1 + extra;
    }
    return true;
}

TEST(DecodeUtf8Test, AcceptsWellFormedTextAndRejectsBrokenSequences) {
    std::vector<uint32_t> cps;
    ASSERT_TRUE(DecodeUtf8("aé素한ไ", cps));
    EXPECT_EQ(cps, (std::vector<uint32_t>{'a', 0xE9, 0x7D20, 0xD55C, 0x0E44}));
    const char* const broken[] = {"\xE7\xB4", "\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "a\xFF"};
    for (const char* text : broken) EXPECT_FALSE(DecodeUtf8(text, cps)) << text;
}

class GlyphCoverageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        sqed::LoadFonts();
        unsigned char* pixels = nullptr;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &texWidth_, &texHeight_);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
        font_ = ImGui::GetIO().Fonts->Fonts[0];
    }
    void TearDown() override { ImGui::DestroyContext(); }

    int texWidth_ = 0;
    int texHeight_ = 0;
    ImFont* font_ = nullptr;
};

std::map<std::string, json> ShippedLanguages() {
    std::map<std::string, json> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(SQ_SOURCE_DIR) / "editor" / "lang")) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files[entry.path().stem().string()] = json::parse(text.str(), nullptr, false);
    }
    return files;
}

TEST_F(GlyphCoverageTest, TheFontComesFromAFileNotTheBuiltInOne) {
    // The built-in font has ASCII only; every other language would be marks.
    ASSERT_GE(font_->ConfigDataCount, 1);
    const std::string name = font_->ConfigData[0].Name;
    EXPECT_EQ(name.find("ProggyClean"), std::string::npos) << "no font file loaded; install the fonts of scripts/packages.txt";
}

TEST_F(GlyphCoverageTest, EveryCharacterOfEveryTextHasAGlyph) {
    const std::map<std::string, json> files = ShippedLanguages();
    ASSERT_GE(files.size(), 12u);
    size_t checked = 0;
    for (const auto& [code, doc] : files) {
        ASSERT_TRUE(doc.is_object()) << code << ".json";
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!it.value().is_string()) continue;
            const std::string& text = it.value().get_ref<const std::string&>();
            std::vector<uint32_t> cps;
            if (!DecodeUtf8(text, cps)) {
                ADD_FAILURE() << code << ".json: " << it.key() << " is not valid UTF-8";
                continue;
            }
            for (uint32_t cp : cps) {
                if (cp == '\n') continue;  // a line break, never drawn
                ++checked;
                const bool drawn = cp <= IM_UNICODE_CODEPOINT_MAX && font_->FindGlyphNoFallback(static_cast<ImWchar>(cp));
                if (!drawn) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
                    ADD_FAILURE() << code << ".json: " << it.key() << ": " << hex << " has no glyph in \"" << text << "\"";
                }
            }
        }
    }
    EXPECT_GT(checked, 10000u);
}

TEST_F(GlyphCoverageTest, ThaiToneMarksClearTheUpperVowels) {
    // Characters are placed one by one, so a tone mark after an upper vowel
    // (as in the word for "set") lands where a bare one would: it must sit
    // above every upper vowel's box or the two overprint.
    const ImWchar upperVowels[] = {0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E47};
    const ImWchar marks[] = {0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C};
    for (ImWchar mark : marks) {
        const ImFontGlyph* m = font_->FindGlyphNoFallback(mark);
        ASSERT_NE(m, nullptr);
        for (ImWchar vowel : upperVowels) {
            const ImFontGlyph* v = font_->FindGlyphNoFallback(vowel);
            ASSERT_NE(v, nullptr);
            EXPECT_LE(m->Y1, v->Y0 + 1.0f) << std::hex << "U+" << mark << " over U+" << vowel;
        }
    }
}

TEST_F(GlyphCoverageTest, AtlasTextureFitsWhatEveryDriverTakes) {
    // Older GPUs take textures up to 4096 pixels a side; a larger atlas would
    // fail to upload there and no text would be drawn at all.
    std::printf("font atlas: %d x %d, %d glyphs\n", texWidth_, texHeight_, font_->Glyphs.Size);
    EXPECT_LE(texWidth_, 4096);
    EXPECT_LE(texHeight_, 4096);
}

}  // namespace
