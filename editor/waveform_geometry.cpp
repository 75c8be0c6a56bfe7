/*
 * Pure arithmetic for the waveform view, kept apart from drawing. It picks grid spacing and
 * labels, chooses which cached peak level to sample, and finds the minimum and maximum under each
 * pixel column. It also moves the scroll so that zooming keeps the point under the cursor fixed.
 */
#include "editor/waveform_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sqed {

double GridStepMs(double visibleMs, float widthPx) {
    // Example: 1000 ms across 700 px gives steps of 0.7, 1.4, 3.5, 7, 14, 35 and then 70 px, so
    // 100 ms is returned.
    static constexpr double kSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 30000};
    if (visibleMs > 0.0) {
        for (double step : kSteps) {
            // step / visibleMs * widthPx is one step's width in pixels; a non-positive visibleMs
            // skips the loop and falls through to 60000.
            if (step / visibleMs * widthPx >= 70.0) return step;
        }
    }
    return 60000.0;
}

std::string GridLabel(double ms, double stepMs) {
    char text[32];
    if (stepMs >= 1000.0) std::snprintf(text, sizeof text, "%.0fs", ms / 1000.0);
    else std::snprintf(text, sizeof text, "%.0fms", ms);
    return text;
}

int PeakLevelFor(const WaveformCache& cache, float zoom, float widthPx) {
    const int count = static_cast<int>(cache.levels.size());
    for (int i = 0; i < count; ++i) {
        // A level's point count divided by zoom is how many of its points fall in the visible
        // span; an empty cache returns -1.
        if (static_cast<float>(cache.levels[static_cast<size_t>(i)].min.size()) / zoom >= widthPx) return i;
    }
    return count - 1;
}

void ColumnPeak(const WaveformCache::Level& level, float scroll, float zoom, float widthPx, int x, float& lo,
                float& hi) {
    const int64_t k = static_cast<int64_t>(level.min.size());
    auto bin = [&](int column) {
        const double f = scroll + static_cast<double>(column) / widthPx / zoom;
        // Example: k 1000, scroll 0.5, zoom 2, width 500, column 100 gives f = 0.6 and bin 600.
        return static_cast<int64_t>(std::floor(f * static_cast<double>(k)));
    };
    const int64_t i0 = std::clamp<int64_t>(bin(x), 0, k - 1);
    // i1 is kept at or above i0, so a column always reads at least one bin; zoomed past one bin
    // per column, neighbours share a bin.
    const int64_t i1 = std::clamp<int64_t>(bin(x + 1), i0, k - 1);
    lo = level.min[static_cast<size_t>(i0)];
    hi = level.max[static_cast<size_t>(i0)];
    for (int64_t i = i0 + 1; i <= i1; ++i) {
        lo = std::min(lo, level.min[static_cast<size_t>(i)]);
        hi = std::max(hi, level.max[static_cast<size_t>(i)]);
    }
}

void ZoomAbout(float& zoom, float& scroll, float wheel, float u) {
    const float before = zoom;
    const float after = std::clamp(before * std::pow(1.3f, wheel), 1.0f, 512.0f);
    // Keeps scroll + u/zoom unchanged; zoom 1 to 1.3 at u 0.5 adds about 0.115 to scroll.
    scroll += u * (1.0f / before - 1.0f / after);
    zoom = after;
}

} // namespace sqed
