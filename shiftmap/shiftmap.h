// What offsetmap and offsetmap_fft share: their command line, the two images
// with the linear rule of each, the rectangle of shifts and the printing of
// the map. (The overlap of a shift is correlation/window.h's OverlapOf.)
//
//   offsetmap TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}
//
// At shift (dx, dy), pixel (x, y) of image 1 is paired with pixel
// (x - dx, y - dy) of image 2; the map value is the root-mean-square
// deviation of the paired values, base + step * sample for each image.
#pragma once

#include <cstdint>

inline constexpr const char* kShiftMapUsage =
    "usage : offsetmap TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}";
inline constexpr const char* kNoMemory = "memory allocation error.";

// The program name included: 6 arguments, or 10 with the shift bounds.
inline bool IsShiftMapArgumentCount(int argc) {
    return argc == 7 || argc == 11;
}

struct ShiftImage {
    int32_t width, height;
    uint16_t** cell; // height rows of width samples, from ReadTiff
    double base, step;
};

// Loads image 1 (argv[1]) completely, then image 2 (argv[4]); only then
// reads the bases and steps. A reader problem ends the process with the
// reader's message naming the file.
void LoadShiftImages(char** argv, ShiftImage* first, ShiftImage* second);

void ReleaseShiftImage(ShiftImage* image);

// Shifts dx1 <= dx <= dx2, dy1 <= dy <= dy2. Every shift of it leaves at
// least one pixel of overlap.
struct ShiftRange {
    int32_t dx1, dy1, dx2, dy2;
};

// Every shift with an overlap when argc is 7; otherwise the four bounds of
// argv[7..10], checked in order (Dx1 <= Dx2, Dx1 > -W2, Dx2 < W1, then the
// same for y), the first failure ending with "bad range of distance.".
ShiftRange ReadShiftRange(int argc, char** argv, const ShiftImage& first, const ShiftImage& second);

// Prints one line of the map, "dx\tdy\tvalue\n" with six decimals. A value
// of -0 (or a NaN with its sign set) prints without the sign.
void PrintMapLine(int32_t dx, int32_t dy, double value);

// Ends with "data write error." if standard output has failed so far.
void CheckMapOutput();

// Flushes standard output; ends with "data write error." if any write failed.
void FinishMapOutput();
