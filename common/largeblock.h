// Large working blocks (images, transform grids) that are swept many times.
#pragma once

#include <cstddef>

// Allocates `bytes` like malloc; the block is released with free(). Returns
// null when the memory cannot be had. On Linux, blocks of 8 MB and more are
// aligned to 2 MB and advised for transparent huge pages, which spares most
// of the page faults of their first sweep and the TLB misses of strided
// (column) access.
void* AllocateLarge(size_t bytes);
