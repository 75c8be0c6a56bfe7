// The self-test's music-sketch and instrument-rack checks, which print their
// own "sketch" and "aurack" lines.
#pragma once

namespace sqed {

struct SelftestSketchResult {
    bool sketchOk = false;
    bool rackOk = false;
};

SelftestSketchResult RunSelftestSketchChecks();

}  // namespace sqed
