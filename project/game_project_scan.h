// The game project scan: one walk of a game's folder reads its request sheet
// ("sq_sound_requests.json"), its built banks (.sqb) and the event names its
// Swift, Kotlin and Objective-C sources post, and matches the three.
//
// A pure function of the folder: no state between calls, nothing written.
// Anything in the folder that is not a regular file (a FIFO, a device, a
// dangling link) counts as unreadable, and folder links are never followed,
// so no project content can block or loop the scan.
#pragma once

#include "bank/game_bank.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sqed {

// One row of the request sheet.
struct GameRequest {
    std::string name;    // event name; the key of the request
    std::string desc;
    std::string length;  // wished length as free text ("300〜800ms")
    std::string note;
    bool loop = false;
    bool is3d = false;
    bool stream = false;
    uint32_t id = 0;         // FNV-1a of name
    int32_t bankIndex = -1;  // index into GameProjectScan::banks; -1 none
    double lengthSec = -1.0; // built length; -1 when unbuilt or the rate is 0
};

// An event name used in source code, at its first place in the walk.
struct GameCodeRef {
    std::string name;
    std::string file;  // relative to the scanned root
    int32_t line = 0;  // 1-based
};

// A game parameter listed by the request sheet.
struct GameParam {
    std::string name;
    std::string desc;
};

struct GameProjectScan {
    std::string root;          // as given, kept even when the scan fails
    std::string requestsPath;  // the sheet read; empty without one
    std::string xcodeProject;  // file name of the first ".xcodeproj" met
    std::string error;         // empty on success
    // A sheet that was found but could not be read: its path and why (with
    // the line of a parse error). Set even when the banks made the scan good.
    std::string sheetError;
    std::vector<GameBank> banks;           // in ascending path order
    std::vector<GameRequest> requests;     // sheet order
    std::vector<GameParam> params;         // sheet order
    std::vector<GameBankEvent> orphans;    // bank events no request names
    std::vector<GameCodeRef> codeOnly;     // names only in code, by name
    int32_t codeEventCount = 0;            // distinct names found in code
    int32_t bankedCount = 0;
    int32_t pendingCount = 0;
};

// Resets `out` and scans `root` into it. True when at least one bank was read
// or one request found; otherwise false with `out.error` set. Never throws.
bool ScanGameProject(const std::string& root, GameProjectScan& out);

// Parses a request sheet's text into requests (with their ids) and params.
// False when the text is not JSON or holds no "requests" array; then both
// lists are left empty. A field of the wrong JSON type counts as absent.
// `error`, when given, receives why a text was refused (a parse error with its
// line and column).
bool ParseRequestSheet(const std::string& text, std::vector<GameRequest>& requests,
                       std::vector<GameParam>& params, std::string* error = nullptr);

} // namespace sqed
