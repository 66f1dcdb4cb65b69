// Progressive RemoteFX of the graphics pipeline: per-surface grids of 64 x 64 tiles that keep their wavelet
// coefficients between passes; a first (or simple) pass decodes a tile afresh with RLGR1, an upgrade pass adds
// precision from its SRL and raw bit streams, and every pass ends in the reduce-extrapolate inverse wavelet and
// the YCbCr conversion into the tile's own pixels. The caller copies the decoded tiles into its surface.
#pragma once

#include <cstdint>

struct ComponentQuant {
    uint8_t v[10]; // LL3, HL3, LH3, HH3, HL2, LH2, HH2, HL1, LH1, HH1
};

struct ProgressiveQuant {
    uint8_t quality;
    ComponentQuant yQuant, cbQuant, crQuant;
};

struct ProgressiveRect {
    uint16_t x, y, width, height;
};

struct ProgressiveTile {
    uint16_t blockType;
    uint32_t blockLen;
    uint8_t quantIdx[3]; // Y, Cb, Cr
    uint16_t xIdx, yIdx;
    uint8_t flags; // bit 0: add the new coefficients to the kept ones
    uint8_t quality; // 0xFF: full quality
    uint16_t len[4]; // y, cb, cr, tail of a simple or first tile
    const uint8_t* areas[4];
    uint16_t srlLen[3], rawLen[3]; // of an upgrade tile
    const uint8_t* srlData[3];
    const uint8_t* rawData[3];
    uint32_t x, y, width, height;
    uint8_t* data; // 64 x 64 pixels, stride 256, once decoded
    int16_t* current; // three planes of 4096 kept coefficients
    int16_t* sign; // three planes of 4096 first-pass values
    uint32_t pass;
    ComponentQuant bitPos[3], quant[3], progQuant[3];
};

struct ProgressiveSurface {
    uint16_t surfaceId;
    uint32_t width, height;
    uint32_t gridWidth, gridHeight, gridSize;
    ProgressiveTile* tiles;
};

struct ProgressiveRegion {
    uint16_t blockType;
    uint32_t blockLen;
    uint8_t tileSize;
    uint16_t numRects;
    uint8_t numQuant;
    uint8_t numProgQuant;
    uint8_t flags;
    uint16_t numTiles; // after a call: the entries of tiles
    uint32_t tileDataSize;
    ProgressiveRect* rects;
    ComponentQuant* quantVals;
    ProgressiveQuant* quantProgVals;
    ProgressiveTile** tiles;
};

struct ProgressiveSurfaceTable;

struct ProgressiveContext {
    bool encoder;
    bool useRgbx;
    uint32_t rectsCapacity;
    ProgressiveRect* rectsBuffer;
    uint32_t tilesCapacity;
    ProgressiveTile** tilesBuffer;
    uint32_t quantCapacity;
    ComponentQuant* quantBuffer;
    uint32_t progQuantCapacity;
    ProgressiveQuant* progQuantBuffer;
    ProgressiveRegion region;
    ProgressiveQuant quantProgValFull;
    ProgressiveSurfaceTable* surfaceContexts;
    int16_t* work; // three planes of 4096 and a 4096-value scratch plane
};

// Grids above this many cells are refused: the cell index and tile counter are 16-bit.
inline constexpr uint32_t kProgressiveMaxGridCells = 65535;

ProgressiveContext* progressive_context_new(bool encoder);
bool progressive_context_reset(ProgressiveContext* context);
void progressive_context_free(ProgressiveContext* context);
// 1 when a context for the id exists (its size stays) or was made; -1 when it cannot be made, also for grids
// above kProgressiveMaxGridCells.
int progressive_create_surface_context(
    ProgressiveContext* context, uint16_t surfaceId, uint32_t width, uint32_t height);
int progressive_delete_surface_context(ProgressiveContext* context, uint16_t surfaceId);
ProgressiveSurface* progressive_get_surface_data(ProgressiveContext* context, uint16_t surfaceId);

// 1 on success (also for an empty input); a negative code otherwise. Afterwards region.rects and region.tiles
// describe the last region block: every decoded tile of the surface inside its tile bounds.
int progressive_decompress(ProgressiveContext* context, const uint8_t* data, uint32_t length, uint8_t* dst,
    uint32_t dstFormat, uint32_t dstStride, uint32_t nXDst, uint32_t nYDst, void* invalidRegion, uint16_t surfaceId);

// The one-dimensional reduce-extrapolate step: nL low and nH high values per row into nL + nH values.
void progressive_idwt_row(const int16_t* low, uint32_t lowStep, const int16_t* high, uint32_t highStep, int16_t* dst,
    uint32_t dstStep, uint32_t nL, uint32_t nH, uint32_t rows);
// One SRL value of an upgrade pass from a bit string of '0'/'1' characters (for tests); *used gets the bits read.
int16_t progressive_srl_read_bits(const char* bits, uint32_t valueBits, uint32_t* used);
