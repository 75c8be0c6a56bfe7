// Where the window's regions sit and how big the user dragged them. The
// sizes a splitter changes are stored as settings; kLayoutSizes is the one
// place that says under which key, with which default and in which range,
// for both the start-up read and the splitters.
#pragma once

#include <cstddef>

namespace sqed {

// Where the game-project section is drawn; stored as "gp_mode" by number.
enum class GpMode : int { Bottom = 0, Right = 1, Window = 2 };

struct LayoutSizeSpec {
    const char* key;  // the setting it is stored under
    float fallback;   // when none is stored
    float lo;
    float hi;  // a splitter may also be held lower by the room there is
};

enum class LayoutSize { ProfilerWidth, GpHeight, GpWidth, EditHeight, Count };

inline constexpr LayoutSizeSpec kLayoutSizes[static_cast<size_t>(LayoutSize::Count)] = {
    {"profiler_width", 300.0f, 200.0f, 560.0f},
    {"gp_height", 300.0f, 140.0f, 800.0f},
    {"gp_width", 560.0f, 320.0f, 1200.0f},
    {"edit_height", 230.0f, 110.0f, 600.0f},
};

inline const LayoutSizeSpec& SpecOf(LayoutSize size) { return kLayoutSizes[static_cast<size_t>(size)]; }

struct LayoutState {
    float profilerWidth = SpecOf(LayoutSize::ProfilerWidth).fallback;
    float gpHeight = SpecOf(LayoutSize::GpHeight).fallback;     // the game-project section at the bottom
    float gpWidth = SpecOf(LayoutSize::GpWidth).fallback;       // ... on the right
    float editHeight = SpecOf(LayoutSize::EditHeight).fallback;  // the chain, waveform and profiler row
    // Height the waveform's buttons and lines took in the last frame; the
    // edit row is never made lower than they and a usable view need.
    float waveControlsH = 0.0f;

    bool profilerOpen = false;
    bool gpSectionOpen = true;  // the bottom placement's section is expanded
    GpMode gpMode = GpMode::Bottom;

    float& Size(LayoutSize size) {
        switch (size) {
        case LayoutSize::ProfilerWidth: return profilerWidth;
        case LayoutSize::GpHeight: return gpHeight;
        case LayoutSize::GpWidth: return gpWidth;
        default: return editHeight;
        }
    }
};

} // namespace sqed
