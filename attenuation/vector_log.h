// Natural logarithms of many doubles at once: the portable path (std::log
// value by value) and vector paths for x86-64 with AVX2 and FMA or with
// AVX-512, each within 1 ulp of the correctly rounded logarithm. Log chooses
// the widest path the processor runs; the tests reach each path through this
// header so that all of them are checked on any machine that has them.
#pragma once

#include <cstddef>

namespace vector_log {

// out[i] = ln(in[i]) for i < count; `in` and `out` do not overlap. Values
// that are not positive, normal and finite (zeros, negatives, subnormals,
// infinities, NaNs) take std::log's result on every path.
void Log(const double* in, double* out, size_t count);

void Portable(const double* in, double* out, size_t count);

// Whether this processor runs the AVX2 (with FMA) or the AVX-512 path; when
// it does not, the function of that path is the portable one.
bool Avx2Available();
bool Avx512Available();

void Avx2(const double* in, double* out, size_t count);
void Avx512(const double* in, double* out, size_t count);

} // namespace vector_log
