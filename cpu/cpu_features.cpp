/*
 * Reports which vector instruction sets the kernels may use: x86 answers come from the compiler's
 * CPU builtins at run time, NEON is fixed at compile time, and WidestKernelSet tries the widest
 * first.
 */
#include "cpu/cpu_features.h"

namespace Sonorquill::cpu {

bool HasAvx2() {
#if defined(SQ_CPU_X86)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool HasAvx512() {
#if defined(SQ_CPU_X86)
  __builtin_cpu_init();
  // Requires AVX2 and FMA too, so avx512 kernels may use both.
  return HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

bool HasNeon() {
#if defined(SQ_CPU_NEON)
  return true;
#else
  return false;
#endif
}

const char* WidestKernelSet() {
  if (HasAvx512()) return "avx512";
  if (HasAvx2()) return "avx2";
  if (HasNeon()) return "neon";
  return "scalar";
}

}  // namespace Sonorquill::cpu
