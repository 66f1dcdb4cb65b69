// A small MPPC compressor (RDP 4.0 and 5.0 bit formats, greedy matches over a hash of three bytes) that the tests
// and the benchmark feed the decompressor with. One encoder keeps one history across packets, as a server does.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class MppcTestEncoder {
public:
    explicit MppcTestEncoder(bool big)
        : m_big(big)
        , m_size(big ? 65536 : 8192)
        , m_history(m_size)
        , m_table(1 << 15, -1)
    {
    }

    // One packet: the compressed bytes and its flags (PACKET_COMPRESSED, with AT_FRONT when the history restarted,
    // FLUSHED on the first packet).
    std::vector<uint8_t> compress(const uint8_t* data, size_t length, uint32_t& flags)
    {
        flags = 0x20 | (m_big ? 1 : 0);
        if (m_first) {
            flags |= 0x80;
            m_first = false;
        }
        if (m_pos + length > m_size) {
            flags |= 0x40;
            m_pos = 0;
            std::fill(m_table.begin(), m_table.end(), -1);
        }
        m_out.clear();
        m_acc = 0;
        m_bits = 0;
        std::memcpy(m_history.data() + m_pos, data, length);
        const size_t end = m_pos + length;
        size_t i = m_pos;
        while (i < end) {
            size_t bestLength = 0, bestOffset = 0;
            if (i + 3 <= end) {
                const uint32_t h = hash(i);
                const int32_t candidate = m_table[h];
                m_table[h] = int32_t(i);
                if (candidate >= 0 && size_t(candidate) < i && i - size_t(candidate) < m_size) {
                    size_t n = 0;
                    const size_t limit = std::min<size_t>(end - i, m_big ? 65535 : 8191);
                    while (n < limit && m_history[size_t(candidate) + n] == m_history[i + n])
                        ++n;
                    if (n >= 3) {
                        bestLength = n;
                        bestOffset = i - size_t(candidate);
                    }
                }
            }
            if (bestLength >= 3) {
                copy(uint32_t(bestOffset), uint32_t(bestLength));
                for (size_t k = 1; k < bestLength && i + k + 3 <= end; ++k)
                    m_table[hash(i + k)] = int32_t(i + k);
                i += bestLength;
            } else {
                literal(m_history[i]);
                ++i;
            }
        }
        m_pos = end;
        if (m_bits > 0) // padding with zero bits
            put(0, 8 - m_bits);
        return m_out;
    }

private:
    uint32_t hash(size_t i) const
    {
        const uint32_t v = uint32_t(m_history[i]) << 16 | uint32_t(m_history[i + 1]) << 8 | m_history[i + 2];
        return (v * 2654435761u) >> 17;
    }
    void put(uint32_t value, int n)
    {
        for (int b = n - 1; b >= 0; --b) {
            m_acc = uint8_t(m_acc << 1 | ((value >> b) & 1));
            if (++m_bits == 8) {
                m_out.push_back(m_acc);
                m_acc = 0;
                m_bits = 0;
            }
        }
    }
    void literal(uint8_t c)
    {
        if (c < 0x80)
            put(c, 8);
        else
            put(0x100 | (c & 0x7F), 9); // 10 + seven bits
    }
    void copy(uint32_t offset, uint32_t length)
    {
        if (m_big) {
            if (offset < 64)
                put(0x7C0 | offset, 11);
            else if (offset < 320)
                put(0x1E00 | (offset - 64), 13);
            else if (offset < 2368)
                put(0x7000 | (offset - 320), 15);
            else
                put(0x60000 | (offset - 2368), 19);
        } else {
            if (offset < 64)
                put(0x3C0 | offset, 10);
            else if (offset < 320)
                put(0xE00 | (offset - 64), 12);
            else
                put(0xC000 | (offset - 320), 16);
        }
        if (length == 3) {
            put(0, 1);
            return;
        }
        int k = 1;
        while (length >= (1u << (k + 2)))
            ++k;
        put((1u << k) - 1, k); // k ones
        put(0, 1);
        put(length - (1u << (k + 1)), k + 1);
    }

    bool m_big;
    size_t m_size;
    std::vector<uint8_t> m_history;
    std::vector<int32_t> m_table;
    size_t m_pos = 0;
    bool m_first = true;
    std::vector<uint8_t> m_out;
    uint8_t m_acc = 0;
    int m_bits = 0;
};
