// Parameter curves as the editor edits them, and their stored JSON text:
//   [{"param":"speed","points":[[0.0,1.0],[100.0,2.0]],"target":"pitch"}]
// The empty text means no curves.
#pragma once

#include "editor/editor_app.h"

#include <string>
#include <utility>
#include <vector>

namespace sqed {

using RtpcCurve = std::vector<std::pair<float, float>>;

// Reads stored text without exceptions. Text that is not a JSON array gives
// no bindings; members of the wrong JSON type fall back to their defaults
// ("Param", volume, the flat curve (0,1),(1,1)) instead of failing.
std::vector<EditorApp::RtpcUiBinding> ParseRtpcBindings(const std::string& text);

// Compact text with sorted members; "" for no bindings.
std::string RtpcBindingsToText(const std::vector<EditorApp::RtpcUiBinding>& bindings);

// The curve at x by linear interpolation between the points in list order
// (they are assumed ascending in x); past the last point, its y.
float CurveValueAt(const RtpcCurve& points, float x);

// 64 samples of the curve from the first point's x to the last's.
void CurvePreview(const RtpcCurve& points, float out[64]);

} // namespace sqed
