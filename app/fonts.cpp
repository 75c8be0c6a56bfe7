#include "app/fonts.h"

#include <imgui.h>

#include <filesystem>
#include <system_error>

namespace sqed {

namespace {

const ImWchar kArabicRanges[] = {0x0600, 0x06FF, 0x0750, 0x077F, 0};

// Tried in order. The first four are the desktop systems' wide-coverage
// fonts; the Debian Noto CJK font after them covers the same scripts on Linux.
const char* const kFontFiles[] = {
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "C:\\Windows\\Fonts\\msgothic.ttc",
    "C:\\Windows\\Fonts\\meiryo.ttc",
    "C:\\Windows\\Fonts\\msyh.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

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

} // namespace

void LoadFonts() {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImWchar* ranges = GlyphRanges(atlas);
    for (const char* file : kFontFiles) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) continue;
        if (atlas->AddFontFromFileTTF(file, 17.0f, nullptr, ranges)) return;
    }
    atlas->AddFontDefault();
}

} // namespace sqed
