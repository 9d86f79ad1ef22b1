// Hot loops built twice, for AVX2 and for baseline x86-64, the processor choosing at load time.
// The AVX2 target has no FMA, so its version runs the same operations in the same order, without
// fused multiply-adds: both give the same numbers bit for bit. clang builds (the fuzzing ones)
// and other processors get one version.
#pragma once

#if defined(__clang__) || !defined(__x86_64__)
#define ROOTLITE_AVX2_CLONES
#else
#define ROOTLITE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
