// The game-project section: the project folder, its banks, the summary, the
// request table with its per-row actions and keyboard, and the side area of
// orphan bank events, names only in code and game parameters.
//
//   Frame -> DrawGameProjectModeButtons, DrawGameProjectContent
//         -> (actions in game_project_ops.cpp) -> DrawSketchPopup
#include "editor/editor_app.h"

#include "sonorquill/format/sqb_format.h"
#include "editor/platform.h"
#include "editor/display_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

namespace sqed {

namespace {
const ImVec4 kOrange(1.0f, 0.7f, 0.3f, 1.0f);   // missing events, no sheet, pending
const ImVec4 kBlue(0.5f, 0.75f, 1.0f, 1.0f);    // assigned, changes not yet built
const ImVec4 kGreen(0.45f, 0.85f, 0.5f, 1.0f);  // in a bank
const ImVec4 kSalmon(1.0f, 0.6f, 0.4f, 1.0f);   // being removed
const ImVec4 kRed(1.0f, 0.45f, 0.4f, 1.0f);     // scan error

const GameBankEvent* FindBankEvent(const GameBank& bank, uint32_t id) {
    for (const GameBankEvent& e : bank.events)
        if (e.id == id) return &e;
    return nullptr;
}

// The request's event in its bank, or null.
const GameBankEvent* RequestEvent(const GameProjectScan& scan, const GameRequest& r, const GameBank** bank) {
    if (r.bankIndex < 0 || static_cast<size_t>(r.bankIndex) >= scan.banks.size()) return nullptr;
    *bank = &scan.banks[static_cast<size_t>(r.bankIndex)];
    return FindBankEvent(**bank, r.id);
}
} // namespace

// Right-aligns the four mode buttons on the current line. The needed width is three item spacings
// plus, for each label, its text width and frame padding on both sides. For example, labels 40,
// 50, 45 and 60 px wide, with padding 4 and spacing 8, need 24 + 195 + 32 = 251 px. When less room
// is left than that, the cursor stays where it is and the buttons run from the left.
void EditorApp::DrawGameProjectModeButtons() {
    const char* labels[4] = {i18n.T("GP_BTN_SIDE"), i18n.T("GP_MODE_BOTTOM"), i18n.T("GP_MODE_RIGHT"),
                             i18n.T("GP_MODE_WINDOW")};
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = 3.0f * style.ItemSpacing.x;
    // Text after a double hash is hidden, so the measured width matches what SmallButton draws for
    // the same label.
    for (const char* label : labels) width += ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * style.FramePadding.x;
    const float start = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
    if (start > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(start);

    // Button 0 toggles the side area on and off, independent of the mode. Buttons 1 to 3 select a
    // layout mode and behave like radio buttons.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) ImGui::SameLine();
        const GpMode mode = static_cast<GpMode>(i - 1);  // the buttons after "side" in GpMode order
        const bool active = i == 0 ? gameProject.side : layout.gpMode == mode;
        // The active button borrows the pressed-button colour, so the current choice reads as held
        // down.
        if (active) ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_ButtonActive]);
        const bool pressed = ImGui::SmallButton(labels[i]);
        if (active) ImGui::PopStyleColor();
        if (!pressed) continue;
        if (i == 0) {
            gameProject.side = !gameProject.side;
            // The toggle is written to the settings store at once, as "1" or "0".
            db.SetSetting("gp_side", gameProject.side ? "1" : "0");
        } else if (layout.gpMode != mode) {
            layout.gpMode = mode;
            db.SetSetting("gp_mode", std::to_string(static_cast<int>(layout.gpMode)));
        }
    }
}

// Shows the request's fields from the sheet first. When the request is already built into a bank,
// a second section follows with the built event's details.
void EditorApp::DrawRequestTooltip(const GameRequest& request) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(ClipForDisplay(request.name).c_str());
    ImGui::Separator();
    ImGui::TextDisabled("%s", i18n.T("GP_TIP_REQUEST"));
    if (!request.desc.empty()) ImGui::TextWrapped("%s", ClipForDisplay(request.desc).c_str());
    if (!request.length.empty())
        ImGui::Text("%s: %s", i18n.T("GP_COL_WISH"), ClipForDisplay(request.length).c_str());
    if (!request.note.empty()) ImGui::TextDisabled("%s", ClipForDisplay(request.note).c_str());
    if (request.loop || request.is3d || request.stream)
        ImGui::TextDisabled("%s%s%s", request.loop ? "[loop]" : "", request.is3d ? "[3d]" : "",
                            request.stream ? "[stream]" : "");

    const GameBank* bank = nullptr;
    const GameBankEvent* event = RequestEvent(gameProject.scan, request, &bank);
    if (event != nullptr) {
        ImGui::Separator();
        ImGui::TextDisabled("%s", i18n.T("GP_TIP_BANK"));
        // Duration is frames divided by the bank's sample rate. For example, 66150 frames at 44100
        // Hz gives 1.50s. A sample rate of zero shows 0.00s rather than dividing by zero.
        const double seconds = bank->sampleRate == 0 ? 0.0 : static_cast<double>(event->frames) / bank->sampleRate;
        ImGui::Text("%.2fs  %s%s%s%s", seconds, (event->flags & Sonorquill::kSqbFlagLooping) ? "[loop]" : "",
                    (event->flags & Sonorquill::kSqbFlagStreamed) ? "[stream]" : "",
                    event->codec == Sonorquill::kSqbCodecQoa ? "[qoa]" : "",
                    event->firstMember != 0 ? "[variation]" : "");
        const auto bus = bank->busByEvent.find(event->id);
        if (bus != bank->busByEvent.end()) ImGui::Text(i18n.T("GP_TIP_BUS_FMT"), ClipForDisplay(bus->second).c_str());
        // Converts the loop start from frames to milliseconds. For example, 22050 frames at 44100
        // Hz gives 500 ms. Nothing is shown for a zero loop start or a zero sample rate.
        if (event->loopStart != 0 && bank->sampleRate != 0)
            ImGui::Text(i18n.T("GP_TIP_LOOP_FMT"), static_cast<double>(event->loopStart) * 1000.0 / bank->sampleRate);
        // Collects the parameter names bound to this event's id, in order of first appearance,
        // skipping repeats. They are then joined with ", " for display.
        std::vector<std::string> params;
        for (const GameRtpcBinding& b : bank->rtpc)
            if (b.id == event->id && std::find(params.begin(), params.end(), b.param) == params.end())
                params.push_back(b.param);
        if (!params.empty()) {
            std::string joined;
            for (const std::string& p : params) joined += (joined.empty() ? "" : ", ") + p;
            ImGui::Text(i18n.T("GP_TIP_RTPC_FMT"), ClipForDisplay(joined).c_str());
        }
    }
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Any left click inside this window or its children hands the keyboard to the request table
// (keyFocus 1). Sections are drawn top to bottom: path, banks, summary, table with side area, then
// the sketch popup. A failed scan, or a failed rescan after a rebuild, ends the frame early.
void EditorApp::DrawGameProjectContent() {
    gameProject.drawn = true;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
        gameProject.keyFocus = 1;

    // Path row.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 190.0f);
    ImGui::InputTextWithHint("##gameproj", i18n.T("GP_PATH_HINT"), gameProject.path, sizeof gameProject.path);
    ImGui::SameLine();
    if (ImGui::Button(i18n.T("BTN_BROWSE"))) {
        const std::string chosen = OsPickFolder();
        if (!chosen.empty()) {
            // The chosen folder is copied into the fixed path buffer, truncated if longer, and
            // scanned straight away.
            std::snprintf(gameProject.path, sizeof gameProject.path, "%s", chosen.c_str());
            ScanGameProjectFolder(gameProject.path);
        }
    }
    ImGui::SameLine();
    // Scan does nothing while the path field is empty.
    if (ImGui::Button(i18n.T("BTN_SCAN")) && gameProject.path[0] != '\0') ScanGameProjectFolder(gameProject.path);

    // Without a successful scan only the error text is shown. Everything below, including the
    // sketch popup, is skipped.
    if (!gameProject.scanOk) {
        if (!gameProject.scan.error.empty()) ImGui::TextColored(kRed, "%s", gameProject.scan.error.c_str());
        return;
    }
    if (!gameProject.scan.xcodeProject.empty())
        ImGui::Text(i18n.T("GP_XCODE_FMT"), gameProject.scan.xcodeProject.c_str());

    // Banks, each with its rebuild button.
    bool rebuilt = false;
    for (size_t i = 0; i < gameProject.scan.banks.size(); ++i) {
        const GameBank& bank = gameProject.scan.banks[i];
        // Pushing the index keeps the identically labelled Rebuild buttons distinct across banks.
        ImGui::PushID(static_cast<int>(i));
        const std::string file = std::filesystem::path(bank.path).filename().string();
        ImGui::Text(i18n.N("GP_BANK_FMT", static_cast<long long>(bank.events.size())), file.c_str(), static_cast<int>(bank.events.size()), bank.sampleRate,
                    bank.version);
        const int missing = MissingBankEvents(bank);
        ImGui::SameLine();
        // Only a rebuild that reports success marks the banks for a rescan.
        if (ImGui::SmallButton(i18n.T("GP_BTN_REBUILD")) && RebuildGameBank(bank)) rebuilt = true;
        if (missing > 0) {
            ImGui::SameLine();
            ImGui::TextColored(kOrange, i18n.N("GP_MISSING_FMT", missing), missing);
        }
        ImGui::PopID();
    }
    // The rescan waits until the loop has finished, so it never runs while the bank list is being
    // iterated. If RescanAfterRebuild returns false, the rest of the panel is skipped this frame.
    if (rebuilt && !RescanAfterRebuild()) return;

    // Summary.
    if (!gameProject.scan.requestsPath.empty()) {
        ImGui::Text(i18n.T("GP_SUMMARY_FMT"), static_cast<int>(gameProject.scan.requests.size()),
                    gameProject.scan.bankedCount, gameProject.scan.pendingCount,
                    static_cast<int>(gameProject.scan.orphans.size()));
        // Counts the rows whose state is assigned, removing or changed: edits that the banks do
        // not yet contain.
        const int unbuilt = UnbuiltChangeCount();
        if (unbuilt > 0) ImGui::TextColored(kBlue, i18n.N("GP_UNBUILT_FMT", unbuilt), unbuilt);
        DrawSketchBatchButtons();
        ImGui::SameLine();
        ImGui::TextDisabled("%s", i18n.T("GP_KEYS_HINT"));
    } else if (!gameProject.scan.sheetError.empty()) {
        ImGui::TextColored(kRed, "%s", gameProject.scan.sheetError.c_str());
    } else {
        ImGui::TextColored(kOrange, "%s", i18n.T("GP_NO_REQUESTS"));
    }
    ImGui::Separator();

    // Keys are handled before the table is drawn, so a moved row and its scroll request show in
    // this same frame.
    HandleRequestKeys();

    // Table, with the side area beside it (wide) or under it (narrow).
    const bool side = gameProject.side && (!gameProject.scan.params.empty() || !gameProject.scan.orphans.empty() ||
                                           !gameProject.scan.codeOnly.empty());
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // At 900 px or wider, the side area sits to the right and the table loses 388 px of width. For
    // example, 1200 px available leaves a table 812 px wide. When narrower, the table takes 62% of
    // the height and the side area goes below it; 600 px available gives a table 372 px tall.
    const bool wide = avail.x >= 900.0f;
    ImVec2 tableSize(0.0f, 0.0f);
    if (side) tableSize = wide ? ImVec2(avail.x - 388.0f, 0.0f) : ImVec2(0.0f, avail.y * 0.62f);
    ImGui::BeginChild("gp_table", tableSize);
    DrawRequestTable();
    ImGui::EndChild();
    if (side) {
        if (wide) ImGui::SameLine();
        // A zero size fills whatever width or height the table left.
        ImGui::BeginChild("gp_side", ImVec2(0.0f, 0.0f), true);
        DrawGameProjectSide();
        ImGui::EndChild();
    }

    // The sketch popup is drawn on every frame after the table, so a sketch action from this frame
    // can open it.
    DrawSketchPopup();
}

void EditorApp::DrawSketchBatchButtons() {
    if (ImGui::SmallButton(i18n.T("GP_BTN_SKETCH_ALL"))) BatchExportSketches();
    ImGui::SameLine();
    if (ImGui::SmallButton(i18n.T("GP_BTN_ASSIGN_ALL"))) BatchAssignSketches();
    ImGui::SameLine();
    bool floatSamples = SketchFloat();
    // The checkbox edits a local copy; only a click writes the new value to the settings.
    if (ImGui::Checkbox(i18n.T("SK_FLOAT"), &floatSamples)) db.SetSetting("sketch_float", floatSamples ? "1" : "");
    ImGui::SameLine();
    if (ImGui::SmallButton(i18n.T("SK_DIR_BTN"))) {
        const std::string folder = OsPickFolder();
        if (!folder.empty()) db.SetSetting("sketch_dir", folder);
    }
    // Hovering the folder button shows the current sketch folder.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", SketchDir().c_str());
}

// Acts only when the table holds keyboard focus, no text field is taking input and there is at
// least one request.
void EditorApp::HandleRequestKeys() {
    const int n = static_cast<int>(gameProject.scan.requests.size());
    if (gameProject.keyFocus != 1 || ImGui::GetIO().WantTextInput || n == 0) return;
    const int before = gameProject.row;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true))
        gameProject.row = std::min(gameProject.row + 1, n - 1);
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true))
        gameProject.row = std::max(gameProject.row - 1, 0);
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home), false)) gameProject.row = 0;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_End), false)) gameProject.row = n - 1;
    // Pulls the row back inside the list if it shrank since the row was chosen. For example, row 7
    // with 5 requests becomes row 4.
    if (gameProject.row >= n) gameProject.row = n - 1;
    // DrawRequestTable scrolls to the row and then clears this flag.
    if (gameProject.row != before) gameProject.scrollToRow = true;

    // Space needs a highlighted row. A built request plays its bank event. An unassigned request
    // only reports that it is pending. An assigned, unbuilt request toggles playback of its
    // library asset, provided audio is available.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false) && gameProject.row >= 0) {
        const GameRequest request = gameProject.scan.requests[static_cast<size_t>(gameProject.row)];
        const GameBank* bank = nullptr;
        const GameBankEvent* event = RequestEvent(gameProject.scan, request, &bank);
        if (event != nullptr) {
            PlayBankEvent(*bank, *event);
        } else if (library.projectNames.count(request.name) == 0) {
            status = i18n.T("GP_ST_PENDING");
        } else if (audioOk) {
            // A second Space on the same request while it is still playing stops it.
            if (gameProject.auditionEventId == request.id && player.IsPlaying()) {
                player.Stop();
                gameProject.auditionEventId = 0;
            } else {
                double ms = 0.0;
                // Only an asset whose name matches the request exactly is played. The search stops
                // at the first exact match, even if Play fails.
                for (const Asset& a : db.Search(request.name, AssetFilter::Project, ms)) {
                    if (a.name != request.name) continue;
                    if (player.Play(a.path.c_str())) {
                        gameProject.auditionEventId = request.id;
                        preview.Start(a.id, false);
                    }
                    break;
                }
            }
        }
    }
    // Escape stops any playback, whatever started it, and clears the auditioned id.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        player.Stop();
        gameProject.auditionEventId = 0;
    }
}

void EditorApp::DrawRequestTable() {
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_Hideable | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("gp_requests", 5, flags)) return;
    // Freezes the header row so it stays visible while the rows scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(i18n.T("GP_COL_EVENT"), ImGuiTableColumnFlags_WidthFixed, 270.0f);
    ImGui::TableSetupColumn(i18n.T("GP_COL_STATUS"), ImGuiTableColumnFlags_WidthFixed, 400.0f);
    ImGui::TableSetupColumn(i18n.T("GP_COL_LEN"), ImGuiTableColumnFlags_WidthFixed, 90.0f);
    ImGui::TableSetupColumn(i18n.T("GP_COL_WISH"), ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableSetupColumn(i18n.T("GP_COL_DESC"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();

    // Assign and Replace need a valid selection in the library results; without one their buttons
    // are disabled.
    const bool haveSelection = library.selected >= 0 && library.selected < static_cast<int>(library.results.size());
    // Actions run after the table: they may rescan or search, which would
    // change the rows being drawn.
    enum class Action { None, Assign, Unassign, Restore, Sketch, Play };
    // Only one action is kept per frame; a later row's click would overwrite an earlier one.
    Action action = Action::None;
    size_t actionRow = 0;

    for (size_t i = 0; i < gameProject.scan.requests.size(); ++i) {
        const GameRequest& r = gameProject.scan.requests[i];
        const bool highlighted = static_cast<int>(i) == gameProject.row;
        ImGui::TableNextRow();
        ImGui::PushID(static_cast<int>(i));
        if (highlighted) {
            ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_HeaderActive];
            // The highlight is stronger while the table has keyboard focus and faint when it does
            // not.
            colour.w = gameProject.keyFocus != 0 ? 0.6f : 0.25f;
            ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(colour));
        }

        ImGui::TableSetColumnIndex(0);
        // Clicking a request name makes it the highlighted row and gives the table keyboard focus.
        if (ImGui::Selectable(ClipForDisplay(r.name).c_str(), highlighted)) {
            gameProject.row = static_cast<int>(i);
            gameProject.keyFocus = 1;
        }
        if (highlighted && gameProject.scrollToRow) {
            // Places the highlighted row about 40% down the visible area.
            ImGui::SetScrollHereY(0.4f);
            gameProject.scrollToRow = false;
        }
        if (ImGui::IsItemHovered()) DrawRequestTooltip(r);
        if (r.loop || r.is3d || r.stream)
            ImGui::TextDisabled("%s%s%s", r.loop ? "[loop]" : "", r.is3d ? "[3d]" : "", r.stream ? "[stream]" : "");

        ImGui::TableSetColumnIndex(1);
        // The request id is pushed on top of the row index, so this column's buttons are scoped by
        // both.
        ImGui::PushID(static_cast<int>(r.id));
        const bool inBank = r.bankIndex >= 0;
        // Removing applies only to built rows, and assigned only to unbuilt ones. A row is
        // therefore exactly one of pending, assigned, removing, changed or OK, matching
        // RequestStatusKey.
        const bool removing = inBank && gameProject.removed.count(r.name) != 0;
        const bool assigned = !inBank && library.projectNames.count(r.name) != 0;
        const char* statusKey = RequestStatusKey(r);
        const ImVec4 statusColour = !inBank ? (assigned ? kBlue : kOrange)
                                    : removing ? kSalmon
                                    : gameProject.changed.count(r.name) != 0 ? kBlue
                                                                   : kGreen;
        // Only built rows get a Play or Stop button, since only they have a bank event to play.
        if (!inBank) {
            ImGui::TextColored(statusColour, "%s", i18n.T(statusKey));
        } else {
            const bool playing = gameProject.auditionEventId == r.id && player.IsPlaying();
            if (ImGui::SmallButton(i18n.T(playing ? "BTN_STOP" : "BTN_PLAY"))) {
                action = Action::Play;
                actionRow = i;
            }
            ImGui::SameLine();
            ImGui::TextColored(statusColour, "%s", i18n.T(statusKey));
        }
        ImGui::SameLine();
        ImGui::BeginDisabled(!haveSelection);
        // The same button reads Replace for built rows and Assign for the rest.
        if (ImGui::SmallButton(i18n.T(inBank ? "GP_BTN_REPLACE" : "GP_BTN_ASSIGN"))) {
            action = Action::Assign;
            actionRow = i;
        }
        ImGui::EndDisabled();
        // Disabled items report no hover unless asked, so the hint about needing a selection would
        // otherwise never appear.
        if (!haveSelection && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", i18n.T("GP_NEED_SELECT"));
        // Unassign is offered on built rows not already being removed, and on assigned rows not
        // yet built.
        if (inBank ? !removing : assigned) {
            ImGui::SameLine();
            if (ImGui::SmallButton(i18n.T("GP_BTN_UNASSIGN"))) {
                action = Action::Unassign;
                actionRow = i;
            }
        }
        // Restore appears only for names that have a backup entry.
        if (gameProject.backupNames.count(r.name) != 0) {
            ImGui::SameLine();
            if (ImGui::SmallButton(i18n.T("GP_BTN_RESTORE"))) {
                action = Action::Restore;
                actionRow = i;
            }
        }
        ImGui::SameLine();
        if (DrawSketchButton()) {
            action = Action::Sketch;
            actionRow = i;
        }
        ImGui::PopID();

        ImGui::TableSetColumnIndex(2);
        // A negative lengthSec is shown as "-".
        if (r.lengthSec >= 0.0) ImGui::Text("%.2fs", r.lengthSec);
        else ImGui::TextDisabled("-");
        ImGui::TableSetColumnIndex(3);
        ImGui::TextUnformatted(ClipForDisplay(r.length).c_str());
        ImGui::TableSetColumnIndex(4);
        ImGui::TextUnformatted(ClipForDisplay(r.desc).c_str());
        // The sheet note is shown when hovering the description cell.
        if (!r.note.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ClipForDisplay(r.note).c_str());
        ImGui::PopID();
    }
    ImGui::EndTable();

    if (action == Action::None) return;
    // The request is copied before acting, because the action may rescan and replace the rows it
    // came from.
    const GameRequest request = gameProject.scan.requests[actionRow];
    switch (action) {
    case Action::Assign: AssignSelectedToRequest(request); break;
    case Action::Unassign: UnassignRequest(request); break;
    case Action::Restore: RestoreOriginal(request); break;
    case Action::Sketch: OpenRequestSketch(request); break;
    case Action::Play: {
        const GameBank* bank = nullptr;
        // The bank event is looked up again at this point. A row whose event cannot be found
        // leaves Play doing nothing.
        const GameBankEvent* event = RequestEvent(gameProject.scan, request, &bank);
        if (event != nullptr) PlayBankEvent(*bank, *event);
        break;
    }
    case Action::None: break;
    }
}

// Precedence runs as follows. Unbuilt rows are assigned or pending. Built rows are removing before
// changed, and OK otherwise. A built row that is both removing and changed therefore reads as
// removing.
const char* EditorApp::RequestStatusKey(const GameRequest& r) const {
    if (r.bankIndex < 0) return library.projectNames.count(r.name) != 0 ? "GP_ST_ASSIGNED" : "GP_ST_PENDING";
    if (gameProject.removed.count(r.name) != 0) return "GP_ST_REMOVING";
    // Replaced or restored: the bank still plays the previous sound.
    if (gameProject.changed.count(r.name) != 0) return "GP_ST_CHANGED";
    return "GP_ST_OK";
}

// Compares the status keys as strings. Every row that is neither pending nor OK counts as an
// unbuilt change.
int EditorApp::UnbuiltChangeCount() const {
    int unbuilt = 0;
    for (const GameRequest& r : gameProject.scan.requests) {
        const std::string key = RequestStatusKey(r);
        if (key == "GP_ST_ASSIGNED" || key == "GP_ST_REMOVING" || key == "GP_ST_CHANGED") ++unbuilt;
    }
    return unbuilt;
}

bool EditorApp::DrawSketchButton() { return ImGui::SmallButton(i18n.T("GP_BTN_SKETCH")); }

void EditorApp::OpenRequestSketch(const GameRequest& request) { OpenSketchPopup(request); }

// Lists orphan bank events with play buttons, then code-only names with their source locations,
// then game parameters. Any play click is held until all lists are drawn.
void EditorApp::DrawGameProjectSide() {
    // First bank event of each identifier, for the orphans' play buttons.
    std::unordered_map<uint32_t, std::pair<const GameBank*, const GameBankEvent*>> firstEvent;
    for (const GameBank& bank : gameProject.scan.banks)
        for (const GameBankEvent& e : bank.events) firstEvent.emplace(e.id, std::make_pair(&bank, &e));

    const GameBank* playBank = nullptr;
    const GameBankEvent* playEvent = nullptr;
    if (!gameProject.scan.orphans.empty() &&
        ImGui::CollapsingHeader(i18n.T("GP_ORPHANS"), ImGuiTreeNodeFlags_DefaultOpen)) {
        for (size_t i = 0; i < gameProject.scan.orphans.size(); ++i) {
            const GameBankEvent& orphan = gameProject.scan.orphans[i];
            ImGui::PushID(static_cast<int>(i));
            ImGui::Bullet();
            // A nameless orphan is shown by its id in eight-digit hex.
            if (orphan.name.empty()) ImGui::Text("0x%08x", orphan.id);
            else ImGui::Text("%s", ClipForDisplay(orphan.name).c_str());
            // A play button appears only when some bank holds an event with the orphan's id.
            const auto found = firstEvent.find(orphan.id);
            if (found != firstEvent.end()) {
                ImGui::SameLine();
                // Pushes the event id inside the index scope, like the request table's buttons.
                ImGui::PushID(static_cast<int>(orphan.id));
                const bool playing = gameProject.auditionEventId == orphan.id && player.IsPlaying();
                if (ImGui::SmallButton(i18n.T(playing ? "BTN_STOP" : "BTN_PLAY"))) {
                    // Records the event to play instead of playing it here; playback starts once,
                    // after the lists are drawn.
                    playBank = found->second.first;
                    playEvent = found->second.second;
                }
                ImGui::PopID();
            }
            ImGui::PopID();
        }
    }
    if (!gameProject.scan.codeOnly.empty()) {
        char header[160];
        std::snprintf(header, sizeof header, i18n.T("GP_CODEONLY_FMT"),
                      static_cast<int>(gameProject.scan.codeOnly.size()));
        // A fixed ID keeps the header's open state while its count changes.
        if (ImGui::CollapsingHeader((std::string(header) + "###gp_codeonly").c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
            for (const GameCodeRef& ref : gameProject.scan.codeOnly) {
                ImGui::Bullet();
                // Each code-only name is followed by its file and line in the form name
                // (file:line).
                ImGui::Text("%s  (%s:%d)", ClipForDisplay(ref.name).c_str(), ClipForDisplay(ref.file).c_str(),
                            ref.line);
            }
        }
    }
    // Unlike the other two headers, the parameters header starts closed.
    if (!gameProject.scan.params.empty() && ImGui::CollapsingHeader(i18n.T("GP_PARAMS"))) {
        for (const GameParam& p : gameProject.scan.params) {
            ImGui::Bullet();
            ImGui::Text("%s - %s", ClipForDisplay(p.name).c_str(), ClipForDisplay(p.desc).c_str());
        }
    }
    // Plays the orphan event clicked this frame, if any.
    if (playEvent != nullptr) PlayBankEvent(*playBank, *playEvent);
}

} // namespace sqed
