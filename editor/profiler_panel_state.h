// The live-profiler panel's own state. The receiver itself (ProfilerClient)
// stays on the editor: the frame pacing and the layout ask it too.
#pragma once

namespace sqed {

struct ProfilerPanelState {
    // An engine was heard in this run: the panel was opened for it once and
    // is left to the user from then on.
    bool seenLive = false;
    // The port being typed in the panel; 0 shows the port in use.
    int portEdit = 0;
};

} // namespace sqed
