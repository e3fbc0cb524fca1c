// Conversion of numeric command-line arguments, as atoi and atof do: text
// that is not a number reads as 0 and trailing characters are ignored.
#pragma once

// Like atoi, but a value outside the range of int saturates to INT_MIN or
// INT_MAX instead of being undefined.
int ArgInt(const char* text);

// Like atof.
double ArgReal(const char* text);
