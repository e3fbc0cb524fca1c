/*
 * Converts command-line text to int or double; ArgInt clamps values outside int to INT_MIN or
 * INT_MAX.
 */
#include "common/args.h"

#include <climits>
#include <cstdlib>

int ArgInt(const char* text) {
    long long value = std::strtoll(text, nullptr, 10); // saturates at LLONG_MIN/MAX
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double ArgReal(const char* text) {
    return std::strtod(text, nullptr);
}
