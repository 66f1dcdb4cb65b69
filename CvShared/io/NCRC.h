// Table-driven CRC-32 (MPEG-2 parameters) and CRC-16 (polynomial 0x8005, inverted) checksums.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NCRC : public NObject {
    N_CLASS_NAME(NCRC)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's single instance; the checksums themselves need none.
    static NSmartPtr<NCRC> shared();

    static uint32_t crc32(const void* bytes, int32_t length);
    static uint16_t crc16(const void* bytes, uint32_t length);
};
