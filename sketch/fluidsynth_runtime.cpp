// The synthesiser library is loaded when the instrument rack first needs
// it, not linked: its own dependencies (an audio output layer with the
// window system behind it) then stay out of every program that only might
// render a sketch, and the display-free command line runs on a build server
// without them. Each function the rack calls is defined here with the
// library's own declaration and forwards to the loaded one; without the
// library they fail the way the library fails (no settings, no synth), and
// the rack falls back to the built-in synthesiser.
#include <dlfcn.h>
#include <fluidsynth.h>

#include <mutex>

namespace {

void* Library() {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        handle = ::dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!handle) handle = ::dlopen("libfluidsynth.so", RTLD_NOW | RTLD_LOCAL);
    });
    return handle;
}

template <typename Fn>
Fn Resolve(Fn, const char* name) {
    void* lib = Library();
    return lib ? reinterpret_cast<Fn>(::dlsym(lib, name)) : nullptr;
}

} // namespace

// R: return type, F: name, P: parameter list, A: arguments, D: the value
// when the library or the function is missing.
#define SQ_FLUID_FORWARD(R, F, P, A, D)                              \
    R F P {                                                          \
        static const auto fn = Resolve(static_cast<R(*) P>(nullptr), #F); \
        if (!fn) return D;                                           \
        return fn A;                                                 \
    }

extern "C" {

SQ_FLUID_FORWARD(fluid_settings_t*, new_fluid_settings, (void), (), nullptr)
SQ_FLUID_FORWARD(int, fluid_settings_setint, (fluid_settings_t* s, const char* n, int v), (s, n, v), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_settings_setnum, (fluid_settings_t* s, const char* n, double v), (s, n, v), FLUID_FAILED)
SQ_FLUID_FORWARD(fluid_synth_t*, new_fluid_synth, (fluid_settings_t* s), (s), nullptr)
SQ_FLUID_FORWARD(int, fluid_synth_sfload, (fluid_synth_t* s, const char* f, int r), (s, f, r), FLUID_FAILED)
SQ_FLUID_FORWARD(fluid_sfont_t*, fluid_synth_get_sfont_by_id, (fluid_synth_t* s, int id), (s, id), nullptr)
SQ_FLUID_FORWARD(fluid_preset_t*, fluid_sfont_iteration_next, (fluid_sfont_t* f), (f), nullptr)
SQ_FLUID_FORWARD(int, fluid_preset_get_num, (fluid_preset_t* p), (p), 0)
SQ_FLUID_FORWARD(int, fluid_preset_get_banknum, (fluid_preset_t* p), (p), 0)
SQ_FLUID_FORWARD(const char*, fluid_preset_get_name, (fluid_preset_t* p), (p), "")
SQ_FLUID_FORWARD(int, fluid_synth_program_select, (fluid_synth_t* s, int c, int f, int b, int p), (s, c, f, b, p),
                 FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_cc, (fluid_synth_t* s, int c, int n, int v), (s, c, n, v), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_noteon, (fluid_synth_t* s, int c, int k, int v), (s, c, k, v), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_noteoff, (fluid_synth_t* s, int c, int k), (s, c, k), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_pitch_bend, (fluid_synth_t* s, int c, int v), (s, c, v), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_write_float, (fluid_synth_t* s, int n, void* l, int lo, int li, void* r, int ro, int ri),
                 (s, n, l, lo, li, r, ro, ri), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_system_reset, (fluid_synth_t* s), (s), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_set_channel_type, (fluid_synth_t* s, int c, int t), (s, c, t), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_reverb_on, (fluid_synth_t* s, int g, int on), (s, g, on), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_chorus_on, (fluid_synth_t* s, int g, int on), (s, g, on), FLUID_FAILED)
SQ_FLUID_FORWARD(int, fluid_synth_get_internal_bufsize, (fluid_synth_t* s), (s), 64)
SQ_FLUID_FORWARD(fluid_log_function_t, fluid_set_log_function, (int l, fluid_log_function_t f, void* d), (l, f, d),
                 nullptr)

void fluid_sfont_iteration_start(fluid_sfont_t* f) {
    static const auto fn = Resolve(static_cast<void (*)(fluid_sfont_t*)>(nullptr), "fluid_sfont_iteration_start");
    if (fn) fn(f);
}

void delete_fluid_synth(fluid_synth_t* s) {
    static const auto fn = Resolve(static_cast<void (*)(fluid_synth_t*)>(nullptr), "delete_fluid_synth");
    if (fn) fn(s);
}

void delete_fluid_settings(fluid_settings_t* s) {
    static const auto fn = Resolve(static_cast<void (*)(fluid_settings_t*)>(nullptr), "delete_fluid_settings");
    if (fn) fn(s);
}

} // extern "C"
