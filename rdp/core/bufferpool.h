// A pool of reusable working buffers, either all of one size or of varying sizes, optionally aligned and locked;
// the codecs take their scratch memory from it.
#pragma once

#include <cstdint>

#include "rdp/portability/Handles.h"

struct wBufferPoolItem {
    int32_t size;
    void* buffer;
};

struct wBufferPool {
    int32_t fixedSize;
    uint32_t alignment;
    bool synchronized;
    CRITICAL_SECTION lock;
    // Fixed mode.
    int32_t size;
    int32_t capacity;
    void** array;
    // Varying mode.
    int32_t availableSize;
    int32_t availableCapacity;
    wBufferPoolItem* availableArray;
    int32_t usedSize;
    int32_t usedCapacity;
    wBufferPoolItem* usedArray;
};

// fixedSize 0: sizes vary. alignment 0: none.
wBufferPool* BufferPool_New(bool synchronized, int32_t fixedSize, uint32_t alignment);
void BufferPool_Free(wBufferPool* pool);
void* BufferPool_Take(wBufferPool* pool, int32_t size);
// False when an array cannot grow; a buffer the pool never handed out changes nothing.
bool BufferPool_Return(wBufferPool* pool, void* buffer);
// Fixed mode: free buffers; varying mode: buffers in use.
int32_t BufferPool_GetPoolSize(wBufferPool* pool);
// Fixed mode: the fixed size; varying mode: the recorded size of a buffer in use, else -1.
int32_t BufferPool_GetBufferSize(wBufferPool* pool, const void* buffer);
void BufferPool_Clear(wBufferPool* pool);
