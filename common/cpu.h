// Vector paths for x86-64, chosen at run time: whether this build holds
// them, and what the processor running it offers. Code built for a target
// (attribute target("avx2") and the like) runs only where these say so;
// every such path has a portable twin that gives the same results.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SUITE_X86_VECTORS 1
#else
#define SUITE_X86_VECTORS 0
#endif

// Each may run before the static constructors (it asks for the processor's
// description first).
#if SUITE_X86_VECTORS
inline bool CpuHasAvx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
inline bool CpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
inline bool CpuHasAvx2Fma() {
    return CpuHasAvx2() && __builtin_cpu_supports("fma");
}
inline bool CpuHasAvx512f() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
inline bool CpuHasAvx512fDq() {
    return CpuHasAvx512f() && __builtin_cpu_supports("avx512dq");
}
#else
inline bool CpuHasAvx() {
    return false;
}
inline bool CpuHasAvx2() {
    return false;
}
inline bool CpuHasAvx2Fma() {
    return false;
}
inline bool CpuHasAvx512f() {
    return false;
}
inline bool CpuHasAvx512fDq() {
    return false;
}
#endif
