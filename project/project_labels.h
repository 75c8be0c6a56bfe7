// Texts derived from a scanned game project that the editor and the headless
// commands both use: the project's short label and a request's sibling text.
#pragma once

#include "project/game_project_scan.h"

#include <string>

namespace sqed {

// The stem of the scan's Xcode project when there is one; otherwise the last
// element of its root ("game/" names "game"); "Sketch" when nothing is scanned.
// Exported sketch files start with it.
std::string ProjectLabel(const GameProjectScan& scan);

// For a request "X_Boss" (longer than "_Boss" itself) whose sheet also holds
// "X_Normal": that request's description, a space and its note. Empty for
// every other name.
std::string NormalSiblingText(const GameProjectScan& scan, const std::string& name);

}  // namespace sqed
