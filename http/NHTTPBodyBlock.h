// A block of body bytes with fixed room, for handing a body on in large pieces: it is filled, read by
// the subscribers, and emptied for the next piece when nobody kept it (retain count one), so a fast body
// reuses the same memory instead of allocating (and faulting in) a fresh block per piece.
#pragma once

#include <cstdint>
#include <cstring>

#include "CvShared/core/NData.h"
#include "CvShared/core/NMemory.h"

class NHTTPBodyBlock final : public NData {
    N_CLASS_NAME(NHTTPBodyBlock)
public:
    N_QUERY_INTERFACE(NData)

    static NSmartPtr<NHTTPBodyBlock> blockWithCapacity(uint64_t capacity)
    {
        NSmartPtr<NHTTPBodyBlock> block = nMake<NHTTPBodyBlock>();
        block->m_bytes = static_cast<uint8_t*>(NMalloc(size_t(capacity)));
        if (block->m_bytes == nullptr)
            return nullptr;
        block->m_capacity = capacity;
        return block;
    }
    ~NHTTPBodyBlock() override { NFreeIfNotNull(m_bytes); }

    const uint8_t* bytes() const override { return m_length != 0 ? m_bytes : nullptr; }
    uint64_t length() const override { return m_length; }
    uint64_t capacity() const { return m_capacity; }
    uint64_t room() const { return m_capacity - m_length; }
    // The caller makes sure the bytes fit.
    void append(const uint8_t* bytes, uint64_t length)
    {
        std::memcpy(m_bytes + m_length, bytes, size_t(length));
        m_length += length;
    }
    void clear() { m_length = 0; }
    // Empties the block for the next piece when only the caller's `ownReferences` hold it; a block a
    // subscriber kept is left as it is (false).
    bool clearUnlessKept(uint32_t ownReferences)
    {
        if (retainCount() != ownReferences)
            return false;
        clear();
        return true;
    }

private:
    uint8_t* m_bytes = nullptr;
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;
};
