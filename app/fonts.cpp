#include "app/fonts.h"

#include <imgui.h>

#include <filesystem>
#include <system_error>

namespace sqed {

namespace {

constexpr float kFontPixels = 17.0f;

const ImWchar kArabicRanges[] = {0x0600, 0x06FF, 0x0750, 0x077F, 0};
const ImWchar kThaiRanges[] = {0x0E00, 0x0E7F, 0};
const ImWchar kThaiToneMarks[] = {0x0E48, 0x0E4C, 0};

// Tried in order. The first four are the desktop systems' wide-coverage
// fonts; the Debian Noto CJK font after them covers Latin, Vietnamese,
// Japanese, Chinese and Korean on Linux.
const char* const kFontFiles[] = {
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "C:\\Windows\\Fonts\\msgothic.ttc",
    "C:\\Windows\\Fonts\\meiryo.ttc",
    "C:\\Windows\\Fonts\\msyh.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// Scripts the Linux font above lacks, merged from the first file of each
// list that exists. Merging never replaces a glyph the main font has, so on a
// system whose main font covers a script these add nothing.
const char* const kThaiFiles[] = {
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/tlwg/Loma.ttf",
    "/usr/share/fonts/truetype/tlwg/Garuda.ttf",
    nullptr,
};
const char* const kArabicFiles[] = {
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    nullptr,
};

struct ScriptFonts {
    const ImWchar* ranges;
    // Thai fonts keep room for stacked marks inside their ascent, so at the
    // same pixel height their letters come out smaller than the CJK font's.
    float pixels;
    float raise;  // pixels the glyphs are drawn above their usual place
    const char* const* files;
};

// The GUI places every character on its own, without the font's rules that
// lift a tone mark over an upper vowel; drawn at their usual height such
// marks would overprint the vowel, so they always sit high. Merged first,
// so the Thai block after them keeps these raised marks. The whole script
// sits a pixel lower so the raised marks stay inside the line's height,
// where table headers and buttons do not clip them.
const ScriptFonts kScriptFonts[] = {
    {kThaiToneMarks, 20.0f, 1.0f, kThaiFiles},
    {kThaiRanges, 20.0f, -1.0f, kThaiFiles},
    {kArabicRanges, kFontPixels, 0.0f, kArabicFiles},
};

bool FileExists(const char* file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec);
}

const ImWchar* GlyphRanges(ImFontAtlas* atlas) {
    static ImVector<ImWchar> ranges;
    if (ranges.empty()) {
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(atlas->GetGlyphRangesDefault());
        builder.AddRanges(atlas->GetGlyphRangesJapanese());
        builder.AddRanges(atlas->GetGlyphRangesChineseFull());
        builder.AddRanges(atlas->GetGlyphRangesKorean());
        builder.AddRanges(atlas->GetGlyphRangesThai());
        builder.AddRanges(atlas->GetGlyphRangesVietnamese());
        builder.AddRanges(kArabicRanges);
        builder.BuildRanges(&ranges);
    }
    return ranges.Data;
}

void MergeScriptFonts(ImFontAtlas* atlas) {
    for (const ScriptFonts& script : kScriptFonts) {
        for (const char* const* file = script.files; *file != nullptr; ++file) {
            if (!FileExists(*file)) continue;
            ImFontConfig config;
            config.MergeMode = true;  // glyphs sit on the main font's baseline
            config.GlyphOffset.y = -script.raise;
            if (atlas->AddFontFromFileTTF(*file, script.pixels, &config, script.ranges)) break;
        }
    }
}

} // namespace

void LoadFonts() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImWchar* ranges = GlyphRanges(atlas);
    for (const char* file : kFontFiles) {
        if (!FileExists(file)) continue;
        if (atlas->AddFontFromFileTTF(file, kFontPixels, nullptr, ranges)) {
            MergeScriptFonts(atlas);
            return;
        }
    }
    atlas->AddFontDefault();
}

} // namespace sqed
