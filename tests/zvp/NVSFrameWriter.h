// Writes NVS frames for tests, tools and benchmarks: the fields most significant bit first, the tile
// types, and DCT tiles Huffman-coded with the tables the frame's reader will use.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "zvp/nvs/NVSHuffmanTable.h"

class NVSFrameWriter {
public:
    // A code per symbol from a table's 17-byte counts and its values.
    struct Codes {
        std::map<uint8_t, std::pair<int, uint32_t>> bySymbol;

        Codes() = default;
        // At most valueCount symbols: a malformed table may count more codes than it has values.
        Codes(const uint8_t* bits, const uint8_t* values, int valueCount = 256)
        {
            uint32_t code = 0;
            int p = 0;
            for (int l = 1; l <= 16; ++l) {
                for (int i = 0; i < bits[l]; ++i, ++p) {
                    if (p < valueCount)
                        bySymbol.emplace(values[p], std::make_pair(l, code));
                    ++code;
                }
                code <<= 1;
            }
        }
    };

    static std::vector<Codes> defaultCodes()
    {
        using namespace nvstables;
        return { Codes(kDCLumaBits, kDCLumaValues), Codes(kACLumaBits, kACLumaValues),
            Codes(kDCChromaBits, kDCChromaValues), Codes(kACChromaBits, kACChromaValues) };
    }

    NVSFrameWriter()
        : m_codes(defaultCodes())
    {
    }

    void bits(uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_current = uint8_t(m_current << 1 | ((value >> i) & 1));
            if (++m_used == 8) {
                m_bytes.push_back(m_current);
                m_current = 0;
                m_used = 0;
            }
        }
    }
    void byte(uint8_t value) { bits(value, 8); }
    void flags(bool tables, bool factor, bool clear)
    {
        bits(tables, 1);
        bits(factor, 1);
        bits(clear, 1);
    }
    // The four tables in the order DC luma, AC luma, DC chroma, AC chroma; later DCT tiles use them.
    void tables(const uint8_t* const bitsOf[4], const uint8_t* const valuesOf[4], const int valueCounts[4])
    {
        for (int t = 0; t < 4; ++t) {
            for (int i = 0; i < 17; ++i)
                byte(bitsOf[t][i]);
            for (int i = 0; i < 162; ++i)
                byte(i < valueCounts[t] ? valuesOf[t][i] : 0);
        }
        m_codes.clear();
        for (int t = 0; t < 4; ++t)
            m_codes.emplace_back(bitsOf[t], valuesOf[t], valueCounts[t]);
    }
    void defaultTables()
    {
        using namespace nvstables;
        const uint8_t* const b[4] = { kDCLumaBits, kACLumaBits, kDCChromaBits, kACChromaBits };
        const uint8_t* const v[4] = { kDCLumaValues, kACLumaValues, kDCChromaValues, kACChromaValues };
        const int n[4] = { 12, 162, 12, 162 };
        tables(b, v, n);
    }
    void rect(uint32_t x8, uint32_t y8, uint32_t width, uint32_t height, uint32_t passLen = 64, uint32_t command = 0)
    {
        bits(command, 2);
        bits(x8, 13);
        bits(y8, 13);
        bits(width, 16);
        bits(height, 16);
        bits(passLen - 1, 6);
        m_passLen = passLen;
    }
    void tile(uint32_t type) { bits(type, 4); }
    void white() { tile(1); }
    void solid(uint8_t red, uint8_t green, uint8_t blue)
    {
        tile(2);
        byte(red);
        byte(green);
        byte(blue);
    }
    void mask(const uint8_t colour0[3], const uint8_t colour1[3], const uint8_t rows[8])
    {
        tile(4);
        for (int i = 0; i < 3; ++i)
            byte(colour0[i]);
        for (int i = 0; i < 3; ++i)
            byte(colour1[i]);
        for (int i = 0; i < 8; ++i)
            byte(rows[i]);
    }
    void code(int table, uint8_t symbol)
    {
        auto found = m_codes[size_t(table)].bySymbol.find(symbol);
        if (found == m_codes[size_t(table)].bySymbol.end())
            std::abort();
        bits(found->second.second, found->second.first);
    }
    static int sizeOf(int value)
    {
        int size = 0;
        for (int magnitude = std::abs(value); magnitude != 0; magnitude >>= 1)
            ++size;
        return size;
    }
    void value(int v)
    {
        int size = sizeOf(v);
        if (size != 0)
            bits(uint32_t(v >= 0 ? v : v + (1 << size) - 1), size);
    }
    // A DCT tile; coef holds Y, Cb, Cr in storage order. The band is that of the tile's current count
    // (ignored for a fresh tile): positions start to end - 1 are coded, the DC when fresh.
    void dct(const int16_t* coef, bool fresh, bool update, uint32_t count)
    {
        tile(7);
        bits(fresh, 1);
        bits(update, 1);
        uint32_t start = fresh ? 1 : (count < 1 ? 1 : count);
        uint32_t end = fresh ? (m_passLen < 64 ? m_passLen : 64) : (start + m_passLen < 64 ? start + m_passLen : 64);
        for (int component = 0; component < 3; ++component) {
            const int16_t* block = coef + 64 * component;
            int dc = component == 0 ? 0 : 2, ac = dc + 1;
            if (fresh) {
                code(dc, uint8_t(sizeOf(block[0])));
                value(block[0]);
            }
            if (end < 2)
                continue;
            int run = 0;
            for (uint32_t k = start; k < end; ++k) {
                int v = block[nvstables::kZigZag[k]];
                if (v == 0) {
                    ++run;
                    continue;
                }
                for (; run > 15; run -= 16)
                    code(ac, 0xF0);
                code(ac, uint8_t(run << 4 | sizeOf(v)));
                value(v);
                run = 0;
            }
            if (run != 0)
                code(ac, 0x00);
        }
    }
    // The end command and the last byte, padded with zeros.
    std::vector<uint8_t> end()
    {
        bits(2, 2);
        return finish();
    }
    std::vector<uint8_t> finish()
    {
        std::vector<uint8_t> out = m_bytes;
        if (m_used != 0)
            out.push_back(uint8_t(m_current << (8 - m_used)));
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
    uint8_t m_current = 0;
    int m_used = 0;
    uint32_t m_passLen = 64;
    std::vector<Codes> m_codes;
};
