// The simulated flat-panel detector: a dark level with a fixed pattern that
// warms up during the scan, a beam whose intensity decays in time, a
// non-uniform beam profile and pixel response, and counting noise.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/random.h"

struct Detector {
    int width, height;
    double duration;            // seconds from the first to the last frame of the scan
    std::vector<double> offset; // dark counts of each pixel at time 0
    std::vector<double> gain;   // beam profile times pixel response
};

Detector MakeDetector(int width, int height, double duration, Random& random);

// What reaches the detector during a frame: nothing (a dark frame), the
// open beam (an incident-beam frame), or the beam through the sample.
enum class Beam { kOff, kOpen, kThroughSample };

// Counts of one frame taken at `time`, row by row. Through the sample, each
// pixel receives the fraction `transmission` gives for it (one per pixel, row
// by row); otherwise `transmission` is not used.
void Expose(const Detector& detector, double time, Beam beam,
            const std::vector<double>& transmission, Random& random, std::vector<uint16_t>& counts);
