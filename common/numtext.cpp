#include "common/numtext.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Whitespace as scanf skips it in the C locale.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes that can stand in a number scanf reads: digits, signs, the point,
// and the letters and brackets of exponents, hex floats, "inf", "nan" and
// "nan(...)". Any other byte (a NUL, say) ends the item as it ends scanf's
// conversion.
bool IsItemByte(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.' || c == '(' || c == ')' || c == '_';
}

// Items longer than this are no number this scanner reads: the memory it
// holds stays bounded whatever the input.
constexpr size_t kLongestItem = size_t{1} << 20;

// Powers of ten that doubles hold exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Converts a plain decimal number at the start of text[0 .. available):
// [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit,
// followed by whitespace, or by the end of the input when `at_end`. Returns
// its length, or 0 for anything else (left to the library). A mantissa of
// at most 2^53 with a power of ten of at most 22 converts with one exact
// IEEE operation; the rest through from_chars. Both round correctly, as
// strtod (and so scanf) does.
size_t ParsePlain(const char* text, size_t available, bool at_end, double* value) {
    const char* p = text;
    const char* const end = text + available;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    uint64_t mantissa = 0; // the digits, while at most 19 significant ones
    int significant = 0;
    int64_t power = 0; // value = mantissa * 10^power
    bool exact = true, any_digit = false;
    for (bool fraction = false;; fraction = true) {
        for (; p < end && IsDigit(*p); ++p) {
            any_digit = true;
            if (significant == 19) {
                exact = false;
                continue;
            }
            mantissa = mantissa * 10 + (*p - '0');
            if (mantissa) ++significant;
            if (fraction) --power;
        }
        if (fraction || p == end || *p != '.') break;
        ++p;
    }
    if (!any_digit) return 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative_exponent = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* exponent_digits = p;
        int64_t exponent = 0;
        for (; p < end && IsDigit(*p); ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        if (p == exponent_digits) return 0;
        power += negative_exponent ? -exponent : exponent;
    }
    if (p < end ? !IsSpace(*p) : !at_end) return 0;

    if (exact && mantissa <= (uint64_t{1} << 53) && power >= -22 && power <= 22) {
        double magnitude = static_cast<double>(mantissa);
        magnitude = power < 0 ? magnitude / kExactPowers[-power] : magnitude * kExactPowers[power];
        *value = negative ? -magnitude : magnitude;
        return p - text;
    }
    const char* first = *text == '+' ? text + 1 : text; // from_chars takes no '+'
    auto [stop, error] = std::from_chars(first, p, *value);
    return error == std::errc() && stop == p ? p - text : 0;
}

} // namespace

// Values from 2^-60 up to 2^43 are m * 2^-shift with a 53-bit m and shift
// in 10 .. 112, so value * 10^6 = m * 10^6 / 2^shift is rounded exactly in
// 128-bit integers, halves to even as printf does. Other values go through
// to_chars, which is exact too but slower.
// Where the compiler has no 128-bit integers (32-bit targets), every value
// goes through to_chars.
char* PrintFixed6(double value, char* out) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    [[maybe_unused]] const int biased_exponent = static_cast<int>(bits >> 52 & 0x7ff);
#if defined(__SIZEOF_INT128__)
    if (biased_exponent < 1023 - 60 || biased_exponent >= 1023 + 43)
#endif
        return std::to_chars(out, out + kFixed6TextMax, value, std::chars_format::fixed, 6).ptr;
#if defined(__SIZEOF_INT128__)
    using u128 = unsigned __int128;
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52;
    const int shift = 1075 - biased_exponent;
    const u128 scaled = u128{mantissa} * 1000000;
    uint64_t units = static_cast<uint64_t>(scaled >> shift);
    const u128 rest = scaled & ((u128{1} << shift) - 1), half = u128{1} << (shift - 1);
    if (rest > half || (rest == half && (units & 1))) ++units;
    if (bits >> 63) *out++ = '-';
    out = std::to_chars(out, out + 20, units / 1000000).ptr;
    *out++ = '.';
    uint64_t decimals = units % 1000000;
    for (int i = 5; i >= 0; --i, decimals /= 10) out[i] = static_cast<char>('0' + decimals % 10);
    return out + 6;
#endif
}

// The item is converted from a view of at most `cap` bytes. The library's
// verdict on a view is final once the view holds the whole item (it reaches
// whitespace or the end of the input) or the conversion stopped inside the
// view: the byte that stopped it is the same byte in the stream. Otherwise
// the view doubles, so a long item costs time in proportion to its length.
template <typename T> bool TextScanner::Scan(T* value) {
    if (!SkipSpace()) return false;
    if constexpr (std::is_same_v<T, double>) {
        size_t length = ParsePlain(buffer_.data() + begin_, end_ - begin_, eof_, value);
        if (length) {
            begin_ += length;
            return true;
        }
    }
    for (size_t cap = 64; cap <= kLongestItem; cap *= 2) {
        bool whole;
        size_t span = View(cap, &whole);
        char* text = buffer_.data() + begin_;
        char saved = text[span]; // a byte of the input, or the spare byte after it
        text[span] = '\0';
        int used = -1;
        int got;
        if constexpr (std::is_same_v<T, double>)
            got = std::sscanf(text, "%lf%n", value, &used);
        else
            got = std::sscanf(text, "%lld%n", value, &used);
        text[span] = saved;
        if (got == 1 && used >= 0 && (static_cast<size_t>(used) < span || whole)) {
            begin_ += used;
            return true;
        }
        if (whole) return false;
    }
    return false;
}

bool TextScanner::ScanInt(int* value) {
    long long wide;
    if (!Scan(&wide) || wide < INT_MIN || wide > INT_MAX) return false;
    *value = static_cast<int>(wide);
    return true;
}

bool TextScanner::ScanDouble(double* value) {
    return Scan(value);
}

bool TextScanner::SkipSpace() {
    for (;;) {
        while (begin_ < end_ && IsSpace(buffer_[begin_])) ++begin_;
        if (begin_ < end_) return true;
        if (!ReadMore()) return false;
    }
}

// Length of the item starting at begin_: the bytes up to the next whitespace
// or other byte that cannot stand in a number, at most `cap`. *whole tells
// whether the item ends inside the view.
size_t TextScanner::View(size_t cap, bool* whole) {
    size_t scanned = 0;
    for (;;) {
        size_t available = end_ - begin_;
        size_t limit = available < cap ? available : cap;
        const char* text = buffer_.data() + begin_;
        for (; scanned < limit; ++scanned) {
            if (!IsItemByte(text[scanned])) {
                *whole = true;
                return scanned;
            }
        }
        if (available >= cap) {
            *whole = false;
            return cap;
        }
        if (!ReadMore()) {
            *whole = true;
            return end_ - begin_;
        }
    }
}

// Appends at least one byte to the unread ones; false at the end of the
// input. A read that fails counts as the end. One byte after the unread ones
// is always kept free for the NUL that ends a view.
bool TextScanner::ReadMore() {
    if (eof_) return false;
    constexpr size_t kMinRead = 4096;
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (buffer_.size() - end_ <= kMinRead) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (buffer_.size() - end_ <= kMinRead) buffer_.resize(buffer_.size() * 2);
    }
    for (;;) {
        ssize_t n = read(fd_, buffer_.data() + end_, buffer_.size() - end_ - 1);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

namespace {

// Reads a decimal field width or precision; false if it does not fit an int.
bool SkipNumber(const char*& p) {
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 2147483647) return false;
    }
    return true;
}

} // namespace

bool IsDoubleFormat(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        if (*++p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        if (!SkipNumber(p)) return false;
        if (*p == '.' && !SkipNumber(++p)) return false;
        if (*p == 'l') ++p;
        if (!*p || !std::strchr("fFeEgGaA", *p)) return false;
        ++conversions;
    }
    return conversions == 1;
}
