#include <cstdint>
#include <sys/mman.h>

#include "CvShared/core/NLargeBlockAllocator.h"

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;

size_t roundUp(size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

// Mapped a huge page larger and trimmed to a huge-page boundary: only aligned ranges can be backed by
// huge pages. Where the system has none to give, the block is backed by small pages as before.
void* NLargeBlock::map(size_t bytes)
{
    const size_t size = roundUp(bytes);
    if (size < bytes)
        return nullptr;
    void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned != start)
        munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kHugePage;
    if (end != aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void NLargeBlock::unmap(void* block, size_t bytes)
{
    munmap(block, roundUp(bytes));
}
