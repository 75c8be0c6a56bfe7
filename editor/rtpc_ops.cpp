// Loading and storing the selected asset's parameter curves.
#include "editor/rtpc_ops.h"
#include "dsp/json_depth.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace sqed {

using json = nlohmann::json;

// Each array element that is an object gives one binding, and other elements are skipped, so there
// may be fewer bindings than elements.
std::vector<EditorApp::RtpcUiBinding> ParseRtpcBindings(const std::string& text) {
    std::vector<EditorApp::RtpcUiBinding> out;
    if (text.empty()) return out;
    const json parsed = sqdsp::ParseStoredJson(text);
    if (!parsed.is_array()) return out;
    for (const json& element : parsed) {
        if (!element.is_object()) continue;
        EditorApp::RtpcUiBinding b;
        std::string param = "Param";
        if (auto it = element.find("param"); it != element.end() && it->is_string()) param = it->get<std::string>();
        // At most sizeof b.param - 1 bytes are copied, so a longer name is cut. The last byte is
        // never written here.
        std::strncpy(b.param, param.c_str(), sizeof b.param - 1);
        // Any string other than "pitch" selects Volume. A missing or non-string target keeps the
        // binding's default.
        if (auto it = element.find("target"); it != element.end() && it->is_string())
            b.target = it->get_ref<const std::string&>() == "pitch" ? EditorApp::CurveTarget::Pitch
                                                                   : EditorApp::CurveTarget::Volume;
        if (auto it = element.find("points"); it != element.end() && it->is_array()) {
            for (const json& p : *it) {
                // Each malformed point is dropped on its own. Elements after the first two numbers
                // are ignored.
                if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number())
                    b.points.emplace_back(p[0].get<float>(), p[1].get<float>());
            }
        }
        // A binding left with no usable points gets the flat curve instead of an empty one.
        if (b.points.empty()) b.points = {{0.0f, 1.0f}, {1.0f, 1.0f}};
        out.push_back(std::move(b));
    }
    return out;
}

std::string RtpcBindingsToText(const std::vector<EditorApp::RtpcUiBinding>& bindings) {
    if (bindings.empty()) return std::string();
    json array = json::array();
    for (const EditorApp::RtpcUiBinding& b : bindings) {
        json points = json::array();
        for (const auto& [x, y] : b.points) points.push_back(json::array({x, y}));
        // strnlen stops at the array's size, so a name that fills b.param with no terminator is
        // still read within bounds.
        array.push_back(json{{"param", std::string(b.param, strnlen(b.param, sizeof b.param))},
                             {"target", b.target == EditorApp::CurveTarget::Pitch ? "pitch" : "volume"},
                             {"points", std::move(points)}});
    }
    // A name cut at 23 bytes can end inside a UTF-8 sequence: replace the
    // broken bytes rather than throw.
    return array.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Uses the first point with x at or beyond the query and the point before it. With (0,1),(100,2):
// x=50 gives 1+1*50/100 = 1.5, and x=-10 gives 0.9, because the first segment is extended below. A
// single point returns its y, and equal x values return y1 with no division.
float CurveValueAt(const RtpcCurve& points, float x) {
    if (points.empty()) return 0.0f;
    for (size_t i = 1; i < points.size(); ++i) {
        if (points[i].first < x) continue;
        const auto [x0, y0] = points[i - 1];
        const auto [x1, y1] = points[i];
        if (x1 == x0) return y1;
        return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
    return points.back().second;
}

void CurvePreview(const RtpcCurve& points, float out[64]) {
    if (points.empty()) {
        for (int k = 0; k < 64; ++k) out[k] = 0.0f;
        return;
    }
    const float first = points.front().first;
    const float last = points.back().first;
    // x steps from first to last in 63 intervals, so sample 0 is the first point and sample 63 the
    // last. With (0,1),(100,2), sample 63 is 2.
    for (int k = 0; k < 64; ++k) out[k] = CurveValueAt(points, first + (last - first) * static_cast<float>(k) / 63.0f);
}

void EditorApp::LoadRtpcUi(int64_t assetId) {
    edit.rtpcUi.clear();
    // Cleared before loading, so freshly loaded curves are not treated as unsaved edits.
    edit.rtpcDirty = false;
    edit.rtpcUi = ParseRtpcBindings(db.GetRtpc(assetId));
}

void EditorApp::SaveRtpcUi() {
    if (library.selected < 0 || library.selected >= static_cast<int>(library.results.size())) return;
    // operator[] on the result list keeps a copy of the selected row, as Row does.
    const int64_t id = library.results[static_cast<size_t>(library.selected)].id;
    // Undo is pushed before the write, so it records the curves as they were.
    PushUndo({id});
    db.SetRtpc(id, RtpcBindingsToText(edit.rtpcUi));
}

} // namespace sqed
