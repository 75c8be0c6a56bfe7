// Which vector instructions the kernels of the engine and the codec may use.
// One module for both, so they agree on what a CPU has:
//   x86-64  the scalar kernels always; SSE (part of x86-64), AVX2 + FMA and
//           AVX-512 (F, DQ, VL) kernels chosen at run time with these checks;
//   arm64   NEON is part of the architecture: its kernels are chosen when the
//           code is compiled (SQ_CPU_NEON), no run-time check;
//   others  the scalar kernels.
// Kernels for an instruction set are compiled only where it exists
// (SQ_CPU_X86 / SQ_CPU_NEON); every caller keeps a scalar path beside them.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define SQ_CPU_X86 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define SQ_CPU_NEON 1
#endif

namespace Sonorquill::cpu {

// Any thread; the answers never change while the process runs.
bool HasAvx2();    // AVX2 and FMA
bool HasAvx512();  // AVX-512 F, DQ and VL (and AVX2)
bool HasNeon();

// "avx512", "avx2", "neon" or "scalar": the widest set the kernels use here.
const char* WidestKernelSet();

}  // namespace Sonorquill::cpu
