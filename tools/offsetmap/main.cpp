// offsetmap: maps the root-mean-square deviation between two grey TIFF
// images over a rectangle of relative shifts, summing the squared
// differences directly, pixel pair by pixel pair.
//
//   offsetmap TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}
//
// A sample p of image i counts as base_i + step_i * p. At shift (dx, dy),
// pixel (x, y) of image 1 is paired with pixel (x - dx, y - dy) of image 2;
// one line "dx dy deviation" per shift, dy outside, dx inside.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/error.h"
#include "common/help.h"
#include "correlation/window.h"
#include "shiftmap/shiftmap.h"
#include "tools/offsetmap/scan.h"

namespace {

// Shifts summed per call: enough to keep the rows of the images busy, few
// enough that their sums stay small however wide the images are.
constexpr int64_t kShiftsPerCall = 4096;

} // namespace

constexpr const char* kAbout =
    "RMS difference of two grey TIFF images over a rectangle of relative shifts,\n"
    "summed pixel pair by pixel pair; sample p of image i counts as base_i + step_i p.\n"
    "One line \"dx dy deviation\" per shift.\n"
    "example: offsetmap before.tif 0 1 after.tif 0 1 -20 -20 20 20\n";

int main(int argc, char** argv) {
    AnswerHelpOrVersion(argc, argv, "offsetmap", kShiftMapUsage, kAbout);
    if (!IsShiftMapArgumentCount(argc)) Error(kShiftMapUsage);
    ShiftImage image1, image2;
    LoadShiftImages(argv, &image1, &image2);
    const ShiftRange range = ReadShiftRange(argc, argv, image1, image2);

    const ScanImages images{image1.width,  image1.height, image2.width,
                            image2.height, image1.cell,   image2.cell,
                            image1.step,   image2.step,   image1.base - image2.base};
    ScanRows rows;
    double* sums = static_cast<double*>(std::malloc(kShiftsPerCall * sizeof(double)));
    if (!sums || !AllocateScanRows(images, &rows)) Error(kNoMemory);

    for (int32_t dy = range.dy1; dy <= range.dy2; ++dy) {
        const double ny = static_cast<double>(OverlapOf(images.h1, images.h2, dy).count);
        for (int64_t lo = range.dx1; lo <= range.dx2; lo += kShiftsPerCall) {
            const int64_t hi = std::min<int64_t>(range.dx2, lo + kShiftsPerCall - 1);
            SumShifts(images, rows, dy, static_cast<int32_t>(lo), static_cast<int32_t>(hi), sums);
            for (int64_t dx = lo; dx <= hi; ++dx) {
                const double nx = static_cast<double>(OverlapOf(images.w1, images.w2, dx).count);
                PrintMapLine(static_cast<int32_t>(dx), dy, std::sqrt(sums[dx - lo] / (nx * ny)));
            }
            CheckMapOutput();
        }
    }
    FinishMapOutput();

    ReleaseScanRows(&rows);
    std::free(sums);
    ReleaseShiftImage(&image2);
    ReleaseShiftImage(&image1);
    return 0;
}
