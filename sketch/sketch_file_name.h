// File names made from request and plan names, which come from a game's
// request sheet: the result always names a file directly inside its folder.
#pragma once

#include <string>

namespace sqed {

// Each "/" and "\" becomes "_"; so does a NUL byte, which would otherwise cut
// the name short where the system reads it.
std::string SketchFileStem(std::string name);

}  // namespace sqed
