#pragma once
// Loops of the decoder's stages that the compiler vectorises get an AVX2 clone, picked at load
// time by the processor's features (the platform's ORVO_HOT asks for the Haswell model by
// name, which other processors with AVX2 do not match). No FMA in the clone, so results stay
// those of the plain build. Not under the thread sanitizer (its runtime is not ready when
// load-time resolvers run).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RAW_VECTOR_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define RAW_VECTOR_LOOP
#endif
