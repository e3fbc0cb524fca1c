// Fast conversions between doubles and text that give exactly what the C
// library's printf("%lf") and scanf("%lf") give, for the array text tools.
#pragma once

#include <cstddef>
#include <vector>

// Longest text PrintFixed6 writes: sign, 309 integer digits, point, 6 decimals.
inline constexpr size_t kFixed6TextMax = 320;

// Writes `value` as printf("%lf") does (correctly rounded to 6 decimals;
// "inf", "-inf", "nan", "-nan") at `out`, without a terminating NUL, and
// returns the end of the text. `out` has room for kFixed6TextMax bytes.
char* PrintFixed6(double value, char* out);

// True if `format` is safe to give printf one double: exactly one
// conversion f F e E g G a A (flags, width, precision and an 'l' allowed)
// and any number of "%%"; widths and precisions fit an int.
bool IsDoubleFormat(const char* format);

// Reads numbers from a file descriptor the way scanf("%d") and scanf("%lf")
// read them from a stream: same values, same characters consumed, so a run
// of conversions sees the same items. Plain decimal numbers are converted
// directly; everything else (hex floats, inf, nan, items glued together such
// as "1.5.3") is handed to the C library's own scanner. The descriptor is
// read in blocks of 64 KiB (more while one long item needs it), so text
// beyond the item being converted may be consumed from it. An item ends at whitespace or at
// any byte that cannot stand in a number (a NUL ends it as it ends scanf's
// conversion); an item longer than 1 MiB is taken as no number, so memory
// stays bounded whatever the input.
class TextScanner {
  public:
    explicit TextScanner(int fd) : fd_(fd), buffer_(1 << 16) {}

    // As scanf("%d"): false at the end of the input, if no number is there,
    // or if the number does not fit an int (scanf would wrap it).
    bool ScanInt(int* value);
    // As scanf("%lf"): false at the end of the input or if no number is there.
    bool ScanDouble(double* value);

  private:
    bool SkipSpace();
    size_t View(size_t cap, bool* whole);
    bool ReadMore();
    template <typename T> bool Scan(T* value);

    int fd_;
    std::vector<char> buffer_; // unread bytes are buffer_[begin_ .. end_)
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};
