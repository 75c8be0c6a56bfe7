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

constexpr const char* kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr const char* kTrackKeys[AuSketchRack::kSlots] = {"SK_TRACK_CHORDS", "SK_TRACK_BASS", "SK_TRACK_ARP",
                                                          "SK_TRACK_DRUMS"};

std::string CandidateText(const char* format, const TempoCandidate& c) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, c.bpm, c.bars, c.seconds);
    return buffer;
}

}  // namespace

void EditorApp::DrawSketchInstrumentWindow(int slot) {
    char id[32];
    std::snprintf(id, sizeof id, "###sqau%d", slot);
    if (rack.UiOpen(slot) && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    std::string name = rack.InstrumentName(slot);
    if (name.empty()) name = rack.DefaultName();
    const std::string title = name + id;
    bool open = true;
    if (!ImGui::BeginPopupModal(title.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    AuSketchRack::SlotSettings st;
    rack.GetSlotSettings(slot, st);
    bool changed = false;
    const std::vector<std::string>& presets = auPresets[slot];
    ImGui::SetNextItemWidth(300.0f);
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
    if (changed && rack.SetSlotSettings(slot, st)) {
        rack.GetSlotSettings(slot, st);
        auPresetIndex[slot] = st.preset;
        SaveAuSlot(slot);
        sketchRendered = false;
    }
    if (ImGui::Button(i18n.T("SK_CLOSE"))) open = false;
    if (!open) {
        rack.CloseUi(slot);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void EditorApp::DrawSketchPopup() {
    if (sketchOpenRequest) {
        ImGui::OpenPopup("###sqsketch");
        sketchOpenRequest = false;
    }
    char title[512];
    // Cut so that the title keeps its "###" identifier inside the buffer.
    std::snprintf(title, sizeof title, "%s — %s###sqsketch", i18n.T("SK_TITLE"),
                  ClipForDisplay(sketchRequest.name, 200).c_str());
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    bool changed = false;

    ImGui::TextDisabled("%s", i18n.T("SK_HINT"));
    ImGui::Spacing();

    double seconds = sketchSeconds;
    ImGui::SetNextItemWidth(140.0f);
    if (ImGui::InputDouble(i18n.T("SK_TARGET"), &seconds, 0.5, 2.0, "%.2f") && seconds > 0.05) {
        // The field takes any number; the length is held like a request's.
        sketchSeconds = std::min(seconds, kMaxSketchSeconds);
        tempoCandidates = SuggestTempos(sketchSeconds, sketchSpec.beatsPerBar);
        tempoIndex = 0;
        sketchSpec.bpm = static_cast<int32_t>(tempoCandidates[0].bpm);
        sketchSpec.bars = tempoCandidates[0].bars;
        changed = true;
    }

    const std::string current = (tempoIndex >= 0 && tempoIndex < static_cast<int>(tempoCandidates.size()))
                                    ? CandidateText(i18n.N("SK_CAND_FMT", tempoCandidates[static_cast<size_t>(tempoIndex)].bars),
                                                    tempoCandidates[static_cast<size_t>(tempoIndex)])
                                    : std::string();
    ImGui::SetNextItemWidth(260.0f);
    if (ImGui::BeginCombo(i18n.T("SK_TEMPO"), current.c_str())) {
        for (int i = 0; i < static_cast<int>(tempoCandidates.size()); ++i) {
            const TempoCandidate& c = tempoCandidates[static_cast<size_t>(i)];
            ImGui::PushID(i);
            if (ImGui::Selectable(CandidateText(i18n.N("SK_CAND_FMT", c.bars), c).c_str(), i == tempoIndex)) {
                tempoIndex = i;
                sketchSpec.bpm = static_cast<int32_t>(c.bpm);
                sketchSpec.bars = c.bars;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    ImGui::SetNextItemWidth(170.0f);
    if (ImGui::BeginCombo(i18n.T("SK_MOOD"), i18n.T(MoodKey(sketchSpec.mood)))) {
        for (int m = 0; m < MoodCount(); ++m) {
            ImGui::PushID(m);
            if (ImGui::Selectable(i18n.T(MoodKey(m)), m == sketchSpec.mood)) {
                sketchSpec.mood = m;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(70.0f);
    const int key = ((sketchSpec.key % 12) + 12) % 12;
    if (ImGui::BeginCombo(i18n.T("SK_KEY"), kKeyNames[key])) {
        for (int k = 0; k < 12; ++k) {
            if (ImGui::Selectable(kKeyNames[k], k == key)) {
                sketchSpec.key = k;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::TextDisabled("%s", i18n.T(MoodIsMinor(sketchSpec.mood) ? "SK_MINOR" : "SK_MAJOR"));

    if (sketchSpec.loop) changed |= ImGui::Checkbox(i18n.T("SK_INTRO"), &sketchSpec.intro);
    changed |= ImGui::Checkbox(i18n.T("SK_ARP"), &sketchSpec.arp);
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
        EnsureAuRack();
        if (rack.IsInitialised()) {
            for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) {
                ImGui::PushID(slot);
                const std::string currentId = rack.InstrumentId(slot);
                const std::string name = rack.InstrumentName(slot);
                ImGui::SetNextItemWidth(300.0f);
                if (ImGui::BeginCombo(i18n.T(kTrackKeys[slot]), currentId.empty() ? i18n.T("SK_AU_GM") : name.c_str())) {
                    std::string chosen;
                    bool picked = false;
                    if (ImGui::Selectable(i18n.T("SK_AU_GM"), currentId.empty())) picked = true;
                    for (size_t i = 0; i < auPlugins.size(); ++i) {
                        ImGui::PushID(static_cast<int>(i));
                        if (ImGui::Selectable(auPlugins[i].name.c_str(), auPlugins[i].id == currentId)) {
                            chosen = auPlugins[i].id;
                            picked = true;
                        }
                        ImGui::PopID();
                    }
                    ImGui::EndCombo();
                    if (picked && chosen != currentId && rack.SetInstrument(slot, chosen)) {
                        auPresets[slot] = chosen.empty() ? std::vector<std::string>() : rack.FactoryPresets(slot);
                        auPresetIndex[slot] = -1;
                        SaveAuSlot(slot);
                        changed = true;
                    }
                }
                if (!rack.InstrumentId(slot).empty()) {
                    ImGui::SameLine();
                    if (ImGui::SmallButton(i18n.T("SK_AU_UI"))) rack.OpenUi(slot);
                    const std::vector<std::string>& presets = auPresets[slot];
                    if (!presets.empty()) {
                        ImGui::SameLine();
                        ImGui::SetNextItemWidth(170.0f);
                        const int index = auPresetIndex[slot];
                        const char* preview = (index >= 0 && index < static_cast<int>(presets.size()))
                                                  ? presets[static_cast<size_t>(index)].c_str()
                                                  : i18n.T("SK_AU_PRESET");
                        if (ImGui::BeginCombo("##aupreset", preview)) {
                            for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
                                ImGui::PushID(i);
                                if (ImGui::Selectable(presets[static_cast<size_t>(i)].c_str(), i == index) &&
                                    rack.SetFactoryPreset(slot, i)) {
                                    auPresetIndex[slot] = i;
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
    for (int slot = 0; slot < AuSketchRack::kSlots; ++slot) DrawSketchInstrumentWindow(slot);

    if (changed) sketchRendered = false;

    ImGui::Separator();
    if (ImGui::Button(i18n.T("SK_AUDITION"))) {
        // Instrument windows may have changed the sound since the last render.
        if (rack.IsInitialised()) sketchRendered = false;
        if (EnsureSketchRendered()) {
            player.PlayBuffer(sketchAudio.data(), sketchAudio.size() / 2, 2, 48000, sketchSpec.loop);
            preview.Start(-1, false);
        } else {
            status = i18n.T("SK_RENDER_FAIL");
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_STOP"))) player.Stop();
    if (sketchRendered) {
        ImGui::SameLine();
        static constexpr const char* kModeKeys[3] = {"SK_FALLBACK", "SK_GM", "SK_AU_RACK"};
        ImGui::TextDisabled("%s", i18n.T(kModeKeys[std::clamp(static_cast<int>(sketchRenderMode), 0, 2)]));
    }

    if (ImGui::Button(i18n.T("SK_EXPORT_MID"))) ExportSketchMidi();
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("SK_ASSIGN")) && AssignSketchToRequest()) open = false;
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("SK_CLOSE"))) open = false;

    if (!open) {
        rack.CloseAllUi();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace sqed
