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

// Counts of one frame taken at `time`, row by row. Without `transmission`
// the beam is off (a dark frame); with it, each pixel receives that fraction
// of the beam (all ones for an incident-beam frame).
void Expose(const Detector& detector, double time, const std::vector<double>* transmission,
            Random& random, std::vector<uint16_t>& counts);
