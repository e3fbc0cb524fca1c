// The logarithm of a positive normal double x = 2^k m, with m scaled into
// [sqrt(1/2), sqrt(2)), is k ln 2 + ln(1 + f), f = m - 1. With s = f / (2 + f),
// ln(1 + f) = ln((1 + s) / (1 - s)) = 2s + 2s^3/3 + 2s^5/5 + ..., and with
// |s| < 0.1716 the tail after 2s is s R, R = Lg1 s^2 + ... + Lg7 s^14 a
// polynomial in s^2 whose coefficients are the minimax fit of that tail
// (error below 2^-58.45). The sum is arranged so that the large terms are
// added last and exactly: k ln 2 splits into k ln2_hi (exact, ln2_hi having
// 20 trailing zero bits) and k ln2_lo, and 2s + s R into
// f - (f^2/2 - s (f^2/2 + R)) (as 2s = f - s f), which keeps the error of the
// result under 1 ulp.
//
// The vector paths run that formula on every lane with GCC vector types, one
// kernel for both widths; lanes holding anything but a positive normal
// finite value are redone with std::log afterwards, so special values behave
// exactly as the portable path.
#include "attenuation/vector_log.h"

#include "common/cpu.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vector_log {

void Portable(const double* in, double* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = std::log(in[i]);
}

void Log(const double* in, double* out, size_t count) {
    if (Avx512Available())
        Avx512(in, out, count);
    else if (Avx2Available())
        Avx2(in, out, count);
    else
        Portable(in, out, count);
}

} // namespace vector_log

#if SUITE_X86_VECTORS

namespace {

typedef double Doubles4 __attribute__((vector_size(32)));
typedef unsigned long long Bits4 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));
typedef unsigned long long Bits8 __attribute__((vector_size(64)));

template <class Doubles> struct BitsOf;
template <> struct BitsOf<Doubles4> { using type = Bits4; };
template <> struct BitsOf<Doubles8> { using type = Bits8; };

constexpr double kLn2Hi = 0x1.62e42feep-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kLg1 = 0x1.5555555555593p-1;
constexpr double kLg2 = 0x1.999999997fa04p-2;
constexpr double kLg3 = 0x1.2492494229359p-2;
constexpr double kLg4 = 0x1.c71c51d8e78afp-3;
constexpr double kLg5 = 0x1.7466496cb03dep-3;
constexpr double kLg6 = 0x1.39a09d078c69fp-3;
constexpr double kLg7 = 0x1.2f112df3e5244p-3;

constexpr unsigned long long kMantissa = 0x000fffffffffffffull;
constexpr unsigned long long kExponentOne = 0x3ff0000000000000ull;
constexpr unsigned long long kSmallestNormal = 0x0010000000000000ull;
constexpr unsigned long long kInfinity = 0x7ff0000000000000ull;
// Added to the mantissa bits, carries into bit 52 exactly when the mantissa
// is at least sqrt(2)'s (to the 20 leading bits, as the fit allows).
constexpr unsigned long long kSqrt2Carry = 0x00095f6400000000ull;
// 2^52 as a double; its low mantissa bits hold a small integer exactly.
constexpr unsigned long long kTwo52 = 0x4330000000000000ull;

// The logarithm of every lane of `x` into `*y` by the formula above; lanes
// that are not positive normal finite values give meaningless results and
// set all bits of their lane in `*outside`. (Vectors pass by address: this
// function is built for no particular instruction set and only ever inlined
// into the paths that are.)
template <class Doubles>
__attribute__((always_inline)) inline void LogLanes(const Doubles& x, Doubles* y,
                                                    typename BitsOf<Doubles>::type* outside) {
    using Bits = typename BitsOf<Doubles>::type;
    const Bits bits = (Bits)x;
    *outside |= (Bits)((bits - kSmallestNormal) >= (kInfinity - kSmallestNormal));

    // m in [sqrt(1/2), sqrt(2)) and its binary exponent e + 1023, exactly.
    const Bits mantissa = bits & kMantissa;
    const Bits carry = (mantissa + kSqrt2Carry) & (kMantissa + 1);
    const Doubles m = (Doubles)(mantissa | (carry ^ kExponentOne));
    const Bits biased = (bits >> 52) + (carry >> 52);
    const Doubles k = (Doubles)(biased | kTwo52) - (0x1p52 + 1023);

    const Doubles f = m - 1.0;
    const Doubles s = f / (2.0 + f);
    const Doubles z = s * s;
    const Doubles w = z * z;
    const Doubles even = w * (kLg2 + w * (kLg4 + w * kLg6));
    const Doubles odd_terms = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    const Doubles R = odd_terms + even;
    const Doubles half_f2 = 0.5 * f * f;
    *y = k * kLn2Hi - ((half_f2 - (s * (half_f2 + R) + k * kLn2Lo)) - f);
}

// One vector of logarithms from in[0..count) into out (count up to a
// vector's lanes; missing lanes are taken as 1).
template <class Doubles>
__attribute__((always_inline)) inline void LogVector(const double* in, double* out, size_t count,
                                                     typename BitsOf<Doubles>::type* outside) {
    constexpr size_t kLanes = sizeof(Doubles) / sizeof(double);
    Doubles x;
    if (count == kLanes) {
        std::memcpy(&x, in, sizeof x);
    } else {
        for (size_t i = 0; i < kLanes; ++i) x[i] = i < count ? in[i] : 1.0;
    }
    Doubles y;
    LogLanes(x, &y, outside);
    if (count == kLanes) {
        std::memcpy(out, &y, sizeof y);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = y[i];
    }
}

bool IsPositiveNormalFinite(double x) {
    return x >= 0x1p-1022 && x <= 0x1.fffffffffffffp1023;
}

// Whole vectors, the last one padded; then, only if some lane was flagged,
// std::log for every value outside the formula's range.
template <class Doubles>
__attribute__((always_inline)) inline void LogAll(const double* in, double* out, size_t count) {
    constexpr size_t kLanes = sizeof(Doubles) / sizeof(double);
    typename BitsOf<Doubles>::type outside = {};
    size_t at = 0;
    for (; at + kLanes <= count; at += kLanes)
        LogVector<Doubles>(in + at, out + at, kLanes, &outside);
    if (at < count) LogVector<Doubles>(in + at, out + at, count - at, &outside);
    unsigned long long any = 0;
    for (size_t i = 0; i < kLanes; ++i) any |= outside[i];
    if (!any) return;
    for (size_t i = 0; i < count; ++i)
        if (!IsPositiveNormalFinite(in[i])) out[i] = std::log(in[i]);
}

} // namespace

namespace vector_log {

bool Avx2Available() {
    return CpuHasAvx2Fma();
}

bool Avx512Available() {
    return CpuHasAvx512f();
}

__attribute__((target("avx2,fma"))) void Avx2(const double* in, double* out, size_t count) {
    LogAll<Doubles4>(in, out, count);
}

__attribute__((target("avx512f"))) void Avx512(const double* in, double* out, size_t count) {
    LogAll<Doubles8>(in, out, count);
}

} // namespace vector_log

#else

namespace vector_log {

bool Avx2Available() {
    return false;
}
bool Avx512Available() {
    return false;
}
void Avx2(const double* in, double* out, size_t count) {
    Portable(in, out, count);
}
void Avx512(const double* in, double* out, size_t count) {
    Portable(in, out, count);
}

} // namespace vector_log

#endif
