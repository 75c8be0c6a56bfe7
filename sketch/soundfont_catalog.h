// Installed SoundFonts: where they are searched, their display names and the
// stable ids the rack and the editor's settings use.
#pragma once

#include <string>
#include <vector>

namespace sqed {

struct SoundFontFile {
    std::string path;  // canonical
    std::string name;  // the font's own name (its INAM field), else the file stem
    std::string id;    // "%u:%u:%u"
};

// Every ".sf2"/".sf3" below the folders (symbolic links followed, each file
// once), sorted by name, then id.
std::vector<SoundFontFile> FindSoundFonts(const std::vector<std::string>& folders);
// The system General MIDI SoundFont: the first readable "default-GM.sf2" or
// "default-GM.sf3" below the folders, else the first font found; empty when
// there is none.
SoundFontFile FindDefaultSoundFont(const std::vector<std::string>& folders);

}  // namespace sqed
