// The music-sketch popup's state: the request it was opened for, the plan,
// the rendered audio and the instrument rack.
#pragma once

namespace sqed {

// How the last sketch was rendered, as the popup names it.
enum class SketchRenderMode : int {
    Fallback = 0,        // the built-in tone generator
    RackBuiltIn = 1,     // the rack with its built-in instruments only
    RackInstrument = 2,  // the rack with an instrument the designer chose
};

} // namespace sqed
