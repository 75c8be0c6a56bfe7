/*
 * Derives short display texts from a finished scan without touching the disk: the label falls back
 * from the Xcode project name to the root's last element to a fixed default, and a "_Boss" request
 * borrows its "_Normal" sibling's text.
 */
#include "project/project_labels.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace sqed {

std::string ProjectLabel(const GameProjectScan& scan) {
    if (!scan.xcodeProject.empty()) return fs::path(scan.xcodeProject).stem().string();
    if (scan.root.empty()) return "Sketch";
    fs::path root(scan.root);
    if (root.filename().empty()) root = root.parent_path();  // "game/" names "game"
    return root.filename().string();
}

std::string NormalSiblingText(const GameProjectScan& scan, const std::string& name) {
    static const std::string kBoss = "_Boss";
    if (name.size() <= kBoss.size() || name.compare(name.size() - kBoss.size(), kBoss.size(), kBoss) != 0)
        return {};
    const std::string normal = name.substr(0, name.size() - kBoss.size()) + "_Normal";
    // The first request with that exact name wins; when its description and note are both empty,
    // the result is a single space, not empty.
    for (const GameRequest& r : scan.requests)
        if (r.name == normal) return r.desc + " " + r.note;
    return {};
}

}  // namespace sqed
