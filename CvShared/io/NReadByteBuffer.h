// A reading cursor over a block of bytes that the caller owns, with the readers of the
// zigzag varints that NWriteByteBuffer writes.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"

struct NReadByteBuffer {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint64_t position = 0;

    // 0, or -10 when the bytes end inside the varint (the position stays at its start), or -4 when
    // the encoding holds more than 64 bits (more than 10 bytes, or a tenth byte above 1; consumed, out
    // untouched). A null out pointer only skips the value.
    int32_t readVarint(int64_t* out);
    int32_t readInt64(int64_t* out) { return readVarint(out); }
    // As readVarint; -4 when the value is negative (consumed, out untouched).
    int32_t readUInt64(uint64_t* out);
    // As readVarint; -4 when the value does not fit 32 bits (consumed, out untouched).
    int32_t readUInt32(uint32_t* out);

    // A varint length, then that many bytes into a new data. A length below 1 succeeds and leaves out
    // untouched; -10 when the bytes would run past the end (the position then stays at the field).
    int32_t readData(NSmartPtr<NData>& out);
    // The byte count of the varint that starts the n bytes, or -1 when none of them ends it.
    static int64_t varintLength(const uint8_t* bytes, uint64_t n);
};

// The zigzag mapping shared by the writer and the readers: 0, -1, 1, -2 become 0, 1, 2, 3.
inline uint64_t NZigzagEncode(int64_t value)
{
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

inline int64_t NZigzagDecode(uint64_t value)
{
    return static_cast<int64_t>((value >> 1) ^ (0 - (value & 1)));
}
