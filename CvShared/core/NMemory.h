// Thin allocation wrappers used by the foundation's storage records.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

inline void* NMalloc(size_t size)
{
    return std::malloc(size);
}

// One zeroed block of size bytes.
inline void* NCalloc(size_t size)
{
    return std::calloc(1, size);
}

inline void* NRealloc(void* block, size_t size)
{
    return std::realloc(block, size);
}

inline void NFree(void* block)
{
    std::free(block);
}

inline void NFreeIfNotNull(void* block)
{
    if (block != nullptr)
        std::free(block);
}

inline void NZeroMemory(void* block, size_t size)
{
    if (size != 0)
        std::memset(block, 0, size);
}
