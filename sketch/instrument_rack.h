// The instrument rack: four instrument slots (chords, bass, lead, drums) that
// render a sketch's timed MIDI events offline through General MIDI sounds.
//
// On this platform the instruments are SoundFonts played by FluidSynth: every
// installed ".sf2"/".sf3" is one instrument, and the built-in default of a
// slot (empty id) is the system's General MIDI SoundFont ("default-GM.sf2").
// Without any SoundFont, Init fails and callers use the fallback synthesiser.
//
//   ListInstrumentAus -> Init -> SetInstrument / presets / state per slot
//                     -> Render (events sorted, delivered block by block)
//
// GUI thread only. Nothing here draws: OpenUi marks a slot's settings window
// as open, and the editor draws it from SlotSettings / SetSlotSettings.
#pragma once

#include "sketch/sketch_render.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sqed {

// One installed instrument. `id` is three unsigned decimals "%u:%u:%u"
// (type, a hash of the file's canonical path, format), the same on every run.
struct AuPluginInfo {
    std::string name;
    std::string id;
};

// Folders searched for SoundFonts: the SQ_SOUNDFONT_PATH environment variable
// (folders separated by ':') when set, else "/usr/share/sounds",
// "/usr/share/soundfonts" and the user's "$XDG_DATA_HOME/soundfonts"
// (default "~/.local/share/soundfonts").
std::vector<std::string> SoundFontSearchFolders();
// Installed instruments in the search folders, sorted by name (then id).
std::vector<AuPluginInfo> ListInstrumentAus();

class AuSketchRack {
public:
    static constexpr int kSlots = 4;

    // A slot's synthesiser settings: what its window edits and its saved state holds.
    struct SlotSettings {
        int preset = -1;       // index into FactoryPresets, -1: the sketch's programs
        float gain = 1.0f;     // 0..1.27 (channel volume 100 = 1.0)
        float reverb = 0.2f;  // reverb send 0..1
        float chorus = 0.0f;   // chorus send 0..1
    };

    AuSketchRack();
    ~AuSketchRack();
    AuSketchRack(const AuSketchRack&) = delete;
    AuSketchRack& operator=(const AuSketchRack&) = delete;

    bool Init(uint32_t sampleRate);
    bool IsInitialised() const;
    void Shutdown();
    void CloseAllUi();
    bool SetInstrument(int slot, const std::string& id);
    std::string InstrumentId(int slot) const;
    std::string InstrumentName(int slot) const;
    std::vector<std::string> FactoryPresets(int slot);
    bool SetFactoryPreset(int slot, int index);
    std::string SaveState(int slot);
    bool RestoreState(int slot, const std::string& state);
    bool OpenUi(int slot);
    // Renders `seconds` of the events; false (and `out` empty) on silence.
    bool Render(std::vector<AuMidiEvent> events, double seconds, std::vector<float>& out);

    // The settings window of a slot, drawn by the editor.
    bool UiOpen(int slot) const;
    void CloseUi(int slot);
    // The display name of the built-in default instrument (the GM SoundFont).
    std::string DefaultName() const;
    bool GetSlotSettings(int slot, SlotSettings& settings) const;
    bool SetSlotSettings(int slot, const SlotSettings& settings);

private:
    struct RackImpl;
    std::unique_ptr<RackImpl> impl_;
};

}  // namespace sqed
