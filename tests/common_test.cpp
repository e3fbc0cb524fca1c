// Unit tests of the shared helpers that have logic of their own: header
// lines and numbers, argument conversion, sample bytes, size arithmetic and
// the exact number text conversions.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/arrayfile.h"
#include "common/checked.h"
#include "common/numtext.h"
#include "common/stream.h"

namespace {

// A stream holding `bytes`, positioned at the start.
FILE* StreamOf(const std::string& bytes) {
    // The caller owns the returned stream and must close it. Rewinding is needed because the reads
    // in each test start from the first byte written.
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Reads to end of file, so a test can check exactly which bytes a reader left unconsumed.
std::string Rest(FILE* f) {
    std::string rest;
    for (int c; (c = std::getc(f)) != EOF;) rest += static_cast<char>(c);
    return rest;
}

// Each case gives `max` as the most numbers wanted. Parsing stops at the first token that is not a
// whole int. Case "3 x 1" yields only 3, and "- 5" or "+-5" yield nothing because a sign must
// touch its digits.
TEST(ParseHeaderInts, ReadsNumbersAsFormattedInputDoes) {
    struct Case {
        const char* line;
        int max;
        std::vector<int> want;
    } cases[] = {
        {"3\t2\t1\n", 3, {3, 2, 1}},
        {"3 2 1 and more\n", 3, {3, 2, 1}},
        {"  \t-5   +7\r\n", 3, {-5, 7}},
        {"3 2\n", 3, {3, 2}},
        {"3 2 1\n", 2, {3, 2}},
        {"3 x 1\n", 3, {3}},
        {"3,2\n", 2, {3}},
        {"abc\n", 3, {}},
        {"", 3, {}},
        {"- 5\n", 2, {}},
        {"+-5\n", 2, {}},
        {"007 -0\n", 2, {7, 0}},
        {"2147483647 -2147483648\n", 2, {2147483647, INT_MIN}},
        // A number beyond int makes the header unreadable, not shorter.
        {"2147483648 1\n", 2, {}},
        {"3 2 99999999999\n", 3, {}},
        {"3 2 -2147483649\n", 3, {}},
        {"1 99999999999999999999999999999999\n", 2, {}},
        // Numbers after the last one wanted are not examined.
        {"3 2 99999999999\n", 2, {3, 2}},
    };
    for (const Case& c : cases) {
        // Only the first `got` slots are compared. The -1 fill makes a slot the parser reported
        // but never wrote show up as a mismatch.
        int values[3] = {-1, -1, -1};
        int got = ParseHeaderInts(c.line, values, c.max);
        EXPECT_EQ(std::vector<int>(values, values + got), c.want) << c.line;
    }
}

// Worked example: with a 16-byte buffer the reader takes at most 15 bytes. The 5000-digit line
// then leaves 5000 - 15 = 4985 digits plus the body. In the 8-byte case only 7 digits are taken
// and one "7" remains.
TEST(ReadHeaderLine, TakesOneLineAndLeavesTheBody) {
    struct Case {
        std::string bytes;
        size_t size;
        bool ok;
        std::string line, rest;
    } cases[] = {
        {"3\t2\nBODY", 64, true, "3\t2\n", "BODY"},
        {"3 2\r\n\n\r", 64, true, "3 2\r\n", "\n\r"},
        {"3 2", 64, true, "3 2", ""},
        {"\nX", 64, true, "\n", "X"},
        {"", 64, false, "", ""},
        // Longer than the buffer: no header, and nothing read past the buffer.
        {std::string(5000, '7') + "\nBODY", 16, false, "", std::string(4985, '7') + "\nBODY"},
        {std::string(8, '7'), 8, false, "", "7"},
        // A newline right after a full buffer still ends the line.
        {"12345678\nB", 9, true, "12345678", "B"},
        {"12345678", 9, true, "12345678", ""},
        {"1234567\nB", 9, true, "1234567\n", "B"},
        // A NUL inside the line neither ends it nor shifts the body.
        {std::string("3\0 9 9\nB", 8), 8, true, std::string("3\0 9 9\n", 7), "B"},
    };
    // ReadHeaderLine reports true for a line ending in newline or at end of file. The buffer must
    // hold the line plus a terminating NUL.
    for (const Case& c : cases) {
        FILE* f = StreamOf(c.bytes);
        // Filling the buffer with 'Z' makes the check below fail unless a NUL sits right after the
        // expected line. Bytes the reader wrote beyond the line are not examined.
        std::vector<char> line(c.size, 'Z');
        EXPECT_EQ(ReadHeaderLine(f, line.data(), c.size), c.ok) << c.bytes.substr(0, 20);
        if (c.ok) {
            // Compares one byte past the line, so the terminator is checked too. In the 9-byte
            // cases, an 8-byte line is stored without its newline, while a 7-byte line keeps it.
            EXPECT_EQ(std::string(line.data(), c.line.size() + 1), c.line + '\0');
        }
        EXPECT_EQ(Rest(f), c.rest);
        std::fclose(f);
    }
    // The two functions are used together here: a header read with a CRLF ending still parses to
    // both numbers, since the parser stops at the carriage return.
    int values[2];
    FILE* f = StreamOf("3 2\r\n");
    char line[64];
    ASSERT_TRUE(ReadHeaderLine(f, line, sizeof line));
    EXPECT_EQ(ParseHeaderInts(line, values, 2), 2);
    std::fclose(f);
}

// Digits are read in base 10 with leading blanks and one sign skipped. Parsing stops at the first
// non-digit, so "0x10" gives 0 and "3abc" gives 3. Values past int clamp to INT_MAX or INT_MIN
// instead of wrapping.
TEST(ArgInt, ConvertsAsAtoiAndSaturates) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"12", 12},
        {"  -7", -7},
        {"+5", 5},
        {"3abc", 3},
        {"abc", 0},
        {"", 0},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ArgInt(c.text), c.want) << c.text;
    // ArgReal likewise converts the longest leading number and gives 0.0 when there is none.
    EXPECT_EQ(ArgReal("0.5x"), 0.5);
    EXPECT_EQ(ArgReal("abc"), 0.0);
    EXPECT_EQ(ArgReal("-2e3"), -2000.0);
}

TEST(Checked, RefusesProductsThatWrap) {
    size_t out;
    // 2^20 times 2^20 is 2^40, which must fit. (SIZE_MAX/2 + 1) * 2 equals SIZE_MAX + 1 and so
    // would wrap to 0.
    EXPECT_TRUE(CheckedMul<size_t>(1u << 20, 1u << 20, &out));
    EXPECT_EQ(out, size_t{1} << 40);
    EXPECT_FALSE(CheckedMul<size_t>(SIZE_MAX / 2 + 1, 2, &out));
    // This assumes a 64-bit size_t. (2^31 - 1)^2 * 2 is about 9.22e18, below 2^64 (about 1.84e19),
    // while a third factor of 2^31 - 1 exceeds it.
    EXPECT_TRUE(CheckedMul3(2147483647, 2147483647, 2, &out));
    EXPECT_FALSE(CheckedMul3(2147483647, 2147483647, 2147483647, &out));
    int sum;
    EXPECT_FALSE(CheckedAdd(INT_MAX, 1, &sum));
    EXPECT_TRUE(CheckedAdd(INT_MAX - 1, 1, &sum));
}

// The expected bytes are the two header lines followed by three 8-byte samples in the stored byte
// order, and then the lone trailing byte.
TEST(Samples, AreLittleEndianDoubles) {
    FILE* f = std::tmpfile();
    const double values[] = {1.0, -0.0, 0.5};
    ASSERT_TRUE(WriteXpHeader(f, 3, 2, 1));
    ASSERT_TRUE(WriteArrayHeader(f, 3, 2));
    ASSERT_TRUE(WriteDoubles(f, values, 3));
    std::fputc(0x42, f); // a trailing partial sample
    std::rewind(f);
    EXPECT_EQ(Rest(f), std::string("3\t2\t1\n3\t2\n") + std::string("\0\0\0\0\0\0\xF0\x3F", 8) +
                           std::string("\0\0\0\0\0\0\0\x80", 8) +
                           std::string("\0\0\0\0\0\0\xE0\x3F", 8) + "\x42");
    // Skips the 6-byte xp header and the 4-byte array header, landing on the first sample at
    // offset 10.
    std::fseek(f, 10, SEEK_SET);
    double back[4];
    // Four samples are asked for, but only 3 whole ones exist. The trailing single byte does not
    // count as a sample.
    EXPECT_EQ(ReadDoubles(f, back, 4), 3u);
    EXPECT_EQ(std::memcmp(back, values, sizeof values), 0);
    std::fclose(f);
}

// A pipe whose far end a child process fills with `bytes`, then closes.
FILE* PipeOf(const std::string& bytes, pid_t* child) {
    // On pipe failure this returns nullptr without forking. The caller must reap `*child` with
    // waitpid after closing the stream.
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    *child = fork();
    // The child loops because write may accept fewer bytes than asked. It leaves through _exit so
    // that no atexit handlers or buffered stdio inherited from the test process run twice.
    if (*child == 0) {
        close(fds[0]);
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0) _exit(1);
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // The parent closes its write end so the reader sees end of file once the child exits.
    close(fds[1]);
    return fdopen(fds[0], "rb");
}

// More samples than the first block a growing reader takes, from a regular
// file (sized at once) and from a pipe (grown as they come): all of them,
// or nothing when the data ends one sample early.
TEST(ReadSampleBlock, ReadsFilesAndPipesAlike) {
    // 70001 samples of 8 bytes each make a 560008-byte body. The values are exact multiples of
    // 0.5, so the byte comparison is exact.
    std::vector<double> values(70001);
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * static_cast<double>(i) - 7;
    std::string body(values.size() * 8, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], 8);
        // Builds each sample low byte first from the double's bit pattern, independent of the
        // host's byte order.
        for (int b = 0; b < 8; ++b) body[i * 8 + b] = static_cast<char>(bits >> (8 * b));
    }
    // Asking for 70002 samples when only 70001 exist must fail as kShort with a null block, for
    // both the file and the pipe.
    for (size_t wanted : {size_t{70001}, size_t{70002}}) {
        for (bool piped : {false, true}) {
            pid_t child = -1;
            FILE* f = piped ? PipeOf("2\t3\n" + body, &child) : StreamOf("2\t3\n" + body);
            ASSERT_NE(f, nullptr);
            char header[16];
            ASSERT_TRUE(ReadHeaderLine(f, header, sizeof header));
            unsigned long long left = 0;
            // Only a regular file can report its remaining size. After the 4-byte header, that
            // size is exactly the body.
            EXPECT_EQ(BytesLeft(f, &left), !piped);
            if (!piped) {
                EXPECT_EQ(left, body.size());
            }
            double* block;
            const BlockRead read = ReadSampleBlock(f, wanted, &block);
            if (wanted == values.size()) {
                ASSERT_EQ(read, BlockRead::kOk) << piped;
                EXPECT_EQ(std::memcmp(block, values.data(), body.size()), 0) << piped;
            } else {
                EXPECT_EQ(read, BlockRead::kShort) << piped;
                EXPECT_EQ(block, nullptr) << piped;
            }
            // Freeing is valid in both outcomes, since the short case yields a null pointer.
            std::free(block);
            std::fclose(f);
            if (piped) waitpid(child, nullptr, 0);
        }
    }
}

// 400 bytes cover the longest "%lf" text. -DBL_MAX prints as a sign, 309 integer digits and
// ".000000", which is 317 characters.
std::string Printf(const char* format, double value) {
    char text[400];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Fixed6(double value) {
    char text[kFixed6TextMax];
    // PrintFixed6 returns the count of characters written, and no terminator is relied on.
    return std::string(text, PrintFixed6(value, text));
}

TEST(PrintFixed6, MatchesPrintf) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = {0.0,
                                  -0.0,
                                  nan,
                                  -nan,
                                  inf,
                                  -inf,
                                  1e300,
                                  -1e300,
                                  1e-300,
                                  -1e-300,
                                  5e-324,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  0.5,
                                  -3,
                                  1e15,
                                  1e22,
                                  1e23,
                                  9007199254740993.0,
                                  0.0000005,
                                  5e-7,
                                  4.9999999999999998e-7,
                                  0.0078125,
                                  0.0234375,
                                  1.0000005,
                                  2.5e-6,
                                  -0.4999995};
    // Exact ties at the seventh decimal (odd multiples of 2^-7), and random
    // bit patterns and scales.
    for (int k = 1; k < 4000; k += 2) {
        // Each k/128 has exactly seven decimals ending in 5, for example 1/128 = 0.0078125, so
        // rounding to six decimals meets an exact tie. Adding 1e12 keeps the tie, because doubles
        // near 2^40 still resolve 2^-12.
        for (double v : {k / 128.0, 1e12 + k / 128.0, std::ldexp(k, -20)}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    std::mt19937_64 random(12345);
    for (int i = 0; i < 100000; ++i) {
        // Raw random bits also produce NaNs with payloads, infinities and subnormals.
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, 8);
        values.push_back(v);
        // The top 53 bits form an integer that a double holds exactly. Scaling it by 2^0 down to
        // 2^-89 spreads values over many magnitudes.
        values.push_back(std::ldexp(static_cast<double>(bits >> 11), -int(bits % 90)));
    }
    // On the first mismatch the test stops and shows the value with 17 significant digits, enough
    // to rebuild the exact double.
    for (double v : values) ASSERT_EQ(Fixed6(v), Printf("%lf", v)) << Printf("%.17g", v);
}

// Runs `scan` on text arriving through a pipe in small pieces.
template <typename Scan> void ScanPipe(const std::string& text, size_t piece, Scan scan) {
    // The child writes at most `piece` bytes per call. This makes the scanner see short reads that
    // split numbers across pieces.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        for (size_t at = 0; at < text.size(); at += piece) {
            size_t n = std::min(piece, text.size() - at);
            if (write(fds[1], text.data() + at, n) != static_cast<ssize_t>(n)) _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    // The scanner reads the raw descriptor, not a stdio stream. Closing the descriptor afterwards
    // and reaping the child are left to this function.
    TextScanner scanner(fds[0]);
    scan(scanner);
    close(fds[0]);
    int status;
    waitpid(child, &status, 0);
}

// The raw bits are compared rather than the double. This makes -0.0 differ from 0.0 and lets NaNs
// compare equal when their bits match.
struct Item {
    bool ok;
    uint64_t bits;
    bool operator==(const Item&) const = default;
};

std::vector<Item> LibraryDoubles(const std::string& text) {
    FILE* f = StreamOf(text);
    std::vector<Item> items;
    // The final failed conversion is recorded too, so the item counts also check where each reader
    // stops. The bits are zeroed on failure because the value's contents are then not compared.
    for (;;) {
        double v = 0;
        bool ok = std::fscanf(f, "%lf", &v) == 1;
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        items.push_back({ok, ok ? bits : 0});
        if (!ok) break;
    }
    std::fclose(f);
    return items;
}

std::vector<Item> ScannerDoubles(const std::string& text, size_t piece) {
    std::vector<Item> items;
    ScanPipe(text, piece, [&](TextScanner& scanner) {
        for (;;) {
            double v = 0;
            bool ok = scanner.ScanDouble(&v);
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            items.push_back({ok, ok ? bits : 0});
            if (!ok) break;
        }
    });
    return items;
}

// Every input is read item by item up to the first failure, with the same
// values as the C library's scanf gives on a stream.
TEST(TextScanner, ReadsDoublesAsScanfDoes) {
    // Each of these numbers is 374 characters: 70 leading zeros, then "1.5", then 300 threes. The
    // second copy is followed by "x", which ends it.
    const std::string long_number = std::string(70, '0') + "1.5" + std::string(300, '3');
    std::vector<std::string> texts = {
        "0.500000\n-3.000000\n",
        "1 2\t3\n4\r\n5\v6\f7   ",
        "+1 -1 +.5 -.5 5. 1E3 1e-2 00012 -0",
        "1.5.3 .25.5",
        "1e5x",
        "1e 2",
        "1e+ 2",
        "1e+5 1e-5 1E+05",
        "0x10 0X1.8p1 0x1p-3 -0x.8",
        "inf INF -inf infinity -Infinity nan -nan NAN",
        "infin",
        "nan(123) 4",
        "1e400 -1e400 1e-400 4.9e-324 2.4703282292062327e-324 2.2250738585072011e-308",
        "1,2",
        "--1",
        "+",
        ".",
        "abc",
        "",
        "   \n\t ",
        "1 2 3 x 4",
        std::string("1 2\0 3", 6),
        long_number + " " + long_number + "x 7",
        "9007199254740993 0.1000000000000000055511151231257827 "
        "179769313486231580793728971405303415079934132710037826936173778980444968292764750946"
        "649017977587207096330286416692887910946555547851940402630657488671505820681908902000"
        "708383676273854845817711531764475730270069855571366959622842914819860834936475292719"
        "074168444365510704342711559699508093042880177904174497791.9999",
    };
    std::mt19937_64 random(7);
    std::string many;
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, 8);
        if (!std::isfinite(v)) continue;
        // Random finite doubles are printed in three rotating styles and separators, giving one
        // long text with thousands of items.
        many += Printf(i % 3 == 0 ? "%.17g " : i % 3 == 1 ? "%lf\n" : "%.6e\t", v);
    }
    texts.push_back(many);
    for (const std::string& text : texts) {
        std::vector<Item> want = LibraryDoubles(text);
        const std::vector<size_t> pieces =
            text.size() < 4096 ? std::vector<size_t>{1, 3, 1 << 16} : std::vector<size_t>{4093};
        for (size_t piece : pieces) {
            std::vector<Item> got = ScannerDoubles(text, piece);
            ASSERT_EQ(got.size(), want.size()) << text.substr(0, 60) << " piece " << piece;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << text.substr(0, 60) << " item " << i;
        }
    }
}

// As scanf("%d") up to the first number that does not fit an int, where
// scanf would wrap it and the scanner stops instead.
TEST(TextScanner, ReadsIntsAsScanfDoesAndRefusesWrapping) {
    // fscanf takes 4 from "4x" and then fails at "x". This gives 12, -7, 3, 2147483647,
    // -2147483648, 10 and 4.
    const std::string text = "12 -7\n+3 2147483647 -2147483648 0010 4x 0x10";
    FILE* f = StreamOf(text);
    std::vector<int> want;
    for (int v; std::fscanf(f, "%d", &v) == 1;) want.push_back(v);
    std::fclose(f);
    std::vector<int> got;
    ScanPipe(text, 2, [&](TextScanner& scanner) {
        for (int v; scanner.ScanInt(&v);) got.push_back(v);
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 7u); // up to "x"

    // In each text the leading 5 must still be read. The out-of-range number must then fail rather
    // than produce a wrapped value.
    for (const char* wraps : {"2147483648", "-2147483649", "4294967298", "99999999999999999999"}) {
        ScanPipe(std::string("5 ") + wraps + " 6", 2, [&](TextScanner& scanner) {
            int v;
            EXPECT_TRUE(scanner.ScanInt(&v));
            EXPECT_FALSE(scanner.ScanInt(&v)) << wraps;
        });
    }
}

// A byte that cannot stand in a number ends the item as it ends scanf's
// conversion; a long run of such bytes costs no memory.
TEST(TextScanner, OtherBytesEndTheItem) {
    // The text is two numbers, each followed by a NUL byte.
    const std::string text = std::string("1.5\0"
                                         "2.5\0",
                                         8);
    std::vector<double> got;
    ScanPipe(text, 3, [&](TextScanner& scanner) {
        for (double v; scanner.ScanDouble(&v);) got.push_back(v);
    });
    EXPECT_EQ(got, std::vector<double>{1.5}); // as fscanf: the NUL stops the next conversion
    // The text is 8 MiB of 'x' delivered in 64 KiB pieces. None of it starts a number, so the
    // first scan fails.
    ScanPipe(std::string(8 << 20, 'x'), 1 << 16, [&](TextScanner& scanner) {
        double v;
        EXPECT_FALSE(scanner.ScanDouble(&v));
    });
}

} // namespace
