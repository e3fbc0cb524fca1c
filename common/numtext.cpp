#include "common/numtext.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Whitespace as scanf skips it in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Converts text[0 .. n) if it is exactly a plain decimal number,
// [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit, in
// range. from_chars rounds correctly, as strtod (and so scanf) does.
bool ParsePlain(const char* text, size_t n, double* value) {
    size_t i = 0, digits = 0;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    for (; i < n && IsDigit(text[i]); ++i) ++digits;
    if (i < n && text[i] == '.')
        for (++i; i < n && IsDigit(text[i]); ++i) ++digits;
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t exponent_digits = 0;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        for (; i < n && IsDigit(text[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    if (i != n) return false;
    const char* first = text[0] == '+' ? text + 1 : text;  // from_chars takes no '+'
    auto [end, error] = std::from_chars(first, text + n, *value);
    return error == std::errc() && end == text + n;
}

}  // namespace

char* PrintFixed6(double value, char* out) {
    return std::to_chars(out, out + kFixed6TextMax, value, std::chars_format::fixed, 6).ptr;
}

// The item is converted from a view of at most `cap` bytes. The library's
// verdict on a view is final once the view holds the whole item (it reaches
// whitespace or the end of the input) or the conversion stopped inside the
// view: the byte that stopped it is the same byte in the stream. Otherwise
// the view doubles, so a long item costs time in proportion to its length.
template <typename T> bool TextScanner::Scan(T* value) {
    if (!SkipSpace()) return false;
    constexpr size_t kFirstView = 64;
    for (size_t cap = kFirstView;; cap *= 2) {
        bool whole;
        size_t span = View(cap, &whole);
        char* text = buffer_.data() + begin_;
        if constexpr (std::is_same_v<T, double>) {
            if (cap == kFirstView && whole && ParsePlain(text, span, value)) {
                begin_ += span;
                return true;
            }
        }
        char saved = text[span];  // a byte of the input, or the spare byte after it
        text[span] = '\0';
        int used = -1;
        int got;
        if constexpr (std::is_same_v<T, double>)
            got = std::sscanf(text, "%lf%n", value, &used);
        else
            got = std::sscanf(text, "%d%n", value, &used);
        text[span] = saved;
        if (got == 1 && used >= 0 && (static_cast<size_t>(used) < span || whole)) {
            begin_ += used;
            return true;
        }
        if (whole) return false;
    }
}

bool TextScanner::ScanInt(int* value) { return Scan(value); }

bool TextScanner::ScanDouble(double* value) { return Scan(value); }

bool TextScanner::SkipSpace() {
    for (;;) {
        while (begin_ < end_ && IsSpace(buffer_[begin_])) ++begin_;
        if (begin_ < end_) return true;
        if (!ReadMore()) return false;
    }
}

// Length of the item starting at begin_: the bytes up to the next whitespace,
// at most `cap`. *whole tells whether the item ends inside the view.
size_t TextScanner::View(size_t cap, bool* whole) {
    size_t scanned = 0;
    for (;;) {
        size_t available = end_ - begin_;
        size_t limit = available < cap ? available : cap;
        const char* text = buffer_.data() + begin_;
        for (; scanned < limit; ++scanned) {
            if (IsSpace(text[scanned])) {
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
