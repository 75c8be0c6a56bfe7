// The game-project panel's state: the scanned game folder, its requests and
// what the request workflow remembers between frames and runs. Where the
// section sits in the window is layout (LayoutState).
#pragma once

#include "project/game_project_scan.h"

#include <cstdint>
#include <set>
#include <string>

namespace sqed {

struct GameProjectState {
    char path[512] = {};   // the folder as typed ("game_project" once scanned)
    GameProjectScan scan;  // the last scan's requests and banks
    bool scanOk = false;
    bool side = true;  // the side area beside (or under) the request table
    // Names whose assignment was removed and not yet rebuilt ("gp_removed").
    std::set<std::string> removed;
    // Requests in a bank whose sound was replaced or restored since that bank
    // was last rebuilt ("gp_changed"): changes not yet built.
    std::set<std::string> changed;
    // Requests with an original-sound backup, and the folder listing they
    // were taken from, so that a search lists it again only when it changed.
    std::set<std::string> backupNames;
    std::string backupsFolder;
    int64_t backupsStamp = 0;  // the folder's modification time when listed; 0 none
    std::string dataDir;       // folder of the database file: the work folders' home

    // Keyboard and row: 1 while the panel holds the arrow keys (0: the asset
    // table), whether the panel was drawn this frame, the highlighted row
    // (-1 none) and whether to scroll it into view on the next draw.
    int keyFocus = 0;
    bool drawn = false;
    int row = -1;
    bool scrollToRow = false;
    uint32_t auditionEventId = 0;  // bank event being auditioned; 0 none
};

} // namespace sqed
