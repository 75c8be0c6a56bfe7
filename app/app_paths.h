// Folders the entry finds relative to the executable at start-up.
#pragma once

#include <filesystem>
#include <string>

namespace sqed {

// Parent of the weakly canonical program path (errors ignored).
std::filesystem::path ExecutableDir(const char* argv0);

// "lang" beside the executable, else the bundle's "../Resources/lang", else
// the relative "editor/lang".
std::string FindLanguageDir(const std::filesystem::path& exeDir);

// "sq_editor_icon.png" beside the executable, else in "../Resources". Empty
// when the chosen file does not exist.
std::string FindIconPath(const std::filesystem::path& exeDir);

} // namespace sqed
