// What a window of shifts means for two arrays, along one axis at a time.
//
// At shift s, element x of the first array is paired with element x - s of
// the second wherever both exist. Every map of the suite (the direct scan,
// the correlation maps) uses this convention and these counts.
#pragma once

#include <algorithm>
#include <cstdint>

// The overlap of one shift along one axis: `count` elements starting at
// `start1` in the first array and at `start2` in the second. Exact for any
// extents up to 2^31 - 1 and any shift whose overlap is not empty.
struct Overlap {
    int64_t start1, start2, count;
};

inline Overlap OverlapOf(int64_t extent1, int64_t extent2, int64_t shift) {
    const int64_t start1 = shift > 0 ? shift : 0;
    const int64_t end1 = extent2 + shift < extent1 ? extent2 + shift : extent1;
    return {start1, start1 - shift, end1 - start1};
}

// The part of two arrays that the shifts lo .. hi of one axis can reach,
// and the lags those shifts become: the first array is used from offset1 on
// (used1 elements), the second from offset2 on (used2 elements), and shift
// s becomes lag s - adjust, with lag_lo <= 0 <= lag_hi. A lag pairs the
// same elements of the used parts as its shift pairs of the whole arrays.
//
// The transforms of a correlation are circular: `length` is the shortest
// transform that holds every lag without meeting another's wrap-around
// (the span of the lags on either side of 0, plus the longer used part).
struct WindowAxis {
    int32_t offset1, offset2, adjust;
    int32_t lag_lo, lag_hi;
    int32_t used1, used2;
    int64_t length;
};

// The caller guarantees lo <= hi, -extent2 < lo and hi < extent1: every
// shift of the window overlaps.
inline WindowAxis ClipWindowAxis(int32_t extent1, int32_t extent2, int32_t lo, int32_t hi) {
    WindowAxis a;
    if (hi < 0) { // the second array only moves left: skip its first -hi elements
        a.offset1 = 0, a.offset2 = -hi, a.adjust = hi;
    } else if (lo <= 0) {
        a.offset1 = 0, a.offset2 = 0, a.adjust = 0;
    } else { // the second array only moves right: skip the first lo of the first
        a.offset1 = lo, a.offset2 = 0, a.adjust = lo;
    }
    a.used1 = static_cast<int32_t>(std::min<int64_t>(extent1, int64_t{extent2} + hi) - a.offset1);
    a.used2 = static_cast<int32_t>(std::min<int64_t>(extent2, int64_t{extent1} - lo) - a.offset2);
    a.lag_lo = lo - a.adjust;
    a.lag_hi = hi - a.adjust;
    a.length = std::max(-int64_t{a.lag_lo}, int64_t{a.lag_hi}) + 1 + std::max(a.used1, a.used2);
    return a;
}
