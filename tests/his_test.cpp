// The HIS frame helpers: header bytes against a hand-laid header, the type
// table, frame sizes at the extremes of the 16-bit fields, sample offsets and
// the little-endian sample streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/his.h"

namespace {

// A header laid out byte by byte: 'I' 'M', comment 0x0102, width 0x0304,
// height 0x0506, bytes 8..11 zero, type 2, frameCount -2, moreFrames 0x0708.
const unsigned char kHandHeader[64] = {
    'I', 'M', 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0,    0,
    0,   0,   0x02, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07,
};

TEST(His, DecodesAHandLaidHeader) {
    HisHeader h = DecodeHisHeader(kHandHeader);
    EXPECT_TRUE(HisMagicOk(kHandHeader));
    EXPECT_EQ(h.comment_length, 0x0102);
    EXPECT_EQ(h.width, 0x0304);
    EXPECT_EQ(h.height, 0x0506);
    EXPECT_EQ(h.image_type, 2);
    EXPECT_EQ(h.frame_count, -2);
    EXPECT_EQ(h.more_frames, 0x0708);
}

TEST(His, EncodesTheSameBytes) {
    HisHeader h;
    h.comment_length = 0x0102;
    h.width = 0x0304;
    h.height = 0x0506;
    h.image_type = 2;
    h.frame_count = -2;
    h.more_frames = 0x0708;
    unsigned char bytes[64];
    std::memset(bytes, 0xAA, sizeof bytes);
    EncodeHisHeader(h, bytes);
    EXPECT_EQ(std::string(bytes, bytes + 64), std::string(kHandHeader, kHandHeader + 64));

    // Fields at the top of their ranges survive the round trip.
    h = {0xFFFF, 0x8000, 0xFFFF, 0xFFFF, 0x7FFFFFFF, 0xFFFF};
    EncodeHisHeader(h, bytes);
    HisHeader back = DecodeHisHeader(bytes);
    EXPECT_EQ(back.comment_length, 0xFFFF);
    EXPECT_EQ(back.width, 0x8000);
    EXPECT_EQ(back.height, 0xFFFF);
    EXPECT_EQ(back.image_type, 0xFFFF);
    EXPECT_EQ(back.frame_count, 0x7FFFFFFF);
    EXPECT_EQ(back.more_frames, 0xFFFF);
}

TEST(His, MagicIsIThenM) {
    const unsigned char good[2] = {'I', 'M'}, swapped[2] = {'M', 'I'}, lower[2] = {'i', 'm'};
    EXPECT_TRUE(HisMagicOk(good));
    EXPECT_FALSE(HisMagicOk(swapped));
    EXPECT_FALSE(HisMagicOk(lower));
}

TEST(His, BitsPerPixelOfEveryCode) {
    const int expected[16] = {0, 8, 16, 32, 0, 0, 12, 0, 0, 0, 0, 24, 48, 96, 36, 0};
    for (int code = 0; code < 16; ++code)
        EXPECT_EQ(HisBitsPerPixel(static_cast<uint16_t>(code)), expected[code]) << code;
    EXPECT_EQ(HisBitsPerPixel(0x8002), 0);
    EXPECT_EQ(HisBitsPerPixel(0xFFFF), 0);
}

TEST(His, FrameSizes) {
    HisHeader h;
    h.width = 4;
    h.height = 3;
    EXPECT_EQ(HisFrameBytes(h), 88u);
    h.comment_length = 100;
    EXPECT_EQ(HisFrameBytes(h), 188u);
    EXPECT_EQ(HisPixelBytes(12, 3, 1), 5u); // (36 + 7) / 8
    EXPECT_EQ(HisPixelBytes(36, 1, 1), 5u);
    EXPECT_EQ(HisPixelBytes(8, 0, 100), 0u);
    // The largest frame: no 32-bit wrap, no sign.
    h = {0xFFFF, 0xFFFF, 0xFFFF, 13, 1, 0};
    EXPECT_EQ(HisFrameBytes(h), 64u + 65535u + 12ull * 65535 * 65535);
    h.image_type = 4;
    EXPECT_EQ(HisFrameBytes(h), 0u);
}

TEST(His, SampleOffsets) {
    EXPECT_EQ(HisSampleOffset(0, 4, 0, 0), 64u);
    EXPECT_EQ(HisSampleOffset(10, 4, 2, 3), 64u + 10 + 2 * 11);
    EXPECT_EQ(HisSampleOffset(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF),
              64ull + 65535 + 2ull * (65535ull * 65535 + 65535));
}

TEST(His, SamplesAreLittleEndian) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const uint16_t samples[3] = {0x1234, 0xFFFF, 0x0080};
    HisHeader h;
    h.width = 3;
    h.height = 1;
    ASSERT_TRUE(WriteHisHeader(f, h));
    ASSERT_TRUE(WriteHisSamples(f, samples, 3));
    std::rewind(f);
    unsigned char bytes[70];
    ASSERT_EQ(std::fread(bytes, 1, sizeof bytes, f), 70u);
    EXPECT_EQ(DecodeHisHeader(bytes).width, 3);
    const unsigned char pixels[6] = {0x34, 0x12, 0xFF, 0xFF, 0x80, 0x00};
    EXPECT_EQ(std::string(bytes + 64, bytes + 70), std::string(pixels, pixels + 6));

    // Reading counts whole samples only.
    std::fseek(f, 64, SEEK_SET);
    uint16_t back[4] = {};
    EXPECT_EQ(ReadHisSamples(f, back, 4), 3u);
    EXPECT_EQ(back[0], 0x1234);
    EXPECT_EQ(back[1], 0xFFFF);
    EXPECT_EQ(back[2], 0x0080);
    std::fseek(f, 65, SEEK_SET);
    EXPECT_EQ(ReadHisSamples(f, back, 4), 2u);
    std::fclose(f);
}

} // namespace
