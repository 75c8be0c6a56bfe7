// The live-profiler panel: statistics of a running engine, from one copy of
// the receiver's state taken at the start of the panel.
#include "editor/editor_app.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace sqed {

namespace {
const ImVec4 kLiveColour(0.4f, 1.0f, 0.5f, 1.0f);
const ImVec4 kFaultColour(1.0f, 0.3f, 0.3f, 1.0f);
const ImVec4 kNoticeColour(1.0f, 0.7f, 0.3f, 1.0f);  // a setting to change, not an output fault
} // namespace

void EditorApp::DrawProfilerPanel() {
    const ProfilerClient::Snapshot snap = profiler.GetSnapshot();

    ImGui::TextUnformatted(i18n.T("TTL_PROFILER"));
    ImGui::SameLine();
    if (snap.connected) ImGui::TextColored(kLiveColour, "%s", i18n.T("LIVE"));
    else ImGui::TextDisabled("%s", i18n.T("WAITING"));
    ImGui::Separator();

    ImGui::Text(i18n.T("FMT_VOICES"), static_cast<unsigned>(snap.activeVoices));
    if (!snap.voiceHistory.empty()) {
        ImGui::PlotLines("##voices", snap.voiceHistory.data(), static_cast<int>(snap.voiceHistory.size()), 0,
                         nullptr, 0.0f, 32.0f, ImVec2(ImGui::GetContentRegionAvail().x, 48.0f));
    }
    // A NaN peak means the engine's output holds NaN: a fault to show (red,
    // full bar), where the comparison below would read it as silence.
    // The meter shows the peak held over the last second, so a short sound
    // stays readable between datagrams.
    const float peak = snap.heldPeak;
    const bool fault = std::isnan(peak);
    const double masterDb = fault ? static_cast<double>(peak)
                            : peak > 0.0001f ? 20.0 * std::log10(static_cast<double>(peak))
                                             : -80.0;
    if (fault) {
        ImGui::PushStyleColor(ImGuiCol_Text, kFaultColour);
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kFaultColour);
    }
    ImGui::Text(i18n.T("FMT_MASTER"), masterDb);
    ImGui::ProgressBar(fault ? 1.0f : std::min(peak, 1.0f), ImVec2(-1.0f, 6.0f), "");
    if (fault) ImGui::PopStyleColor(2);
    ImGui::Text(i18n.T("FMT_DROPPED"), static_cast<unsigned>(snap.droppedCommands),
                static_cast<unsigned long long>(snap.packets));
    // Another editor holding the port is why nothing would ever arrive; the
    // notice stands under the meters, which keep their place.
    if (!snap.portError.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(kNoticeColour, i18n.T("PROF_PORT_BUSY_FMT"), static_cast<int>(snap.port),
                           snap.portError.c_str());
        ImGui::PopTextWrapPos();
    }
    DrawProfilerPortSetting(snap.port);

    if (!snap.params.empty()) {
        ImGui::Separator();
        ImGui::TextUnformatted("RTPC:");
        for (const std::string& line : snap.params) ImGui::TextUnformatted(line.c_str());
    }

    ImGui::Separator();
    ImGui::TextUnformatted(i18n.T("EVENTS"));
    ImGui::BeginChild("eventlog");
    // Newest first; the receiver keeps them oldest first.
    for (auto it = snap.eventLog.rbegin(); it != snap.eventLog.rend(); ++it) ImGui::TextUnformatted(it->c_str());
    ImGui::EndChild();
}

void EditorApp::DrawProfilerPortSetting(unsigned short port) {
    if (profilerPanel.portEdit == 0) profilerPanel.portEdit = port;
    ImGui::SetNextItemWidth(110.0f);
    ImGui::InputInt(i18n.T("PROF_PORT"), &profilerPanel.portEdit, 0, 0);
    if (ImGui::IsItemDeactivatedAfterEdit()) SetProfilerPort(profilerPanel.portEdit);
}

bool EditorApp::SetProfilerPort(int port) {
    if (port < 1 || port > 65535) {
        profilerPanel.portEdit = 0;  // shows the port in use again
        return false;
    }
    profiler.Stop();
    profiler.Start(static_cast<unsigned short>(port));
    db.SetSetting("profiler_port", std::to_string(port));
    profilerPanel.portEdit = port;
    return true;
}

} // namespace sqed
