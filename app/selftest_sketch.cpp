// The sketch and rack checks join once the music-sketch module is built;
// until then both report a failure rather than a pretend success.
#include "app/selftest_sketch.h"

#include <cstdio>

namespace sqed {

SelftestSketchResult RunSelftestSketchChecks() {
    std::printf("sketch : FAIL (music sketches not available in this build)\n");
    std::printf("aurack : FAIL (instrument rack not available in this build)\n");
    return {};
}

}  // namespace sqed
