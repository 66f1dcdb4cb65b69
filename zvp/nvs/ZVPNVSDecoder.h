// The decoder of NVS, the own protocol's tile codec: frames of rectangles made of 8x8 tiles (flat
// colours, two-colour masks, repeats of a neighbour, and DCT tiles refined over several frames and
// kept in a store of coded tiles) drawn straight into the layer's framebuffer, under the layer's
// lock for the whole frame. Every byte comes from the remote side: each read, index and run is
// checked against the data, the tile grid and the store.
#pragma once

#include <cstdint>
#include <memory>

#include "zvp/nvs/NVSHuffmanTable.h"
#include "zvp/nvs/ZVPDecoder.h"

inline constexpr uint32_t kNVSMediaSubtype = 414;
inline constexpr uint32_t kNVSStoreSlots = 50000;
// The largest frame side the decoder takes.
inline constexpr int64_t kNVSMaxDimension = 16384;

enum NVSTileType : uint32_t {
    kNVSTileBlack = 0,
    kNVSTileWhite = 1,
    kNVSTileSolid = 2,
    kNVSTileBlackWhiteMask = 3,
    kNVSTileTwoColourMask = 4,
    kNVSTileRepeatLeft = 5,
    kNVSTileRepeatAbove = 6,
    kNVSTileDCT = 7,
    kNVSTileStoredDCT = 8,
    kNVSTileRewind = 9,
    kNVSTileSkip = 10,
};

struct NVSTileEntry {
    uint32_t type;
    int16_t coef[192];
    uint16_t slot;
    uint8_t count;
};

struct NVSStoreSlot {
    int16_t coef[192];
    uint8_t count;
};

class ZVPNVSDecoder : public ZVPDecoder {
    N_CLASS_NAME(ZVPNVSDecoder)
public:
    N_QUERY_INTERFACE(ZVPDecoder)

    // Zero-filled state, the default tables and the store; the class factory's creator.
    ZVPNVSDecoder();
    static NSmartPtr<ZVPNVSDecoder> create();
    ~ZVPNVSDecoder() override;

    NSmartPtr<NString> name() override;
    // 0 for subtype 414, else -1.
    int32_t setInputType(NMediaType* type) override;
    // One frame per sample; 0 or the first negative result. The sample's type gives the size
    // (Width and Height) at the first frame only.
    int32_t pushSample(NMediaSample* sample) override;

    // The frame decoder itself; width and height are used at the first frame only.
    int32_t decodeFrame(const uint8_t* data, uint64_t length, int64_t width, int64_t height);

    // State, for tests and tools.
    uint8_t quantFactor() const { return m_quantFactor; }
    const uint16_t* lumaQuant() const { return m_work->qLuma; }
    const uint16_t* chromaQuant() const { return m_work->qChroma; }
    uint32_t storeCount() const { return m_storeCount; }
    uint32_t storeNext() const { return m_storeNext; }
    const NVSStoreSlot& storeSlot(uint32_t index) const { return m_store[index]; }
    int64_t tilesWide() const { return m_tilesW; }
    int64_t tilesHigh() const { return m_tilesH; }
    // Null outside the grid or before the first frame.
    const NVSTileEntry* tileEntry(int64_t column, int64_t row) const;

    // The bit reader over one frame: most significant bit first, through a 64-bit accumulator.
    struct BitReader {
        const uint8_t* data;
        uint64_t size;
        uint64_t position;
        uint64_t accumulator;
        int32_t bits;
    };

private:
    struct alignas(16) WorkBlock {
        uint16_t qLuma[64];
        uint16_t qChroma[64];
        int16_t coef[192];
        int16_t samples[192];
        uint32_t pixels[64];
    };

    int32_t setupOptimizations();
    int32_t initialise(int64_t width, int64_t height);
    int32_t receiveTables(BitReader& reader);
    void setQuantFactor(uint32_t factor);
    int32_t decodeRect(BitReader& reader, int64_t x, int64_t y, int64_t width, int64_t height, uint32_t passLen);
    int32_t decodeTile(BitReader& reader, uint32_t type, NVSTileEntry& entry, int64_t x, int64_t y, int64_t tw,
        int64_t th, uint32_t passLen, uint16_t& skip, int64_t column, int64_t row);
    int32_t decodeDCTTile(BitReader& reader, NVSTileEntry& entry, uint32_t passLen);
    int32_t decodeComponent(BitReader& reader, int16_t* block, bool fresh, const NVSHuffmanTable& dc,
        const NVSHuffmanTable& ac, uint32_t start, uint32_t end);
    bool isWholeTile(int64_t x, int64_t y, int64_t tw, int64_t th) const;
    void fillTile(uint32_t colour, int64_t x, int64_t y, int64_t tw, int64_t th);
    void copyTile(int64_t fromX, int64_t fromY, int64_t x, int64_t y);
    void drawMaskTile(
        const uint8_t* mask, uint32_t colour0, uint32_t colour1, int64_t x, int64_t y, int64_t tw, int64_t th);
    void drawDCTTile(int64_t x, int64_t y, int64_t tw, int64_t th);

    bool m_initialised = false;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_tilesW = 0;
    int64_t m_tilesH = 0;
    uint8_t m_quantFactor = 0;
    WorkBlock* m_work = nullptr;
    uint8_t m_tableBits[4][17] = {};
    uint8_t m_tableValues[4][256] = {};
    NVSHuffmanTable m_tables[4];
    std::unique_ptr<NVSTileEntry[]> m_cache;
    std::unique_ptr<NVSStoreSlot[]> m_store;
    uint32_t m_storeCount = 0;
    uint32_t m_storeNext = 0;
    bool m_setUp = false;
    int32_t m_setUpFormat = -1;
    void (*m_idct)(const uint16_t*, const int16_t*, int16_t*) = nullptr;
    void (*m_idctPair)(const uint16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*) = nullptr;
    void (*m_convert)(const int16_t*, uint32_t*) = nullptr;
    // The bitmap drawn into during the current frame.
    NBitmap* m_bitmap = nullptr;
    int64_t m_clipWidth = 0;
    int64_t m_clipHeight = 0;
};
