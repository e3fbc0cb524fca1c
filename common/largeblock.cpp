/*
 * Serves blocks of kHugePageBytes or more from posix_memalign with a huge-page hint on Linux, the
 * rest from malloc; free() releases both.
 */
#include "common/largeblock.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* AllocateLarge(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= kHugePageBytes) {
        void* block = nullptr;
        // Returns null on failure, as malloc does.
        if (posix_memalign(&block, kHugePageBytes, bytes) != 0) return nullptr;
        madvise(block, bytes, MADV_HUGEPAGE); // only a hint: failure changes nothing
        return block;
    }
#endif
    return std::malloc(bytes);
}
