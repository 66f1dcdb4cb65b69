// A bounds-checked little-endian reader over a byte range: every read fails (and leaves ok false) past the end,
// so a parser checks once at the end of a record.
#pragma once

#include <cstddef>
#include <cstdint>

struct RdpByteReader {
    const uint8_t* data;
    size_t length;
    size_t pos = 0;
    bool ok = true;

    RdpByteReader(const uint8_t* d, size_t n)
        : data(d)
        , length(n)
    {
    }
    size_t remaining() const { return pos < length ? length - pos : 0; }
    bool need(size_t n)
    {
        if (!ok || n > remaining()) {
            ok = false;
            return false;
        }
        return true;
    }
    uint8_t u8() { return need(1) ? data[pos++] : 0; }
    int8_t i8() { return int8_t(u8()); }
    uint16_t u16()
    {
        if (!need(2))
            return 0;
        uint16_t v = uint16_t(data[pos] | data[pos + 1] << 8);
        pos += 2;
        return v;
    }
    int16_t i16() { return int16_t(u16()); }
    uint32_t u24()
    {
        if (!need(3))
            return 0;
        uint32_t v = uint32_t(data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16);
        pos += 3;
        return v;
    }
    uint32_t u32()
    {
        if (!need(4))
            return 0;
        uint32_t v = uint32_t(data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16 | uint32_t(data[pos + 3]) << 24);
        pos += 4;
        return v;
    }
    const uint8_t* take(size_t n)
    {
        if (!need(n))
            return nullptr;
        const uint8_t* p = data + pos;
        pos += n;
        return p;
    }
    bool skip(size_t n) { return take(n) != nullptr || n == 0; }
};
