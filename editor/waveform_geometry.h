// The waveform view's arithmetic, apart from drawing so that tests and the
// benchmark can check it: grid steps, the peak level to draw from, and each
// pixel column's minimum and maximum.
#pragma once

#include "library/waveform_cache.h"

#include <string>

namespace sqed {

// The first of 1, 2, 5 ... 30000 ms whose width on screen is at least 70
// pixels when visibleMs span widthPx, else 60000 ms.
double GridStepMs(double visibleMs, float widthPx);

// The grid label at t ms: whole seconds ("3s") for steps of a second or
// more, else milliseconds ("2050ms").
std::string GridLabel(double ms, double stepMs);

// Index of the coarsest level that still has a point per pixel column at
// this zoom (levels are coarsest first), else the finest; -1 when empty.
int PeakLevelFor(const WaveformCache& cache, float zoom, float widthPx);

// Minimum and maximum of the bins under pixel column x of a view widthPx
// wide that shows [scroll, scroll + 1/zoom] of the level.
void ColumnPeak(const WaveformCache::Level& level, float scroll, float zoom, float widthPx, int x, float& lo,
                float& hi);

// The zoom after w wheel notches (factor 1.3 each, kept to 1..512) and the
// scroll that keeps the point at fraction u of the view in place.
void ZoomAbout(float& zoom, float& scroll, float wheel, float u);

} // namespace sqed
