// The chain panel: the selected asset's processors and, for project assets,
// its properties and parameter curves. Parameter edits change the chain in
// memory (chainDirty) and are stored once no widget is active, so a drag is
// one undo step and one render.
#include "editor/editor_app.h"

#include "dsp/processor.h"

#include <imgui.h>

#include <cmath>
#include <string>
#include <utility>

namespace sqed {

namespace {

constexpr const char* kTypes[] = {"trim", "gain", "fadein", "fadeout", "reverse"};

// A drag field over a double member; true when a finite value was set.
// (A value typed as "inf" would be stored as null and reject the chain.)
bool DragMs(const char* label, double& member, float speed, float lo, float hi, const char* format) {
    float v = static_cast<float>(member);
    if (!ImGui::DragFloat(label, &v, speed, lo, hi, format) || !std::isfinite(v)) return false;
    member = v;
    return true;
}

// The parameter widgets of one processor; true when a value changed.
bool ProcessorWidgets(sqdsp::AudioProcessor& p) {
    if (auto* trim = dynamic_cast<sqdsp::TrimProcessor*>(&p)) {
        bool changed = DragMs("in ms", trim->inMs, 1.0f, 0.0f, 600000.0f, "%.0f");
        changed |= DragMs("out ms (0=end)", trim->outMs, 1.0f, 0.0f, 600000.0f, "%.0f");
        return changed;
    }
    if (auto* gain = dynamic_cast<sqdsp::GainProcessor*>(&p)) {
        float db = gain->db;
        if (!ImGui::DragFloat("dB", &db, 0.1f, -60.0f, 24.0f, "%.1f") || !std::isfinite(db)) return false;
        gain->db = db;
        return true;
    }
    if (auto* fadeIn = dynamic_cast<sqdsp::FadeInProcessor*>(&p))
        return DragMs("ms##fi", fadeIn->ms, 1.0f, 0.0f, 60000.0f, "%.0f");
    if (auto* fadeOut = dynamic_cast<sqdsp::FadeOutProcessor*>(&p))
        return DragMs("ms##fo", fadeOut->ms, 1.0f, 0.0f, 60000.0f, "%.0f");
    return false;  // reverse has no parameters
}

} // namespace

void EditorApp::DrawChainPanel() {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) {
        ImGui::TextDisabled("%s", i18n.T("SELECT_ASSET"));
        return;
    }
    Asset& a = library.results[static_cast<size_t>(library.selected)];

    if (a.library) {
        if (ImGui::Button(i18n.T("BTN_USE_SAMPLE"))) {
            double ms = 0.0;
            bool taken = false;
            for (const Asset& p : db.Search(a.name, AssetFilter::Project, ms)) taken |= p.name == a.name;
            if (!taken) {
                const int64_t id = a.id;
                db.SetAssetLibrary(id, false);
                a.library = false;
                RunSearch();
                SelectAssetById(id);  // the sound stays in the edit panel
                return;
            }
            status = "name already in project: " + a.name;
        }
        ImGui::SameLine();
        if (ImGui::Button(i18n.T("BTN_DELETE"))) {
            DeleteShownAsset(a.id);
            return;
        }
        ImGui::TextDisabled("%s", i18n.T("LIB_CHAIN_NOTE"));
    } else {
        if (ImGui::SmallButton(i18n.T("BTN_DELETE"))) {
            DeleteShownAsset(a.id);
            return;
        }
        Asset head;
        if (FindVariationHead(a, head)) {
            DrawVariationMember(a, head);
            return;
        }
        ImGui::SameLine();
        DrawProperties();
        ImGui::Separator();
        DrawRtpcBindings();
    }

    ImGui::TextUnformatted(i18n.T("TTL_CHAIN"));
    for (size_t t = 0; t < std::size(kTypes); ++t) {
        if (t > 0) ImGui::SameLine();
        const std::string label = std::string("+") + kTypes[t];
        if (ImGui::SmallButton(label.c_str())) {
            edit.chain.Add(sqdsp::CreateProcessor(kTypes[t]));
            edit.chainDirty = true;
        }
    }
    ImGui::Separator();

    int up = -1;
    int remove = -1;
    for (size_t i = 0; i < edit.chain.processors.size(); ++i) {
        sqdsp::AudioProcessor& p = *edit.chain.processors[i];
        ImGui::PushID(static_cast<int>(i));
        ImGui::Text("%d. %s", static_cast<int>(i + 1), p.Type());
        ImGui::SameLine();
        if (ImGui::SmallButton("up")) up = static_cast<int>(i);
        ImGui::SameLine();
        if (ImGui::SmallButton("x")) remove = static_cast<int>(i);
        if (ProcessorWidgets(p)) edit.chainDirty = true;
        ImGui::PopID();
    }
    if (up > 0) {
        std::swap(edit.chain.processors[static_cast<size_t>(up)], edit.chain.processors[static_cast<size_t>(up - 1)]);
        edit.chainDirty = true;
    }
    if (remove >= 0) {
        edit.chain.processors.erase(edit.chain.processors.begin() + remove);
        edit.chainDirty = true;
    }

    if (edit.chainDirty && !ImGui::IsAnyItemActive()) {
        CommitChain();
        edit.chainDirty = false;
    }

    if (SelectedProcessed()) {
        ImGui::Separator();
        const double seconds =
            edit.rendered.sampleRate ? static_cast<double>(edit.rendered.FrameCount()) / edit.rendered.sampleRate : 0.0;
        ImGui::Text(i18n.T("FMT_RENDERED"), seconds, edit.renderMs);
    }
}

} // namespace sqed
