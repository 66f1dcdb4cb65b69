#include "CvShared/core/NObjectSlab.h"

#include "CvShared/core/NLargeBlockAllocator.h"

namespace {

// Under the address sanitizer blocks come from the heap, where it and the leak checker see them.
#ifdef ZV_LARGE_BLOCKS_FROM_NEW
void* mapBlock()
{
    return ::operator new(NObjectSlab::kBlockSize, std::align_val_t(NObjectSlab::kBlockSize), std::nothrow);
}

void unmapBlock(void* block)
{
    ::operator delete(block, std::align_val_t(NObjectSlab::kBlockSize));
}
#else
void* mapBlock()
{
    return NLargeBlock::map(NObjectSlab::kBlockSize);
}

void unmapBlock(void* block)
{
    NLargeBlock::unmap(block, NObjectSlab::kBlockSize);
}
#endif

} // namespace

NObjectSlab::~NObjectSlab()
{
    finishBlock();
}

bool NObjectSlab::nextBlock()
{
    if (m_failed)
        return false;
    finishBlock();
    void* memory = mapBlock();
    if (memory == nullptr) {
        m_failed = true;
        return false;
    }
    m_block = new (memory) Block { kFilling };
    m_next = static_cast<char*>(memory) + kHeaderSize;
    m_end = static_cast<char*>(memory) + kBlockSize;
    return true;
}

void NObjectSlab::finishBlock()
{
    if (m_block == nullptr)
        return;
    // What is left is the count of objects still alive: once none is, nothing holds the block.
    const uint64_t hold = kFilling - m_placed;
    if (m_block->live.fetch_sub(hold, std::memory_order_acq_rel) == hold)
        freeBlock(m_block);
    m_block = nullptr;
    m_placed = 0;
    m_next = m_end = nullptr;
}

void NObjectSlab::release(const void* object)
{
    auto* block = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(object) & ~uintptr_t(kBlockSize - 1));
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        freeBlock(block);
}

void NObjectSlab::freeBlock(Block* block)
{
    block->~Block();
    unmapBlock(block);
}
