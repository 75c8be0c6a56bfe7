// The GUI's build configuration for the back ends and our code (the library
// itself comes prebuilt). A failed GUI assertion is reported on standard
// error and the frame goes on: something drawn must not end the session and
// lose the user's unsaved state.
#pragma once

#include <cstdio>

inline void SqGuiAssertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "GUI assertion failed: %s (%s:%d)\n", expression, file, line);
}

#define IM_ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : SqGuiAssertionFailed(#expression, __FILE__, __LINE__))
