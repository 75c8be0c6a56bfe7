// Drives EditorApp::Frame in an ImGui context with a built font atlas and no
// renderer: finds items by their ID (hover probing, as a user's pointer
// would), clicks, drags, types and presses keys through ImGui's IO.
#pragma once

#include "editor/editor_app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

namespace sqtest {

class GuiDriver {
public:
    explicit GuiDriver(sqed::EditorApp& app, ImVec2 display = ImVec2(1600, 1000)) : app_(app) {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Plain (not anti-aliased) lines: four vertices each, easy to read back.
        ImGui::GetStyle().AntiAliasedLines = false;
        ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    }
    ~GuiDriver() { ImGui::DestroyContext(ctx_); }
    GuiDriver(const GuiDriver&) = delete;
    GuiDriver& operator=(const GuiDriver&) = delete;

    // One frame; `body` replaces EditorApp::Frame when given.
    void Frame(const std::function<void()>& body = nullptr) {
        ImGui::NewFrame();
        if (body) body();
        else app_.Frame();
        ImGui::Render();
        ImGuiIO& io = ImGui::GetIO();
        io.MouseWheel = 0.0f;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame(body_);
    }
    // Every later frame draws this instead of EditorApp::Frame.
    void SetBody(std::function<void()> body) { body_ = std::move(body); }

    // The window whose name contains `part` ("/chainpanel_" for a child).
    ImGuiWindow* Window(const char* part) const {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strstr(w->Name, part) && w->WasActive) return w;
        return nullptr;
    }
    // ID of `label` inside the window under the given PushID(int) scopes.
    static ImGuiID Id(ImGuiWindow* w, std::initializer_list<int> scopes, const char* label) {
        ImGuiID seed = w->ID;
        for (int s : scopes) seed = ImHashData(&s, sizeof s, seed);
        return ImHashStr(label, 0, seed);
    }
    // Where the GUI laid the item out in the last frame: with the keyboard
    // focus on it, a frame records its rectangle. The focus is put back.
    static bool ItemRect(ImGuiWindow* w, ImGuiID id, const std::function<void()>& frame, ImRect& out) {
        ImGuiContext& g = *GImGui;
        ImGuiWindow* savedWindow = g.NavWindow;
        const ImGuiID savedId = g.NavId;
        ImGui::SetFocusID(id, w);
        w->NavRectRel[0] = ImRect();
        frame();
        const bool found = g.NavId == id && g.NavWindow == w && w->NavRectRel[0].GetWidth() > 0;
        const ImRect rel = w->NavRectRel[0];
        out = ImRect(ImVec2(rel.Min.x + w->Pos.x, rel.Min.y + w->Pos.y), ImVec2(rel.Max.x + w->Pos.x, rel.Max.y + w->Pos.y));
        g.NavId = savedId;
        g.NavWindow = savedWindow;
        return found;
    }
    // A point on the item that the pointer hovers (an enabled item).
    bool Locate(ImGuiWindow* w, ImGuiID id, ImVec2& at) {
        if (!w) return false;
        // Windows that fit their contents take a frame to grow.
        Frame(body_);
        Frame(body_);
        ImRect item;
        if (ItemRect(w, id, [this] { Frame(body_); }, item)) {
            ImGui::GetIO().MousePos = item.GetCenter();
            Frame(body_);
            if (GImGui->HoveredId == id && !GImGui->HoveredIdDisabled) {
                at = item.GetCenter();
                return true;
            }
        }
        const ImRect r = w->InnerRect;
        // Steps below the smallest item (a small button is 13 pixels high).
        for (float y = r.Min.y + 2; y < r.Max.y; y += 6.0f) {
            for (float x = r.Min.x + 2; x < r.Max.x; x += 11.0f) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                Frame(body_);
                if (GImGui->HoveredId == id && !GImGui->HoveredIdDisabled) {
                    at = ImVec2(x, y);
                    return true;
                }
            }
        }
        return false;
    }
    bool Locate(const char* window, std::initializer_list<int> scopes, const char* label, ImVec2& at) {
        ImGuiWindow* w = Window(window);
        return w && Locate(w, Id(w, scopes, label), at);
    }

    void MoveTo(ImVec2 p) {
        ImGui::GetIO().MousePos = p;
        Frame(body_);
    }
    void Click(ImVec2 p, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        MoveTo(p);
        io.MouseDown[0] = true;
        Frame(body_);
        io.MouseDown[0] = false;
        Frame(body_);
        io.KeyShift = false;
    }
    // Finds and clicks; false when the item is not there.
    bool ClickItem(const char* window, std::initializer_list<int> scopes, const char* label) {
        ImVec2 at;
        if (!Locate(window, scopes, label, at)) return false;
        Click(at);
        return true;
    }
    // Press at `from`, move to `to` in `steps` frames, release.
    void Drag(ImVec2 from, ImVec2 to, int steps, bool shift = false,
              const std::function<void()>& whileHeld = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        MoveTo(from);
        io.MouseDown[0] = true;
        Frame(body_);
        for (int i = 1; i <= steps; ++i) {
            io.MousePos = ImVec2(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
            Frame(body_);
            if (whileHeld) whileHeld();
        }
        io.MouseDown[0] = false;
        Frame(body_);
        io.KeyShift = false;
    }
    void Wheel(ImVec2 p, float amount) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        io.MouseWheel = amount;
        Frame(body_);
    }
    void Key(int key, bool shift = false, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        Frame(body_);
        io.KeysDown[key] = false;
        Frame(body_);
        io.KeyShift = false;
        io.KeyCtrl = false;
    }
    void Type(const char* text) {
        for (const char* c = text; *c; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            Frame(body_);
        }
    }

private:
    sqed::EditorApp& app_;
    ImGuiContext* ctx_;
    std::function<void()> body_;
};

} // namespace sqtest
