// Playback properties and parameter curves of the selected asset, drawn
// inside the chain panel for project assets.
//
// Checkboxes and the combo store at once; text and number fields change the
// in-memory row while typing and store when left (propsPendingId marks the
// row until then). Curve edits collect in rtpcUi and are stored once no
// widget is active, so a drag is one undo step.
#include "editor/editor_app.h"

#include "bank/bank_description.h"
#include "dsp/loudness.h"
#include "dsp/short_loudness.h"
#include "dsp/true_peak.h"
#include "editor/rtpc_ops.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sqed {

// Edits the selected row of library.results in place, so the list reflects a change before it is
// stored, and each database write here follows a PushUndo of the asset id. Nothing is drawn when
// the selection is outside the list.
void EditorApp::DrawProperties() {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) return;
    Asset& a = library.results[static_cast<size_t>(library.selected)];

    std::string base;
    int index = 0;
    // The mode combo appears only on the variation whose index is 0; other members only name the
    // base they belong to.
    if (ParseVariationName(a.name, base, index)) {
        if (index != 0) {
            ImGui::TextDisabled(i18n.T("FMT_VAR_MEMBER"), base.c_str());
        } else {
            ImGui::TextUnformatted(i18n.T("PROP_VARIATION"));
            ImGui::SameLine();
            ImGui::SetNextItemWidth(150.0f);
            // Any stored value other than roundrobin reads as random, and choosing random stores
            // an empty string.
            int mode = a.variation == "roundrobin" ? 1 : 0;
            const char* modes[] = {i18n.T("VAR_RANDOM"), i18n.T("VAR_RR")};
            if (ImGui::Combo("##varmode", &mode, modes, 2)) {
                a.variation = mode == 1 ? "roundrobin" : "";
                PushUndo({a.id});
                db.SetAssetVariation(a.id, a.variation);
            }
        }
    }

    // The three results are OR-ed, so a click on any checkbox stores all three flags under one
    // undo step.
    bool flags = ImGui::Checkbox(i18n.T("PROP_LOOP"), &a.looping);
    ImGui::SameLine();
    flags |= ImGui::Checkbox(i18n.T("PROP_STREAM"), &a.streaming);
    ImGui::SameLine();
    flags |= ImGui::Checkbox(i18n.T("PROP_COMPRESS"), &a.compressed);
    if (flags) {
        PushUndo({a.id});
        db.SetAssetFlags(a.id, a.looping, a.streaming, a.compressed);
    }

    // Text and number fields: the row changes while typing; it is stored
    // when a field is left, or once nothing is active after a step button.
    bool left = false;
    char bus[24];
    // The 24-byte buffer shows a longer bus name cut to 23 bytes; if that field is edited, the cut
    // name is what goes into the row.
    std::snprintf(bus, sizeof bus, "%s", a.bus.c_str());
    ImGui::SetNextItemWidth(120.0f);
    if (ImGui::InputTextWithHint("##bus", i18n.T("HINT_BUS"), bus, sizeof bus)) {
        a.bus = bus;
        edit.propsPendingId = a.id;
    }
    // True only on the frame when a changed field loses focus; that frame triggers the store at
    // the end.
    left |= ImGui::IsItemDeactivatedAfterEdit();

    ImGui::SameLine();
    int priority = a.priority;
    ImGui::SetNextItemWidth(90.0f);
    if (ImGui::InputInt(i18n.T("HINT_PRIORITY"), &priority, 1, 100)) {
        // Typed values and the step buttons (1, or 100 with the fast step) are clamped to 0..100
        // in the row, so 150 becomes 100.
        a.priority = std::clamp(priority, 0, 100);
        edit.propsPendingId = a.id;
    }
    left |= ImGui::IsItemDeactivatedAfterEdit();

    if (a.looping) {
        double loopStart = a.loopStartMs;
        ImGui::SetNextItemWidth(120.0f);
        // Non-finite input is ignored, and a negative start becomes 0.
        if (ImGui::InputDouble(i18n.T("HINT_LOOPSTART"), &loopStart, 0.0, 0.0, "%.0f") && std::isfinite(loopStart)) {
            a.loopStartMs = loopStart <= 0.0 ? 0.0 : loopStart;
            edit.propsPendingId = a.id;
        }
        left |= ImGui::IsItemDeactivatedAfterEdit();
    }

    // Measures at most once per asset: shownLevelsId holds the result until another asset is
    // selected or a normalise resets it.
    MeasureShownLevels(a);
    if (edit.shownMomentary) {
        // Too short for an integrated loudness: the momentary reading.
        ImGui::Text(i18n.T("LBL_LUFS_FMT"), edit.shownLufs);
        ImGui::SameLine(0.0f, 4.0f);
        ImGui::TextUnformatted("(M)");
    } else if (a.lufs < 900.0) {
        ImGui::Text(i18n.T("LBL_LUFS_FMT"), a.lufs);
    } else {
        ImGui::TextDisabled("%s", i18n.T("LBL_LUFS_UNKNOWN"));
    }
    // -200 is MeasureShownLevels' value for no reading, so anything above -199 is a real
    // measurement.
    if (edit.shownTruePeak > -199.0) {
        ImGui::SameLine();
        ImGui::Text(i18n.T("LBL_TP_FMT"), edit.shownTruePeak);
    }
    // Target, ceiling and the button on their own line: beside the readings
    // they would leave a narrow panel.
    float target = static_cast<float>(std::atof(db.GetSetting("lufs_target", "-16").c_str()));
    ImGui::SetNextItemWidth(70.0f);
    // Only finite values are stored, so inf or nan typed into the field never reaches the
    // settings.
    if (ImGui::InputFloat("##lufstarget", &target, 0.0f, 0.0f, "%.1f") && std::isfinite(target))
        db.SetSetting("lufs_target", std::to_string(target));
    ImGui::SameLine();
    float ceiling = static_cast<float>(std::atof(db.GetSetting("tp_ceiling", "-1").c_str()));
    ImGui::SetNextItemWidth(70.0f);
    if (ImGui::InputFloat("##tpceiling", &ceiling, 0.0f, 0.0f, "%.1f") && std::isfinite(ceiling))
        db.SetSetting("tp_ceiling", std::to_string(ceiling));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n.T("TIP_TP_CEILING"));
    ImGui::SameLine();
    if (ImGui::SmallButton(i18n.T("BTN_NORMALIZE"))) {
        NormalizeSelected(target, ceiling);
        // Makes MeasureShownLevels measure again on the next frame.
        edit.shownLevelsId = -1;  // the stored loudness may have changed
    }

    char group[24];
    char value[24];
    std::snprintf(group, sizeof group, "%s", a.stateGroup.c_str());
    std::snprintf(value, sizeof value, "%s", a.stateValue.c_str());
    ImGui::SetNextItemWidth(120.0f);
    // Group and value share one pending mark: a change to either copies both buffers into the row.
    bool stateEdit = ImGui::InputTextWithHint("##stgroup", i18n.T("HINT_STATE_GROUP"), group, sizeof group);
    left |= ImGui::IsItemDeactivatedAfterEdit();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100.0f);
    stateEdit |= ImGui::InputTextWithHint("##stvalue", i18n.T("HINT_STATE_VALUE"), value, sizeof value);
    left |= ImGui::IsItemDeactivatedAfterEdit();
    if (stateEdit) {
        a.stateGroup = group;
        a.stateValue = value;
        edit.propsPendingId = a.id;
    }

    // Stores when a field was left this frame, or once no widget is active, which also covers a
    // step-button click.
    if (edit.propsPendingId == a.id && (left || !ImGui::IsAnyItemActive())) StorePendingProperties();
}

void EditorApp::MeasureShownLevels(const Asset& a) {
    if (edit.shownLevelsId == a.id) return;
    edit.shownLevelsId = a.id;
    edit.shownLufs = -100.0;
    edit.shownMomentary = false;
    edit.shownTruePeak = -200.0;
    // Measuring for the display reports nothing: a file that cannot be
    // decoded is named when something is done with it.
    const std::string before = status;
    // EnsureOriginalLoaded may report a failure in status. On failure the earlier message is
    // restored, and shownLevelsId stays set, so the load is not retried every frame for this
    // asset.
    EnsureOriginalLoaded();
    if (!edit.originalLoaded) {
        status = before;
        return;
    }
    edit.shownTruePeak = sqdsp::MeasureTruePeak(edit.original);
    // Loudness is measured here only when the sound has no full loudness block; otherwise
    // shownLufs stays -100 and the panel shows the stored a.lufs.
    if (sqdsp::LoudnessBlockCount(edit.original.FrameCount(), edit.original.sampleRate) == 0) {
        const sqdsp::LoudnessReading r = sqdsp::MeasureLoudness(edit.original);
        edit.shownLufs = r.lufs;
        edit.shownMomentary = r.momentary;
    }
}

void EditorApp::StorePendingProperties() {
    // The selection is checked again, and the pending mark is cleared in every case. A pending
    // edit on a row that is no longer selected is therefore dropped from storage, though the
    // in-memory row keeps it.
    if (library.selected >= 0 && library.selected < static_cast<int>(library.results.size())) {
        const Asset& a = library.results[static_cast<size_t>(library.selected)];
        if (edit.propsPendingId == a.id) {
            // All four property groups are written together under one undo step, whichever field
            // changed.
            PushUndo({a.id});
            db.SetAssetBus(a.id, a.bus);
            db.SetAssetPriority(a.id, a.priority);
            db.SetAssetLoopStart(a.id, a.loopStartMs);
            db.SetAssetState(a.id, a.stateGroup, a.stateValue);
        }
    }
    edit.propsPendingId = -1;
}

void EditorApp::DrawRtpcBindings() {
    ImGui::TextUnformatted(i18n.T("TTL_RTPC"));
    ImGui::SameLine();
    // A new binding is a falling line from (0,1) to (1,0) on parameter Param, marked dirty so that
    // it gets saved.
    if (ImGui::SmallButton(i18n.T("BTN_ADD_BINDING"))) {
        RtpcUiBinding b;
        std::snprintf(b.param, sizeof b.param, "%s", "Param");
        b.points = {{0.0f, 1.0f}, {1.0f, 0.0f}};
        edit.rtpcUi.push_back(std::move(b));
        edit.rtpcDirty = true;
    }

    // Removals wait until after the loop, so erasing never disturbs the binding or the index being
    // drawn.
    int removeBinding = -1;
    const char* targets[] = {i18n.T("TGT_VOLUME"), i18n.T("TGT_PITCH")};
    for (size_t i = 0; i < edit.rtpcUi.size(); ++i) {
        RtpcUiBinding& b = edit.rtpcUi[i];
        // A per-binding ID scope, so the repeated ## labels of each binding stay distinct.
        ImGui::PushID(static_cast<int>(1000 + i));
        ImGui::SetNextItemWidth(110.0f);
        if (ImGui::InputTextWithHint("##param", i18n.T("HINT_PARAM"), b.param, sizeof b.param)) edit.rtpcDirty = true;
        // The game's own parameters, from the last project scan.
        if (gameProject.scanOk && !gameProject.scan.params.empty()) {
            ImGui::SameLine(0.0f, 2.0f);
            if (ImGui::SmallButton("...")) ImGui::OpenPopup("##param_suggest");
            if (ImGui::BeginPopup("##param_suggest")) {
                for (const GameParam& gp : gameProject.scan.params) {
                    if (ImGui::Selectable(gp.name.c_str())) {
                        // Copying into the fixed param buffer truncates a name too long for it.
                        std::snprintf(b.param, sizeof b.param, "%s", gp.name.c_str());
                        edit.rtpcDirty = true;
                    }
                    if (!gp.desc.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", gp.desc.c_str());
                }
                ImGui::EndPopup();
            }
        }
        ImGui::SameLine();
        ImGui::SetNextItemWidth(80.0f);
        int target = static_cast<int>(b.target);
        if (ImGui::Combo("##target", &target, targets, 2)) {
            b.target = static_cast<CurveTarget>(target);
            edit.rtpcDirty = true;
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("x")) removeBinding = static_cast<int>(i);

        int removePoint = -1;
        for (size_t j = 0; j < b.points.size(); ++j) {
            ImGui::PushID(static_cast<int>(j));
            float xy[2] = {b.points[j].first, b.points[j].second};
            ImGui::SetNextItemWidth(150.0f);
            // Points drag within -10..10, and only a pair of finite values is accepted.
            if (ImGui::DragFloat2("##pt", xy, 0.01f, -10.0f, 10.0f, "%.2f") && std::isfinite(xy[0]) &&
                std::isfinite(xy[1])) {
                b.points[j] = {xy[0], xy[1]};
                edit.rtpcDirty = true;
            }
            // A curve keeps at least two points, because the remove button appears only when there
            // are more than two.
            if (b.points.size() > 2) {
                ImGui::SameLine();
                if (ImGui::SmallButton("-")) removePoint = static_cast<int>(j);
            }
            ImGui::PopID();
        }
        if (removePoint >= 0) {
            b.points.erase(b.points.begin() + removePoint);
            edit.rtpcDirty = true;
        }
        // At most 8 points. A new point goes 0.25 to the right of the last one with the same y, so
        // after (1.0, 0.0) comes (1.25, 0.0).
        if (!b.points.empty() && b.points.size() < 8 && ImGui::SmallButton("+pt")) {
            b.points.emplace_back(b.points.back().first + 0.25f, b.points.back().second);
            edit.rtpcDirty = true;
        }
        if (b.points.size() >= 2) {
            float values[64];
            // Fills 64 samples of the curve. The FLT_MAX bounds let ImGui scale the plot to their
            // own minimum and maximum.
            CurvePreview(b.points, values);
            const auto [lo, hi] = std::minmax_element(values, values + 64);
            // The plot scales itself; the overlay gives the range it spans.
            char overlay[64];
            std::snprintf(overlay, sizeof overlay, "x %.2f..%.2f  y %.2f..%.2f", b.points.front().first,
                          b.points.back().first, *lo, *hi);
            ImGui::PlotLines("##curve", values, 64, 0, overlay, FLT_MAX, FLT_MAX,
                             ImVec2(ImGui::GetContentRegionAvail().x, 36.0f));
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    if (removeBinding >= 0) {
        edit.rtpcUi.erase(edit.rtpcUi.begin() + removeBinding);
        edit.rtpcDirty = true;
    }
    // Saving waits until no widget is active, so a whole drag or a run of typing becomes a single
    // save.
    if (edit.rtpcDirty && !ImGui::IsAnyItemActive()) {
        SaveRtpcUi();
        edit.rtpcDirty = false;
    }
}

} // namespace sqed
