#include "rdp/core/bufferpool.h"

#include <cstdlib>
#include <cstring>

#include "rdp/portability/StringShims.h"

namespace {

struct PoolGuard {
    explicit PoolGuard(wBufferPool* pool)
        : pool(pool)
    {
        if (pool->synchronized)
            enterCriticalSection(&pool->lock);
    }
    ~PoolGuard()
    {
        if (pool->synchronized)
            leaveCriticalSection(&pool->lock);
    }
    wBufferPool* pool;
};

void* allocate(wBufferPool* pool, size_t size)
{
    return pool->alignment ? alignedMalloc(size, pool->alignment) : std::malloc(size);
}

void release(wBufferPool* pool, void* buffer)
{
    if (pool->alignment)
        alignedFree(buffer);
    else
        std::free(buffer);
}

void* grow(wBufferPool* pool, void* buffer, size_t oldSize, size_t size)
{
    void* bigger = allocate(pool, size);
    if (!bigger)
        return nullptr;
    if (buffer) {
        std::memcpy(bigger, buffer, oldSize);
        release(pool, buffer);
    }
    return bigger;
}

template <typename T> bool ensureRoom(T*& array, int32_t count, int32_t& capacity)
{
    if (count < capacity)
        return true;
    auto* bigger = static_cast<T*>(std::realloc(array, size_t(capacity) * 2 * sizeof(T)));
    if (!bigger)
        return false;
    array = bigger;
    capacity *= 2;
    return true;
}

void removeItem(wBufferPoolItem* array, int32_t& count, int32_t index)
{
    std::memmove(&array[index], &array[index + 1], size_t(count - index - 1) * sizeof(wBufferPoolItem));
    --count;
}

} // namespace

wBufferPool* BufferPool_New(bool synchronized, int32_t fixedSize, uint32_t alignment)
{
    auto* pool = static_cast<wBufferPool*>(std::calloc(1, sizeof(wBufferPool)));
    if (!pool)
        return nullptr;
    pool->fixedSize = fixedSize > 0 ? fixedSize : 0;
    pool->alignment = alignment;
    pool->synchronized = synchronized;
    if (synchronized)
        InitializeCriticalSectionEx(&pool->lock, 4000, 0);
    bool made;
    if (pool->fixedSize) {
        pool->capacity = 32;
        pool->array = static_cast<void**>(std::calloc(32, sizeof(void*)));
        made = pool->array != nullptr;
    } else {
        pool->availableCapacity = pool->usedCapacity = 32;
        pool->availableArray = static_cast<wBufferPoolItem*>(std::calloc(32, sizeof(wBufferPoolItem)));
        pool->usedArray = static_cast<wBufferPoolItem*>(std::calloc(32, sizeof(wBufferPoolItem)));
        made = pool->availableArray && pool->usedArray;
    }
    if (!made) {
        BufferPool_Free(pool);
        return nullptr;
    }
    return pool;
}

void BufferPool_Free(wBufferPool* pool)
{
    if (!pool)
        return;
    BufferPool_Clear(pool);
    if (pool->synchronized)
        deleteCriticalSection(&pool->lock);
    std::free(pool->array);
    std::free(pool->availableArray);
    std::free(pool->usedArray);
    std::free(pool);
}

void* BufferPool_Take(wBufferPool* pool, int32_t size)
{
    PoolGuard guard(pool);
    if (pool->fixedSize) {
        if (pool->size > 0)
            return pool->array[--pool->size];
        return allocate(pool, size_t(pool->fixedSize));
    }
    if (size < 0)
        size = 0;
    int32_t found = -1;
    int32_t largest = -1;
    for (int32_t i = 0; i < pool->availableSize; ++i) {
        if (largest < 0 || pool->availableArray[i].size > pool->availableArray[largest].size)
            largest = i;
        if (pool->availableArray[i].size >= size) {
            found = i;
            break;
        }
    }
    if (found < 0 && largest >= 0 && pool->availableArray[largest].size > 0)
        found = largest;
    void* buffer;
    if (found >= 0) {
        wBufferPoolItem item = pool->availableArray[found];
        buffer = item.buffer;
        if (item.size < size) {
            void* bigger = grow(pool, buffer, size_t(item.size), size_t(size));
            if (!bigger)
                return nullptr; // the buffer stays available
            buffer = bigger;
        }
        removeItem(pool->availableArray, pool->availableSize, found);
    } else {
        if (size == 0)
            return nullptr;
        buffer = allocate(pool, size_t(size));
        if (!buffer)
            return nullptr;
    }
    if (!ensureRoom(pool->usedArray, pool->usedSize, pool->usedCapacity)) {
        release(pool, buffer);
        return nullptr;
    }
    pool->usedArray[pool->usedSize++] = { size, buffer };
    return buffer;
}

bool BufferPool_Return(wBufferPool* pool, void* buffer)
{
    PoolGuard guard(pool);
    if (pool->fixedSize) {
        if (!ensureRoom(pool->array, pool->size, pool->capacity))
            return false;
        pool->array[pool->size++] = buffer;
        return true;
    }
    for (int32_t i = 0; i < pool->usedSize; ++i) {
        if (pool->usedArray[i].buffer != buffer)
            continue;
        wBufferPoolItem item = pool->usedArray[i];
        removeItem(pool->usedArray, pool->usedSize, i);
        if (item.size == 0) {
            release(pool, buffer);
            return true;
        }
        if (!ensureRoom(pool->availableArray, pool->availableSize, pool->availableCapacity)) {
            release(pool, buffer);
            return false;
        }
        pool->availableArray[pool->availableSize++] = item;
        return true;
    }
    return true;
}

int32_t BufferPool_GetPoolSize(wBufferPool* pool)
{
    PoolGuard guard(pool);
    return pool->fixedSize ? pool->size : pool->usedSize;
}

int32_t BufferPool_GetBufferSize(wBufferPool* pool, const void* buffer)
{
    PoolGuard guard(pool);
    if (pool->fixedSize)
        return pool->fixedSize;
    for (int32_t i = 0; i < pool->usedSize; ++i)
        if (pool->usedArray[i].buffer == buffer)
            return pool->usedArray[i].size;
    return -1;
}

void BufferPool_Clear(wBufferPool* pool)
{
    PoolGuard guard(pool);
    for (int32_t i = 0; i < pool->size; ++i)
        release(pool, pool->array[i]);
    pool->size = 0;
    for (int32_t i = 0; i < pool->availableSize; ++i)
        release(pool, pool->availableArray[i].buffer);
    pool->availableSize = 0;
    for (int32_t i = 0; i < pool->usedSize; ++i)
        release(pool, pool->usedArray[i].buffer);
    pool->usedSize = 0;
}
