// Places the many small objects of one large tree (a parsed property list's strings, numbers, data and
// arrays) side by side in blocks of 2 MiB instead of one heap allocation each. A list of half a million
// leaves spent a third of its parse in malloc and free and touched every page of a heap twice its
// size; packed in blocks backed by huge pages it touches a third fewer bytes and takes one page fault
// per block.
//
// The objects stay ordinary reference-counted objects: each is released on its own, on any thread, and a
// block goes back to the system when the last of its objects has gone and the slab has moved on. The
// price is that an object kept longer keeps its whole block: use a slab for trees that are used and let
// go of as a whole, not for a few values picked out of a large list and kept for good (copy those).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "CvShared/core/NObject.h"

class NObjectSlab {
public:
    // Blocks are aligned to their size, so an object finds its block from its own address.
    static constexpr size_t kBlockSize = 2 * 1024 * 1024;
    // Larger objects come from the heap as usual.
    static constexpr size_t kMaxObjectSize = 64 * 1024;

    NObjectSlab() = default;
    // Lets go of the block being filled; the objects keep it until they are gone.
    ~NObjectSlab();
    NObjectSlab(const NObjectSlab&) = delete;
    NObjectSlab& operator=(const NObjectSlab&) = delete;

    // A new T of `extraBytes` more than its size (for contents that follow the object), born with a
    // retain count of 0 like any object; null when no block can be had or the object is too large, so
    // that the caller makes it the usual way.
    template <class T, class... Args> T* make(size_t extraBytes, Args&&... args)
    {
        void* memory = allocate(sizeof(T) + extraBytes);
        if (memory == nullptr)
            return nullptr;
        T* object = new (memory) T(std::forward<Args>(args)...);
        static_cast<NObject*>(object)->m_inSlab = true;
        return object;
    }

    // Called for a placed object once it has been destroyed (NObject::dealloc does it).
    static void release(const void* object);

private:
    struct Block {
        // Objects placed and not yet released, plus kFilling while the slab still places objects in it.
        std::atomic<uint64_t> live;
    };
    static constexpr uint64_t kFilling = uint64_t(1) << 62;
    static constexpr size_t kAlignment = alignof(std::max_align_t);
    static constexpr size_t kHeaderSize = (sizeof(Block) + kAlignment - 1) & ~(kAlignment - 1);

    void* allocate(size_t bytes)
    {
        if (bytes > kMaxObjectSize)
            return nullptr;
        bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
        if (bytes > size_t(m_end - m_next) && !nextBlock())
            return nullptr;
        void* memory = m_next;
        m_next += bytes;
        ++m_placed;
        return memory;
    }
    bool nextBlock();
    // Hands the slab's hold on the current block back.
    void finishBlock();
    static void freeBlock(Block* block);

    Block* m_block = nullptr;
    // Objects placed in the current block, added to its count when the slab moves on.
    uint64_t m_placed = 0;
    char* m_next = nullptr;
    char* m_end = nullptr;
    bool m_failed = false;
};
