// The music-sketch popup opened from the game-project section: shape the
// sketch of one request (length, tempo, mood, key, intro, arpeggio, take,
// instruments), audition it, export its MIDI file and assign it.
// The actions it calls live in sketch_ops.cpp.
#include "editor/editor_app.h"

#include "editor/display_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace sqed {

namespace {

// Indexed by the key number wrapped into 0–11 in DrawSketchPopup, so C is 0 and B is 11.
constexpr const char* kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// One localisation key per rack slot, in slot order; the rack's slot count fixes the length.
constexpr const char* kTrackKeys[AuSketchRack::kSlots] = {"SK_TRACK_CHORDS", "SK_TRACK_BASS", "SK_TRACK_ARP",
                                                          "SK_TRACK_DRUMS"};

// Fills a tempo candidate's bpm, bars and seconds into a localised format, in that order, so the
// format must take those three arguments; text longer than 127 characters is cut.
std::string CandidateText(const char* format, const TempoCandidate& c) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, c.bpm, c.bars, c.seconds);
    return buffer;
}

}  // namespace

void EditorApp::DrawSketchInstrumentWindow(int slot) {
    char id[32];
    // Only the "###" part is the popup's identity, so the visible title can follow the
    // instrument's name while the popup stays the same one; slot 2 gives "###sqau2".
    std::snprintf(id, sizeof id, "###sqau%d", slot);
    // The rack's open flag drives this modal: OpenUi sets it from the sketch popup, and CloseUi
    // below clears it so the modal is not opened again on the next frame.
    if (sketchPopup.rack.UiOpen(slot) && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    std::string name = sketchPopup.rack.InstrumentName(slot);
    if (name.empty()) name = sketchPopup.rack.DefaultName();
    const std::string title = name + id;
    bool open = true;
    // When the modal is not showing, return before EndPopup, which ImGui allows only after
    // BeginPopupModal returned true.
    if (!ImGui::BeginPopupModal(title.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    AuSketchRack::SlotSettings st;
    // The widgets edit this copy, and it reaches the rack only when something changed.
    sketchPopup.rack.GetSlotSettings(slot, st);
    bool changed = false;
    const std::vector<std::string>& presets = sketchPopup.auPresets[slot];
    ImGui::SetNextItemWidth(300.0f);
    // An index out of range, such as -1 when no preset is chosen, shows the placeholder text
    // instead.
    const char* preview = (st.preset >= 0 && st.preset < static_cast<int>(presets.size()))
                              ? presets[static_cast<size_t>(st.preset)].c_str()
                              : i18n.T("SK_AU_PRESET");
    if (ImGui::BeginCombo("##preset", preview)) {
        for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
            ImGui::PushID(i);
            if (ImGui::Selectable(presets[static_cast<size_t>(i)].c_str(), i == st.preset)) {
                st.preset = i;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SetNextItemWidth(300.0f);
    changed |= ImGui::SliderFloat(i18n.T("SK_AU_GAIN"), &st.gain, 0.0f, 1.27f, "%.2f");
    ImGui::SetNextItemWidth(300.0f);
    changed |= ImGui::SliderFloat(i18n.T("SK_AU_REVERB"), &st.reverb, 0.0f, 1.0f, "%.2f");
    ImGui::SetNextItemWidth(300.0f);
    changed |= ImGui::SliderFloat(i18n.T("SK_AU_CHORUS"), &st.chorus, 0.0f, 1.0f, "%.2f");
    // After the rack accepts the settings, they are read back so the mirrored preset index and the
    // saved slot hold what the rack has; the sketch is then marked stale so the next audition
    // renders again.
    if (changed && sketchPopup.rack.SetSlotSettings(slot, st)) {
        sketchPopup.rack.GetSlotSettings(slot, st);
        sketchPopup.auPresetIndex[slot] = st.preset;
        SaveAuSlot(slot);
        sketchPopup.rendered = false;
    }
    if (ImGui::Button(i18n.T("SK_CLOSE"))) open = false;
    // The title-bar close and the close button both end here.
    if (!open) {
        sketchPopup.rack.CloseUi(slot);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void EditorApp::DrawSketchPopup() {
    // OpenPopup is called with the same id and ID stack as BeginPopupModal below; the request is
    // cleared so it opens the popup once.
    if (sketchPopup.openRequest) {
        ImGui::OpenPopup("###sqsketch");
        sketchPopup.openRequest = false;
    }
    char title[512];
    // Cut so that the title keeps its "###" identifier inside the buffer.
    std::snprintf(title, sizeof title, "%s — %s###sqsketch", i18n.T("SK_TITLE"),
                  ClipForDisplay(sketchPopup.request.name, 200).c_str());
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    bool changed = false;

    ImGui::TextDisabled("%s", i18n.T("SK_HINT"));
    ImGui::Spacing();

    // Edits go to a copy: a value of 0.05 or less is dropped, and the field shows the stored
    // length again on the next frame.
    double seconds = sketchPopup.seconds;
    ImGui::SetNextItemWidth(140.0f);
    if (ImGui::InputDouble(i18n.T("SK_TARGET"), &seconds, 0.5, 2.0, "%.2f") && seconds > 0.05) {
        // The field takes any number; the length is held like a request's.
        sketchPopup.seconds = std::min(seconds, kMaxSketchSeconds);
        // A new length replaces the candidate list and takes its first entry, so any tempo picked
        // earlier is lost.
        sketchPopup.tempoCandidates = SuggestTempos(sketchPopup.seconds, sketchPopup.spec.beatsPerBar);
        sketchPopup.tempoIndex = 0;
        sketchPopup.spec.bpm = static_cast<int32_t>(sketchPopup.tempoCandidates[0].bpm);
        sketchPopup.spec.bars = sketchPopup.tempoCandidates[0].bars;
        changed = true;
    }

    // Preview text of the chosen candidate, empty when the index lies outside the list.
    const std::string current =
        (sketchPopup.tempoIndex >= 0 && sketchPopup.tempoIndex < static_cast<int>(sketchPopup.tempoCandidates.size()))
            ? CandidateText(
                  i18n.N("SK_CAND_FMT", sketchPopup.tempoCandidates[static_cast<size_t>(sketchPopup.tempoIndex)].bars),
                  sketchPopup.tempoCandidates[static_cast<size_t>(sketchPopup.tempoIndex)])
            : std::string();
    ImGui::SetNextItemWidth(260.0f);
    if (ImGui::BeginCombo(i18n.T("SK_TEMPO"), current.c_str())) {
        for (int i = 0; i < static_cast<int>(sketchPopup.tempoCandidates.size()); ++i) {
            const TempoCandidate& c = sketchPopup.tempoCandidates[static_cast<size_t>(i)];
            ImGui::PushID(i);
            if (ImGui::Selectable(CandidateText(i18n.N("SK_CAND_FMT", c.bars), c).c_str(),
                                  i == sketchPopup.tempoIndex)) {
                sketchPopup.tempoIndex = i;
                sketchPopup.spec.bpm = static_cast<int32_t>(c.bpm);
                sketchPopup.spec.bars = c.bars;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    ImGui::SetNextItemWidth(170.0f);
    if (ImGui::BeginCombo(i18n.T("SK_MOOD"), i18n.T(MoodKey(sketchPopup.spec.mood)))) {
        for (int m = 0; m < MoodCount(); ++m) {
            ImGui::PushID(m);
            if (ImGui::Selectable(i18n.T(MoodKey(m)), m == sketchPopup.spec.mood)) {
                sketchPopup.spec.mood = m;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(70.0f);
    // Wraps any stored key into 0–11 before indexing the names: -1 gives ((-1 % 12) + 12) % 12 =
    // 11, shown as B; 14 gives 2, shown as D.
    const int key = ((sketchPopup.spec.key % 12) + 12) % 12;
    if (ImGui::BeginCombo(i18n.T("SK_KEY"), kKeyNames[key])) {
        for (int k = 0; k < 12; ++k) {
            if (ImGui::Selectable(kKeyNames[k], k == key)) {
                sketchPopup.spec.key = k;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    // Major or minor follows the mood and is only shown, not chosen.
    ImGui::TextDisabled("%s", i18n.T(MoodIsMinor(sketchPopup.spec.mood) ? "SK_MINOR" : "SK_MAJOR"));

    // The intro is offered only for a looping sketch; otherwise its stored value stays as it is.
    if (sketchPopup.spec.loop) changed |= ImGui::Checkbox(i18n.T("SK_INTRO"), &sketchPopup.spec.intro);
    changed |= ImGui::Checkbox(i18n.T("SK_ARP"), &sketchPopup.spec.arp);
    // Take 1 is the first, so stepping back is disabled there.
    ImGui::BeginDisabled(SketchTake() <= 1u);
    if (ImGui::ArrowButton("##prevtake", ImGuiDir_Left)) {
        StepSketchTake(-1);
        changed = true;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("SK_TAKE"))) {
        StepSketchTake(1);
        changed = true;
    }
    ImGui::SameLine();
    ImGui::TextDisabled(i18n.T("SK_TAKE_FMT"), SketchTake());

    if (ImGui::CollapsingHeader(i18n.T("SK_AU_SECTION"))) {
        // The rack is set up only once this section is opened; while it is not initialised, the
        // section shows a hint instead of the slots.
        EnsureAuRack();
        if (sketchPopup.rack.IsInitialised()) {
            for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) {
                ImGui::PushID(slot);
                const std::string currentId = sketchPopup.rack.InstrumentId(slot);
                const std::string name = sketchPopup.rack.InstrumentName(slot);
                ImGui::SetNextItemWidth(300.0f);
                // An empty instrument id means the built-in sound, labelled with the GM text.
                if (ImGui::BeginCombo(i18n.T(kTrackKeys[slot]), currentId.empty() ? i18n.T("SK_AU_GM") : name.c_str())) {
                    std::string chosen;
                    bool picked = false;
                    // The GM entry leaves chosen empty, which asks the rack to drop the slot's
                    // instrument.
                    if (ImGui::Selectable(i18n.T("SK_AU_GM"), currentId.empty())) picked = true;
                    for (size_t i = 0; i < sketchPopup.auPlugins.size(); ++i) {
                        ImGui::PushID(static_cast<int>(i));
                        if (ImGui::Selectable(sketchPopup.auPlugins[i].name.c_str(),
                                              sketchPopup.auPlugins[i].id == currentId)) {
                            chosen = sketchPopup.auPlugins[i].id;
                            picked = true;
                        }
                        ImGui::PopID();
                    }
                    ImGui::EndCombo();
                    // Picking the current entry again does nothing; on success the preset list is
                    // reloaded (empty for the built-in sound) and the preset choice reset to -1,
                    // which shows the placeholder.
                    if (picked && chosen != currentId && sketchPopup.rack.SetInstrument(slot, chosen)) {
                        sketchPopup.auPresets[slot] =
                            chosen.empty() ? std::vector<std::string>() : sketchPopup.rack.FactoryPresets(slot);
                        sketchPopup.auPresetIndex[slot] = -1;
                        SaveAuSlot(slot);
                        changed = true;
                    }
                }
                // Read again rather than using currentId so the buttons follow a choice made in
                // this frame.
                if (!sketchPopup.rack.InstrumentId(slot).empty()) {
                    ImGui::SameLine();
                    // Sets the rack's open flag; DrawSketchInstrumentWindow then opens the
                    // matching modal.
                    if (ImGui::SmallButton(i18n.T("SK_AU_UI"))) sketchPopup.rack.OpenUi(slot);
                    const std::vector<std::string>& presets = sketchPopup.auPresets[slot];
                    if (!presets.empty()) {
                        ImGui::SameLine();
                        ImGui::SetNextItemWidth(170.0f);
                        const int index = sketchPopup.auPresetIndex[slot];
                        const char* preview = (index >= 0 && index < static_cast<int>(presets.size()))
                                                  ? presets[static_cast<size_t>(index)].c_str()
                                                  : i18n.T("SK_AU_PRESET");
                        if (ImGui::BeginCombo("##aupreset", preview)) {
                            for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
                                ImGui::PushID(i);
                                // The choice is kept and saved only if the rack accepts the
                                // preset.
                                if (ImGui::Selectable(presets[static_cast<size_t>(i)].c_str(), i == index) &&
                                    sketchPopup.rack.SetFactoryPreset(slot, i)) {
                                    sketchPopup.auPresetIndex[slot] = i;
                                    SaveAuSlot(slot);
                                    changed = true;
                                }
                                ImGui::PopID();
                            }
                            ImGui::EndCombo();
                        }
                    }
                }
                ImGui::PopID();
            }
            ImGui::TextDisabled("%s", i18n.T("SK_AU_HINT"));
        } else {
            ImGui::TextDisabled("%s", i18n.T("SK_AU_NONE"));
        }
    }
    // Drawn inside this modal so each instrument window stacks on top of it; each one shows only
    // while its slot's UI flag is set.
    for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) DrawSketchInstrumentWindow(slot);

    // Any change above makes the audio stale, so Audition renders again before playing.
    if (changed) sketchPopup.rendered = false;

    ImGui::Separator();
    if (ImGui::Button(i18n.T("SK_AUDITION"))) {
        // Instrument windows may have changed the sound since the last render.
        if (sketchPopup.rack.IsInitialised()) sketchPopup.rendered = false;
        if (EnsureSketchRendered()) {
            // The buffer is interleaved stereo at 48000 Hz, so frames are half the samples: 8
            // seconds is 768000 floats, or 384000 frames. Playback loops when the sketch is a
            // loop.
            player.PlayBuffer(sketchPopup.audio.data(), sketchPopup.audio.size() / 2, 2, 48000, sketchPopup.spec.loop);
            preview.Start(-1, false);
        } else {
            status = i18n.T("SK_RENDER_FAIL");
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_STOP"))) player.Stop();
    if (sketchPopup.rendered) {
        ImGui::SameLine();
        // Indexed by SketchRenderMode in order Fallback, RackBuiltIn, RackInstrument; the clamp
        // keeps any other value inside the table.
        static constexpr const char* kModeKeys[3] = {"SK_FALLBACK", "SK_GM", "SK_AU_RACK"};
        ImGui::TextDisabled("%s", i18n.T(kModeKeys[std::clamp(static_cast<int>(sketchPopup.renderMode), 0, 2)]));
    }

    if (ImGui::Button(i18n.T("SK_EXPORT_MID"))) ExportSketchMidi();
    ImGui::SameLine();
    // The popup closes only when assignment succeeds; on failure it stays open.
    if (ImGui::Button(i18n.T("SK_ASSIGN")) && AssignSketchToRequest()) open = false;
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("SK_CLOSE"))) open = false;

    if (!open) {
        // Clears every slot's UI flag so no instrument window opens again once the sketch popup is
        // gone.
        sketchPopup.rack.CloseAllUi();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace sqed
