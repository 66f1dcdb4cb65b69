// RemoteFX messages built block by block for the decoder tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace rfxtest {

using Bytes = std::vector<uint8_t>;

inline void u16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void u32(Bytes& b, uint32_t v)
{
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}

inline Bytes block(uint16_t type, const Bytes& body)
{
    Bytes b;
    u16(b, type);
    u32(b, uint32_t(body.size() + 6));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes channelBlock(uint16_t type, const Bytes& body, uint8_t channel = 0)
{
    Bytes withChannel(body.size() + 2);
    withChannel[0] = 1;
    withChannel[1] = channel;
    std::copy(body.begin(), body.end(), withChannel.begin() + 2);
    return block(type, withChannel);
}

inline Bytes syncBlock()
{
    Bytes b;
    u32(b, 0xCACCACCA);
    u16(b, 0x0100);
    return block(0xCCC0, b);
}

inline Bytes codecVersions()
{
    Bytes b = { 1, 1 };
    u16(b, 0x0100);
    return block(0xCCC1, b);
}

inline Bytes channels(uint16_t width, uint16_t height, int extra = 0)
{
    Bytes b = { uint8_t(1 + extra), 0 };
    u16(b, width);
    u16(b, height);
    for (int i = 0; i < extra; ++i) {
        b.push_back(uint8_t(i + 1));
        u16(b, 1);
        u16(b, 1);
    }
    return block(0xCCC2, b);
}

// entropy 1: RLGR1, 4: RLGR3.
inline Bytes context(uint32_t entropy = 1)
{
    Bytes b = { 0 };
    u16(b, 64);
    u16(b, entropy << 9);
    return channelBlock(0xCCC3, b, 0xFF);
}

inline Bytes headers(uint16_t width = 64, uint16_t height = 64, uint32_t entropy = 1)
{
    Bytes b = syncBlock();
    for (const Bytes& part : { codecVersions(), channels(width, height), context(entropy) })
        b.insert(b.end(), part.begin(), part.end());
    return b;
}

inline Bytes frameBegin()
{
    Bytes b;
    u32(b, 0);
    u16(b, 1);
    return channelBlock(0xCCC4, b);
}

inline Bytes frameEnd()
{
    return channelBlock(0xCCC5, {});
}

struct Rect {
    uint16_t x, y, w, h;
};

inline Bytes region(const std::vector<Rect>& rects, uint16_t regionType = 0xCAC1)
{
    Bytes b = { 1 };
    u16(b, uint16_t(rects.size()));
    for (const Rect& r : rects) {
        u16(b, r.x);
        u16(b, r.y);
        u16(b, r.w);
        u16(b, r.h);
    }
    u16(b, regionType);
    u16(b, 1);
    return channelBlock(0xCCC6, b);
}

struct Tile {
    uint8_t qY = 0, qCb = 0, qCr = 0;
    uint16_t xIdx = 0, yIdx = 0;
    Bytes y, cb, cr;
    uint32_t extra = 0; // bytes after the components inside the block
    int32_t yLen = -1; // a YLen other than the Y bytes' length
};

inline Bytes tileBlock(const Tile& t)
{
    Bytes b = { t.qY, t.qCb, t.qCr };
    u16(b, t.xIdx);
    u16(b, t.yIdx);
    u16(b, uint16_t(t.yLen >= 0 ? uint32_t(t.yLen) : t.y.size()));
    u16(b, uint16_t(t.cb.size()));
    u16(b, uint16_t(t.cr.size()));
    for (const Bytes* part : { &t.y, &t.cb, &t.cr })
        b.insert(b.end(), part->begin(), part->end());
    b.insert(b.end(), t.extra, 0xEE);
    return block(0xCAC3, b);
}

// Each quantisation set is 10 values in the order LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1.
inline Bytes tileSet(const std::vector<std::vector<uint8_t>>& quants, const std::vector<Tile>& tiles)
{
    Bytes tileBytes;
    for (const Tile& t : tiles) {
        Bytes one = tileBlock(t);
        tileBytes.insert(tileBytes.end(), one.begin(), one.end());
    }
    Bytes b;
    u16(b, 0xCAC2);
    u16(b, 0);
    u16(b, 0);
    b.push_back(uint8_t(quants.size()));
    b.push_back(64);
    u16(b, uint16_t(tiles.size()));
    u32(b, uint32_t(tileBytes.size()));
    for (const auto& q : quants)
        for (size_t i = 0; i < 10; i += 2)
            b.push_back(uint8_t(q[i] | q[i + 1] << 4));
    b.insert(b.end(), tileBytes.begin(), tileBytes.end());
    return channelBlock(0xCCC7, b);
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline const std::vector<uint8_t> kQuant6(10, 6);

} // namespace rfxtest

namespace rfxtest {

// An RLGR1 encoder written from the adaptive run-length / Golomb-Rice description, for round trips.
class BitWriter {
public:
    void bit(uint32_t b)
    {
        if (m_bits % 8 == 0)
            m_out.push_back(0);
        if (b)
            m_out.back() |= uint8_t(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    void bits(uint32_t value, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;)
            bit((value >> i) & 1);
    }
    const Bytes& bytes() const { return m_out; }

private:
    Bytes m_out;
    size_t m_bits = 0;
};

inline void golombRice(BitWriter& w, uint32_t value, uint32_t& kr, uint32_t& krp)
{
    uint32_t vk = value >> kr;
    for (uint32_t i = 0; i < vk; ++i)
        w.bit(1);
    w.bit(0);
    w.bits(value & ((1u << kr) - 1), kr);
    if (vk == 0)
        krp = krp > 2 ? krp - 2 : 0;
    else if (vk > 1)
        krp = std::min<uint32_t>(krp + vk, 80);
    kr = krp >> 3;
}

inline Bytes rlgr1Encode(const std::vector<int16_t>& values)
{
    BitWriter w;
    uint32_t k = 1, kp = 8, kr = 1, krp = 8;
    size_t i = 0;
    while (i < values.size()) {
        if (k) {
            size_t zeros = 0;
            while (i + zeros < values.size() && values[i + zeros] == 0)
                ++zeros;
            while (zeros >= (size_t(1) << k)) {
                w.bit(0);
                zeros -= size_t(1) << k;
                i += size_t(1) << k;
                kp = std::min<uint32_t>(kp + 4, 80);
                k = kp >> 3;
            }
            if (i + zeros >= values.size()) {
                // The input ends inside a run: one more full run, which the decoder cuts at its capacity.
                if (zeros)
                    w.bit(0);
                break;
            }
            w.bit(1);
            w.bits(uint32_t(zeros), k);
            i += zeros;
            int32_t v = values[i++];
            w.bit(v < 0 ? 1 : 0);
            golombRice(w, uint32_t(std::abs(v)) - 1, kr, krp);
            kp = kp > 6 ? kp - 6 : 0;
            k = kp >> 3;
        } else {
            int32_t v = values[i++];
            uint32_t mapped = v >= 0 ? uint32_t(2 * v) : uint32_t(-2 * v - 1);
            golombRice(w, mapped, kr, krp);
            if (mapped == 0)
                kp = std::min<uint32_t>(kp + 3, 80);
            else
                kp = kp > 3 ? kp - 3 : 0;
            k = kp >> 3;
        }
    }
    return w.bytes();
}

// A component whose coefficients are all zero but the first LL3 value: a flat plane of value * 2^(q - 1).
inline Bytes flatComponent(int16_t value)
{
    std::vector<int16_t> coefficients(4096, 0);
    coefficients[4032] = value;
    return rlgr1Encode(coefficients);
}

} // namespace rfxtest
