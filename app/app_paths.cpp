/*
 * Finds the executable's folder and, from it, the language folder and the window icon, trying the
 * folder beside the program first and then a "../Resources" folder next to it.
 */
#include "app/app_paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace sqed {

fs::path ExecutableDir(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::weakly_canonical(fs::path(argv0 ? argv0 : ""), ec);
    // When canonicalising fails, the raw argv[0] path is kept, so a relative name still yields its
    // parent; a bare program name gives an empty parent.
    if (ec) exe = fs::path(argv0 ? argv0 : "");
    return exe.parent_path();
}

std::string FindLanguageDir(const fs::path& exeDir) {
    std::error_code ec;
    const fs::path beside = exeDir / "lang";
    if (fs::is_directory(beside, ec)) return beside.string();
    const fs::path bundle = (exeDir / ".." / "Resources" / "lang").lexically_normal();
    if (fs::is_directory(bundle, ec)) return bundle.string();
    return "editor/lang";
}

std::string FindIconPath(const fs::path& exeDir) {
    std::error_code ec;
    fs::path icon = exeDir / "sq_editor_icon.png";
    if (!fs::exists(icon, ec)) icon = (exeDir / ".." / "Resources" / "sq_editor_icon.png").lexically_normal();
    return fs::exists(icon, ec) ? icon.string() : std::string();
}

} // namespace sqed
