/*
 * Turns a fit into tab-separated report lines: Number formats each value with four decimals,
 * StatusWord names the status, and PrintAxis converts the tilt from radians to degrees.
 */
#include "tools/axisfit/report.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

// Four decimals; "nan" for NaN whatever its sign, and no "-0.0000".
std::string Number(double value) {
    if (std::isnan(value)) return "nan";
    char text[400];
    std::snprintf(text, sizeof text, "%.4f", value);
    // A tiny negative such as -0.00003 prints as "-0.0000" under %.4f; the string comparison folds
    // it to "0.0000".
    return text == std::string("-0.0000") ? "0.0000" : text;
}

const char* StatusWord(Status status) {
    switch (status) {
    case Status::kOk:
        return "ok";
    case Status::kEdge:
        return "edge";
    case Status::kFlat:
        return "flat";
    case Status::kOverlap:
        return "overlap";
    case Status::kNoFit:
        return "nofit";
    }
    // Reached only for a value outside the enumerators, which is reported as flat.
    return "flat";
}

} // namespace

void PrintAxis(const AxisFit& fit, Status status, bool tilt_fitted) {
    const double degrees = 180 / std::numbers::pi;
    // When the tilt was held, the fit's tilt is ignored: 0 and nan are printed.
    const double tilt = tilt_fitted ? fit.axis.tilt * degrees : 0;
    const double tilt_sigma = tilt_fitted ? fit.sigma[2] * degrees : NAN;
    std::printf("axis\t%s\t%s\t%s\nshift\t%s\t%s\ntilt\t%s\t%s\n", Number(fit.axis.column).c_str(),
                Number(fit.sigma[0]).c_str(), StatusWord(status), Number(fit.axis.shift).c_str(),
                Number(fit.sigma[1]).c_str(), Number(tilt).c_str(), Number(tilt_sigma).c_str());
}

void PrintBand(const BandLine& band) {
    std::printf("band\t%d\t%d\t%s\t%s\t%s\t%s\n", band.r1, band.r2, Number(band.column).c_str(),
                Number(band.shift).c_str(), Number(band.deviation).c_str(),
                Number(band.column_sigma).c_str());
}
