// The growable storage record {items, capacity, count, flags} behind arrays, byte buffers,
// range lists and hash-table buckets. Elements are trivially copyable and moved as bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "CvShared/core/NMemory.h"
#include "CvShared/text/NString.h"

enum NVectorFlags : uint8_t {
    // Capacity in powers of two from 8; otherwise sized exactly and freed at 0.
    kNVectorPowerOfTwo = 1,
    // Never give memory back when the count falls.
    kNVectorNeverShrink = 2,
    // The items lie in memory the record does not own (after the object holding it): never freed,
    // copied out to a block of its own before any change of capacity.
    kNVectorBorrowed = 4,
};

template <class T> struct NVector {
    static_assert(std::is_trivially_copyable_v<T>);

    T* items = nullptr;
    uint64_t capacity = 0;
    uint64_t count = 0;
    uint8_t flags = 0;

    NVector() = default;
    explicit NVector(uint8_t growthFlags)
        : flags(growthFlags)
    {
    }
    NVector(const NVector&) = delete;
    NVector& operator=(const NVector&) = delete;
    ~NVector()
    {
        if ((flags & kNVectorBorrowed) == 0)
            NFreeIfNotNull(items);
    }

    // Sets the count to n, growing or shrinking the block by the record's rule. New
    // elements are not cleared. False (and nothing changed) when the memory cannot be had.
    bool setCount(uint64_t n)
    {
        if ((flags & kNVectorPowerOfTwo) == 0)
            return setCountExact(n);
        uint64_t target = 8;
        while (target < n) {
            if (target > kMaxElements / 2)
                return false;
            target *= 2;
        }
        if (n > capacity && !reallocate(target))
            return false;
        // Giving memory back is a courtesy: a refused shrink keeps the larger block.
        if ((flags & kNVectorNeverShrink) == 0 && target < capacity / 2)
            reallocate(target);
        count = n;
        return true;
    }

    // Makes room for at least n elements without changing the count.
    bool reserve(uint64_t n)
    {
        if (n <= capacity)
            return true;
        return reallocate(n);
    }

    bool append(const T& value)
    {
        if (!setCount(count + 1))
            return false;
        items[count - 1] = value;
        return true;
    }

    // Replaces oldLength elements at position with newLength elements from source (which may
    // be null only when newLength is 0), moving the tail.
    bool replace(uint64_t position, uint64_t oldLength, const T* source, uint64_t newLength)
    {
        uint64_t tail = count - position - oldLength;
        if (newLength < oldLength) {
            copyIn(position, source, newLength);
            std::memmove(items + position + newLength, items + position + oldLength, size_t(tail) * sizeof(T));
            return setCount(count - (oldLength - newLength));
        }
        if (newLength > oldLength) {
            if (newLength - oldLength > kMaxElements - count || !setCount(count + (newLength - oldLength)))
                return false;
            std::memmove(items + position + newLength, items + position + oldLength, size_t(tail) * sizeof(T));
        }
        copyIn(position, source, newLength);
        return true;
    }

    void insert(uint64_t position, const T& value) { replace(position, 0, &value, 1); }
    void remove(uint64_t position, uint64_t length = 1) { replace(position, length, nullptr, 0); }

    T& operator[](uint64_t index) { return items[index]; }
    const T& operator[](uint64_t index) const { return items[index]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

private:
    static constexpr uint64_t kMaxElements = (uint64_t(1) << 62) / sizeof(T);

    bool setCountExact(uint64_t n)
    {
        if (n == 0) {
            if ((flags & kNVectorBorrowed) == 0)
                NFreeIfNotNull(items);
            flags &= uint8_t(~kNVectorBorrowed);
            items = nullptr;
            capacity = 0;
            count = 0;
            return true;
        }
        if (n > capacity && !reallocate(n))
            return false;
        if (n < capacity)
            reallocate(n);
        count = n;
        return true;
    }

    bool reallocate(uint64_t newCapacity)
    {
        if (newCapacity > kMaxElements)
            return false;
        if ((flags & kNVectorBorrowed) != 0) {
            auto* own = static_cast<T*>(NRealloc(nullptr, size_t(newCapacity) * sizeof(T)));
            if (own == nullptr)
                return false;
            if (count != 0)
                std::memcpy(own, items, size_t(count < newCapacity ? count : newCapacity) * sizeof(T));
            items = own;
            capacity = newCapacity;
            flags &= uint8_t(~kNVectorBorrowed);
            return true;
        }
        auto* block = static_cast<T*>(NRealloc(items, size_t(newCapacity) * sizeof(T)));
        if (block == nullptr)
            return false;
        items = block;
        capacity = newCapacity;
        return true;
    }

    void copyIn(uint64_t position, const T* source, uint64_t length)
    {
        if (length != 0 && source != nullptr)
            std::memmove(items + position, source, size_t(length) * sizeof(T));
    }
};

// One record per element size, as the code base names them.
using NByteVector = NVector<uint8_t>;
using NUInt16Vector = NVector<uint16_t>;
using Array32 = NVector<uint32_t>;
using NPtrVector = NVector<void*>;
using NInt64Vector = NVector<int64_t>;
using NRangeArray = NVector<NRange>;
