// An allocator for the large plain tables a single pass over a big tree builds (a property list's
// objects, classes and offsets): blocks of a megabyte or more are mapped in huge pages where the system
// offers them. Touching fresh memory page by page cost more than the work itself for a list of a few
// megabytes, and the tables' random look-ups missed the TLB on nearly every probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace NLargeBlock {

// Blocks of at least this many bytes are mapped; smaller ones come from operator new. Under the address
// sanitizer every block comes from operator new, so that it still sees reads and writes past a table.
#if defined(__SANITIZE_ADDRESS__)
#define ZV_LARGE_BLOCKS_FROM_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_LARGE_BLOCKS_FROM_NEW 1
#endif
#endif
#ifdef ZV_LARGE_BLOCKS_FROM_NEW
constexpr size_t kThreshold = SIZE_MAX;
#else
constexpr size_t kThreshold = 1024 * 1024;
#endif

// Null when the system refuses the mapping.
void* map(size_t bytes);
void unmap(void* block, size_t bytes);

} // namespace NLargeBlock

template <class T> struct NLargeBlockAllocator {
    using value_type = T;

    NLargeBlockAllocator() = default;
    template <class U> NLargeBlockAllocator(const NLargeBlockAllocator<U>&) noexcept { }

    T* allocate(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < NLargeBlock::kThreshold)
            return static_cast<T*>(::operator new(bytes));
        void* block = NLargeBlock::map(bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* block, size_t count) noexcept
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < NLargeBlock::kThreshold)
            ::operator delete(block);
        else
            NLargeBlock::unmap(block, bytes);
    }

    template <class U> bool operator==(const NLargeBlockAllocator<U>&) const noexcept { return true; }
};

template <class T> using NLargeVector = std::vector<T, NLargeBlockAllocator<T>>;
