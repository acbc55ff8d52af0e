#pragma once
// The one check of what the processor can do. Hand-written AVX2 kernels are compiled where
// ORVO_X86_AVX2_KERNELS is defined (x86-64 with GCC or Clang, each function marked with
// __attribute__((target("avx2,fma")))) and called only when the check says the processor has
// them, so every build runs on any x86-64.

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORVO_X86_AVX2_KERNELS 1
#endif

// Loops the compiler vectorises by itself get an AVX2/FMA clone picked at load time where the
// processor has it. The clone is chosen by feature level (x86-64-v3), not by processor model:
// "arch=haswell" is resolved by model name and never matches other vendors' AVX2 processors.
// (Not under the thread sanitizer: its runtime is not ready when load-time resolvers run.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ORVO_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ORVO_HOT
#endif

namespace platform::foundation::cpu {

// AVX2 together with FMA (every processor with one has had the other since 2013, but the
// kernels use both, so both are asked).
inline bool hasAvx2Fma() {
#ifdef ORVO_X86_AVX2_KERNELS
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
#else
    return false;
#endif
}

}  // namespace platform::foundation::cpu
