// The codec's allocation hooks for programs without the engine. Weak, so
// that the engine's counted hooks take their place where a program links
// both (the editor, the engine's own tests).
#include "codec/qoa.h"

#include <cstdlib>

__attribute__((weak)) void* SqQoaMalloc(std::size_t size) { return std::malloc(size); }
__attribute__((weak)) void SqQoaFree(void* pointer) { std::free(pointer); }
