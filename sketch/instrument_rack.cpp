// The instrument rack on FluidSynth.
//
// One synthesiser serves all four slots: slot s owns MIDI channels
// 16s..16s+15, so a slot's channel-0 messages play on 16s and the drum
// slot's channel-9 messages on 16s+9 (a percussion channel). Each slot
// selects its programs from its own SoundFont; every SoundFont is loaded
// once. A slot's gain, reverb and chorus are its channels' volume (CC 7),
// reverb send (CC 91) and chorus send (CC 93).
//
// FluidSynth computes in steps of 64 frames: an event delivered inside a
// step takes effect at the next step boundary (at most 1.3 ms at 48 kHz).
#include "sketch/instrument_rack.h"

#include "sketch/base64.h"
#include "sketch/soundfont_catalog.h"

#include <fluidsynth.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace sqed {

namespace {

constexpr int kChannelsPerSlot = 16;
constexpr int kDrumChannel = 9;
constexpr int kBlockFrames = 512;
constexpr int kMaxDrainBlocks = 2000;  // about 20 s at 48 kHz

bool ValidSlot(int slot) { return slot >= 0 && slot < AuSketchRack::kSlots; }

struct Preset {
    int bank = 0;
    int program = 0;
    std::string name;
};

void QuietLog() {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, nullptr, nullptr);
}

int ToMidi(float value01, float scale) {
    return std::clamp(static_cast<int>(std::lround(value01 * scale)), 0, 127);
}

}  // namespace

struct AuSketchRack::RackImpl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    uint32_t sampleRate = 0;
    uint64_t framesWritten = 0;  // since the synthesiser was made
    SoundFontFile defaultFont;
    int defaultFontId = -1;
    std::map<std::string, int> loaded;  // canonical path -> FluidSynth font id
    struct Slot {
        std::string id;
        std::string name;
        int fontId = -1;
        std::vector<Preset> presets;
        SlotSettings settings;
        bool uiOpen = false;
    } slots[kSlots];

    ~RackImpl() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }

    // A clean start: no voices, no effect tail of an earlier render, and the
    // synthesiser's steps aligned with frame 0.
    void Reset() {
        fluid_synth_system_reset(synth);
        const int step = std::max(1, fluid_synth_get_internal_bufsize(synth));
        std::vector<float> scratch(2 * kBlockFrames);
        // It computes whole steps and hands out what is left of the last one
        // first: drop that remainder of the previous render.
        const int rest = static_cast<int>((step - framesWritten % step) % step);
        if (rest > 0) fluid_synth_write_float(synth, rest, scratch.data(), 0, 2, scratch.data(), 1, 2);
        // The reset silences the voices but not the reverb and chorus lines:
        // let them ring out (they decay within a second or two).
        for (int i = 0; i < kMaxDrainBlocks; ++i) {
            fluid_synth_write_float(synth, kBlockFrames, scratch.data(), 0, 2, scratch.data(), 1, 2);
            float peak = 0.0f;
            for (float x : scratch) peak = std::max(peak, std::fabs(x));
            if (peak < 1e-7f) break;
        }
        framesWritten = 0;
        bool reverb = false, chorus = false;
        for (const Slot& slot : slots) {
            reverb |= slot.settings.reverb > 0.0f;
            chorus |= slot.settings.chorus > 0.0f;
        }
        // Effect units cost as much as several voices: run them only when sent to.
        fluid_synth_reverb_on(synth, -1, reverb ? 1 : 0);
        fluid_synth_chorus_on(synth, -1, chorus ? 1 : 0);
    }

    int Load(const std::string& path) {
        auto it = loaded.find(path);
        if (it != loaded.end()) return it->second;
        const int id = fluid_synth_sfload(synth, path.c_str(), 0);
        if (id == FLUID_FAILED) return -1;
        loaded[path] = id;
        return id;
    }

    std::vector<Preset> PresetsOf(int fontId) {
        std::vector<Preset> out;
        fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth, fontId);
        if (!font) return out;
        fluid_sfont_iteration_start(font);
        while (fluid_preset_t* p = fluid_sfont_iteration_next(font)) {
            const char* name = fluid_preset_get_name(p);
            out.push_back({fluid_preset_get_banknum(p), fluid_preset_get_num(p), name ? name : ""});
        }
        std::sort(out.begin(), out.end(), [](const Preset& a, const Preset& b) {
            return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
        });
        return out;
    }

    // Channel state after a reset: the program (the chosen preset, or GM
    // program 0 / the standard drum kit), then volume and effect sends.
    void ApplySlot(int s) {
        const Slot& slot = slots[s];
        fluid_synth_set_channel_type(synth, s * kChannelsPerSlot + kDrumChannel, CHANNEL_TYPE_DRUM);
        for (int c = 0; c < kChannelsPerSlot; ++c) {
            const int ch = s * kChannelsPerSlot + c;
            if (slot.settings.preset >= 0 && slot.settings.preset < static_cast<int>(slot.presets.size())) {
                const Preset& p = slot.presets[slot.settings.preset];
                fluid_synth_program_select(synth, ch, slot.fontId, p.bank, p.program);
            } else {
                fluid_synth_program_select(synth, ch, slot.fontId, c == kDrumChannel ? 128 : 0, 0);
            }
            fluid_synth_cc(synth, ch, 7, ToMidi(slot.settings.gain, 100.0f));
            fluid_synth_cc(synth, ch, 91, ToMidi(slot.settings.reverb, 127.0f));
            fluid_synth_cc(synth, ch, 93, ToMidi(slot.settings.chorus, 127.0f));
        }
    }

    void Deliver(const AuMidiEvent& e) {
        const int s = std::clamp(e.slot, 0, kSlots - 1);
        const int ch = s * kChannelsPerSlot + (e.status & 0x0F);
        const int d1 = e.data1 & 0x7F, d2 = e.data2 & 0x7F;
        switch (e.status & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth, ch, d1); break;
        case 0x90:
            if (d2 == 0) fluid_synth_noteoff(synth, ch, d1);
            else fluid_synth_noteon(synth, ch, d1, d2);
            break;
        case 0xB0: fluid_synth_cc(synth, ch, d1, d2); break;
        case 0xC0: {
            // A chosen preset holds the slot's sound; otherwise the sketch's
            // General MIDI program from the slot's SoundFont.
            const Slot& slot = slots[s];
            if (slot.settings.preset >= 0) break;
            const int bank = (e.status & 0x0F) == kDrumChannel ? 128 : 0;
            if (fluid_synth_program_select(synth, ch, slot.fontId, bank, d1) != FLUID_OK) {
                fluid_synth_program_select(synth, ch, slot.fontId, bank, 0);
            }
            break;
        }
        case 0xE0: fluid_synth_pitch_bend(synth, ch, d1 | (d2 << 7)); break;
        default: break;
        }
    }
};

AuSketchRack::AuSketchRack() = default;
AuSketchRack::~AuSketchRack() { Shutdown(); }

bool AuSketchRack::Init(uint32_t sampleRate) {
    if (impl_) return true;
    if (sampleRate < 8000 || sampleRate > 192000) return false;
    const SoundFontFile gm = FindDefaultSoundFont(SoundFontSearchFolders());
    if (gm.path.empty()) return false;
    QuietLog();
    auto impl = std::make_unique<RackImpl>();
    impl->sampleRate = sampleRate;
    impl->settings = new_fluid_settings();
    if (!impl->settings) return false;
    fluid_settings_setnum(impl->settings, "synth.sample-rate", sampleRate);
    fluid_settings_setint(impl->settings, "synth.midi-channels", kSlots * kChannelsPerSlot);
    // A sketch keeps about twenty voices busy, most of them release tails;
    // beyond that the synthesiser steals the oldest released voice, which
    // keeps rendering above 100 x real time at little audible cost.
    fluid_settings_setint(impl->settings, "synth.polyphony", 20);
    fluid_settings_setint(impl->settings, "synth.cpu-cores", 1);
    fluid_settings_setint(impl->settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setnum(impl->settings, "synth.gain", 0.6);
    impl->synth = new_fluid_synth(impl->settings);
    if (!impl->synth) return false;
    impl->defaultFont = gm;
    impl->defaultFontId = impl->Load(gm.path);
    if (impl->defaultFontId < 0) return false;
    const std::vector<Preset> gmPresets = impl->PresetsOf(impl->defaultFontId);
    for (auto& slot : impl->slots) {
        slot.fontId = impl->defaultFontId;
        slot.presets = gmPresets;
    }
    impl_ = std::move(impl);
    return true;
}

bool AuSketchRack::IsInitialised() const { return impl_ != nullptr; }

void AuSketchRack::Shutdown() {
    CloseAllUi();
    impl_.reset();
}

void AuSketchRack::CloseAllUi() {
    if (!impl_) return;
    for (auto& slot : impl_->slots) slot.uiOpen = false;
}

bool AuSketchRack::SetInstrument(int slot, const std::string& id) {
    if (!impl_ || !ValidSlot(slot)) return false;
    RackImpl::Slot& s = impl_->slots[slot];
    if (id == s.id) return true;
    int fontId = impl_->defaultFontId;
    std::string name;
    if (!id.empty()) {
        unsigned a = 0, b = 0, c = 0;
        char tail = 0;
        if (std::sscanf(id.c_str(), "%u:%u:%u%c", &a, &b, &c, &tail) != 3) return false;
        SoundFontFile found;
        for (const SoundFontFile& f : FindSoundFonts(SoundFontSearchFolders())) {
            if (f.id == id) {
                found = f;
                break;
            }
        }
        if (found.path.empty()) return false;
        fontId = impl_->Load(found.path);
        if (fontId < 0) return false;
        name = found.name;
    }
    s.uiOpen = false;
    s.id = id;
    s.name = name;
    s.fontId = fontId;
    s.presets = impl_->PresetsOf(fontId);
    s.settings = SlotSettings{};
    return true;
}

std::string AuSketchRack::InstrumentId(int slot) const {
    return impl_ && ValidSlot(slot) ? impl_->slots[slot].id : std::string();
}

std::string AuSketchRack::InstrumentName(int slot) const {
    return impl_ && ValidSlot(slot) ? impl_->slots[slot].name : std::string();
}

std::string AuSketchRack::DefaultName() const { return impl_ ? impl_->defaultFont.name : std::string(); }

std::vector<std::string> AuSketchRack::FactoryPresets(int slot) {
    std::vector<std::string> names;
    if (!impl_ || !ValidSlot(slot)) return names;
    for (const Preset& p : impl_->slots[slot].presets) {
        char label[300];
        std::snprintf(label, sizeof label, "%03d:%03d %.255s", p.bank, p.program, p.name.c_str());
        names.push_back(label);
    }
    return names;
}

bool AuSketchRack::SetFactoryPreset(int slot, int index) {
    if (!impl_ || !ValidSlot(slot)) return false;
    RackImpl::Slot& s = impl_->slots[slot];
    if (index < 0 || index >= static_cast<int>(s.presets.size())) return false;
    s.settings.preset = index;
    return true;
}

std::string AuSketchRack::SaveState(int slot) {
    if (!impl_ || !ValidSlot(slot) || impl_->slots[slot].id.empty()) return {};
    const SlotSettings& st = impl_->slots[slot].settings;
    const nlohmann::json j = {{"chorus", st.chorus}, {"gain", st.gain}, {"preset", st.preset}, {"reverb", st.reverb}};
    const std::string text = j.dump();
    return Base64Encode(std::vector<uint8_t>(text.begin(), text.end()));
}

bool AuSketchRack::RestoreState(int slot, const std::string& state) {
    if (!impl_ || !ValidSlot(slot) || state.empty()) return false;
    const std::vector<uint8_t> bytes = Base64Decode(state);
    if (bytes.empty()) return false;
    const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object()) return false;
    RackImpl::Slot& s = impl_->slots[slot];
    SlotSettings st = s.settings;
    auto number = [&j](const char* key, float fallback) {
        auto it = j.find(key);
        return (it != j.end() && it->is_number()) ? it->get<float>() : fallback;
    };
    auto integer = [&j](const char* key, int fallback) {
        auto it = j.find(key);
        return (it != j.end() && it->is_number_integer()) ? it->get<int>() : fallback;
    };
    st.preset = integer("preset", st.preset);
    st.gain = number("gain", st.gain);
    st.reverb = number("reverb", st.reverb);
    st.chorus = number("chorus", st.chorus);
    return SetSlotSettings(slot, st);
}

bool AuSketchRack::OpenUi(int slot) {
    if (!impl_ || !ValidSlot(slot)) return false;
    impl_->slots[slot].uiOpen = true;
    return true;
}

bool AuSketchRack::UiOpen(int slot) const { return impl_ && ValidSlot(slot) && impl_->slots[slot].uiOpen; }

void AuSketchRack::CloseUi(int slot) {
    if (impl_ && ValidSlot(slot)) impl_->slots[slot].uiOpen = false;
}

bool AuSketchRack::GetSlotSettings(int slot, SlotSettings& settings) const {
    if (!impl_ || !ValidSlot(slot)) return false;
    settings = impl_->slots[slot].settings;
    return true;
}

bool AuSketchRack::SetSlotSettings(int slot, const SlotSettings& settings) {
    if (!impl_ || !ValidSlot(slot)) return false;
    RackImpl::Slot& s = impl_->slots[slot];
    SlotSettings st = settings;
    if (st.preset < -1 || st.preset >= static_cast<int>(s.presets.size())) st.preset = -1;
    // NaN fails every comparison and lands on the lower bound.
    auto clamp = [](float v, float hi) { return v >= 0.0f ? std::min(v, hi) : 0.0f; };
    st.gain = clamp(st.gain, 1.27f);
    st.reverb = clamp(st.reverb, 1.0f);
    st.chorus = clamp(st.chorus, 1.0f);
    s.settings = st;
    return true;
}

bool AuSketchRack::Render(std::vector<AuMidiEvent> events, double seconds, std::vector<float>& out) {
    out.clear();
    if (!impl_ || !(seconds > 0.0)) return false;
    seconds = std::min(seconds, 600.0);  // as the fallback: ten minutes at most
    std::stable_sort(events.begin(), events.end(), [](const AuMidiEvent& a, const AuMidiEvent& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        const bool aOn = (a.status & 0xF0) == 0x90, bOn = (b.status & 0xF0) == 0x90;
        return !aOn && bOn;
    });
    fluid_synth_t* synth = impl_->synth;
    impl_->Reset();
    for (int s = 0; s < kSlots; ++s) impl_->ApplySlot(s);

    const uint64_t frames = static_cast<uint64_t>(std::floor(seconds * impl_->sampleRate));
    out.assign(2 * frames, 0.0f);
    size_t next = 0;
    uint64_t pos = 0;
    auto renderTo = [&](uint64_t end) {
        while (pos < end) {
            const int n = static_cast<int>(std::min<uint64_t>(end - pos, kBlockFrames));
            if (fluid_synth_write_float(synth, n, out.data(), static_cast<int>(2 * pos), 2, out.data(),
                                        static_cast<int>(2 * pos + 1), 2) != FLUID_OK) {
                return false;
            }
            pos += n;
            impl_->framesWritten += n;
        }
        return true;
    };
    for (uint64_t block = 0; block < frames; block += kBlockFrames) {
        const uint64_t blockEnd = std::min<uint64_t>(block + kBlockFrames, frames);
        // Each event at its own offset inside the block.
        while (next < events.size() && events[next].frame < blockEnd) {
            if (!renderTo(std::max(events[next].frame, block))) {
                out.clear();
                return false;
            }
            impl_->Deliver(events[next++]);
        }
        if (!renderTo(blockEnd)) {
            out.clear();
            return false;
        }
    }
    float peak = 0.0f;
    for (uint64_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(out[2 * i]) + std::fabs(out[2 * i + 1]));
    if (!(peak > 0.0001f)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace sqed
