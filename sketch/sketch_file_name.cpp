/*
 * Replaces path separators and NUL bytes so that a name stays a single file-name component.
 */
#include "sketch/sketch_file_name.h"

namespace sqed {

std::string SketchFileStem(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    return name;
}

}  // namespace sqed
