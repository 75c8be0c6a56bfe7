// libebur128 as the reference meter beside our own measurements, loaded at
// run time so that only the benchmarks using it need the library.
#pragma once

#include <dlfcn.h>
#include <ebur128.h>

#include <cstddef>

namespace sqbench {

struct Ebur128Api {
  ebur128_state* (*init)(unsigned, unsigned long, int) = nullptr;
  int (*addFloat)(ebur128_state*, const float*, size_t) = nullptr;
  int (*global)(ebur128_state*, double*) = nullptr;
  void (*destroy)(ebur128_state**) = nullptr;
  bool Load() {
    void* lib = dlopen("libebur128.so.1", RTLD_NOW);
    if (!lib) return false;
    init = reinterpret_cast<decltype(init)>(dlsym(lib, "ebur128_init"));
    addFloat = reinterpret_cast<decltype(addFloat)>(dlsym(lib, "ebur128_add_frames_float"));
    global = reinterpret_cast<decltype(global)>(dlsym(lib, "ebur128_loudness_global"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "ebur128_destroy"));
    return init && addFloat && global && destroy;
  }
};

// The library, loaded once; null when it is not installed.
inline const Ebur128Api* Ebur128() {
  static Ebur128Api api;
  static const bool loaded = api.Load();
  return loaded ? &api : nullptr;
}

// Integrated loudness of interleaved float frames, as the reference meter
// gives it.
inline double Ebur128Integrated(const Ebur128Api& api, const float* samples, size_t frames, unsigned channels,
                                unsigned long rate) {
  double v = 0.0;
  ebur128_state* st = api.init(channels, rate, EBUR128_MODE_I);
  api.addFloat(st, samples, frames);
  api.global(st, &v);
  api.destroy(&st);
  return v;
}

}  // namespace sqbench
