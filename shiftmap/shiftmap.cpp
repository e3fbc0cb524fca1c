/*
 * Loads the two images and their linear rules from the command line, works out or reads the
 * rectangle of shifts, and prints the map line by line. The bounds depend on both image sizes, so
 * ReadShiftRange has to follow LoadShiftImages, and both images are loaded before any number
 * argument is parsed.
 */
#include "shiftmap/shiftmap.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/args.h"
#include "common/error.h"
#include "common/stream.h"
#include "tiff/tiff.h"

namespace {

void LoadCell(const char* path, ShiftImage* image) {
    ReadTiff(path, &image->width, &image->height, nullptr, &image->cell, nullptr);
}

} // namespace

void LoadShiftImages(char** argv, ShiftImage* first, ShiftImage* second) {
    LoadCell(argv[1], first);
    LoadCell(argv[4], second);
    first->base = ArgReal(argv[2]);
    first->step = ArgReal(argv[3]);
    second->base = ArgReal(argv[5]);
    second->step = ArgReal(argv[6]);
}

void ReleaseShiftImage(ShiftImage* image) {
    ReleaseCell(image->cell, image->height);
    image->cell = nullptr;
}

ShiftRange ReadShiftRange(int argc, char** argv, const ShiftImage& first,
                          const ShiftImage& second) {
    // With no bounds given, the range spans every shift that leaves an overlap: for two
    // 4-pixel-wide images, dx runs from -3 to 3.
    if (argc == 7) return {1 - second.width, 1 - second.height, first.width - 1, first.height - 1};
    constexpr const char* kBadRange = "bad range of distance.";
    ShiftRange r;
    // The arguments come as Dx1 Dy1 Dx2 Dy2, so the x bounds sit at argv[7] and argv[9], and both
    // are checked before any y bound is read.
    r.dx1 = ArgInt(argv[7]);
    r.dx2 = ArgInt(argv[9]);
    if (r.dx1 > r.dx2 || r.dx1 <= -second.width || r.dx2 >= first.width) Error(kBadRange);
    r.dy1 = ArgInt(argv[8]);
    r.dy2 = ArgInt(argv[10]);
    if (r.dy1 > r.dy2 || r.dy1 <= -second.height || r.dy2 >= first.height) Error(kBadRange);
    return r;
}

void PrintMapLine(int32_t dx, int32_t dy, double value) {
    std::printf("%d\t%d\t%lf\n", dx, dy, std::fabs(value));
}

void CheckMapOutput() {
    if (std::ferror(stdout)) Error(kWriteErrorMessage);
}

void FinishMapOutput() {
    if (!CloseOutput(stdout)) Error(kWriteErrorMessage);
}
