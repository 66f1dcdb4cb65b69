// RemoteFX decoding: a message (sync, codec versions, channels and context header blocks, then frames of a region
// and a tile set) into its update rectangles and 64 x 64 tiles already converted to pixels. The context keeps the
// header state from one message to the next and decodes tiles on its own thread pool while parsing continues.
#pragma once

#include <cstdint>

struct PrimitivesTable;
struct RfxContextPriv;

struct RfxRect {
    uint16_t x, y, width, height;
};

struct RfxTile {
    uint16_t x, y;
    uint8_t* data; // 64 x 64 pixels, 256 bytes a row
    bool allocated;
    uint8_t quantIdxY, quantIdxCb, quantIdxCr;
    uint16_t xIdx, yIdx;
    uint16_t YLen, CbLen, CrLen;
    const uint8_t* YData;
    const uint8_t* CbData;
    const uint8_t* CrData;
    uint8_t* YCbCrData;
};

struct RfxMessage {
    uint32_t frameIndex;
    uint16_t numRects;
    RfxRect* rects;
    bool freeRects;
    uint16_t numTiles;
    RfxTile** tiles;
    bool freeArray;
};

struct RfxContext;
using RfxQuantizationDecode = void (*)(int16_t* buffer, const uint32_t* quantVals);
using RfxDwtDecode = void (*)(int16_t* buffer, int16_t* scratch);

enum : uint32_t { kRfxRlgr1 = 0, kRfxRlgr3 = 1 };

struct RfxContext {
    uint32_t state;
    bool encoder;
    uint16_t flags;
    uint16_t properties;
    uint16_t width, height;
    uint32_t mode;
    uint32_t version;
    uint32_t codecId;
    uint32_t codecVersion;
    uint32_t pixelFormat; // 0 B,G,R,255; 1 R,G,B,255; 2 B,G,R; 3 R,G,B; others leave tiles alone
    uint8_t bitsPerPixel;
    uint32_t frameIndex;
    uint8_t numQuant;
    uint32_t* quants;
    uint32_t headerFlags; // 1 sync, 2 context, 4 codec versions, 8 channels
    RfxQuantizationDecode quantizationDecode;
    RfxDwtDecode dwtDecode;
    PrimitivesTable* prims;
    RfxContextPriv* priv;
};

RfxContext* rfx_context_create(bool encoder);
void rfx_context_destroy(RfxContext* context);
bool rfx_context_reset(RfxContext* context, uint16_t width, uint16_t height);
void rfx_context_set_pixel_format(RfxContext* context, uint32_t format);
// Whether tiles decode on the context's pool; the registry's "UseThreads" gives the default.
void rfx_context_set_use_threads(RfxContext* context, bool useThreads);

// Null on any malformed or refused message (a warning goes to standard error).
RfxMessage* rfx_process_message(RfxContext* context, const uint8_t* data, uint32_t length);
void rfx_message_free(RfxContext* context, RfxMessage* message);
uint16_t rfx_message_tile_count(const RfxMessage* message);
RfxTile* rfx_message_tile(const RfxMessage* message, uint32_t index);
uint16_t rfx_message_rect_count(const RfxMessage* message);
const RfxRect* rfx_message_rect(const RfxMessage* message, uint32_t index);

// The tile pipeline, shared with the progressive codec.
bool rfx_decode_tile(RfxContext* context, RfxTile* tile, uint8_t* dst, uint32_t stride);
void rfx_decode_component(
    RfxContext* context, const uint32_t* quantVals, const uint8_t* data, uint32_t size, int16_t* plane);
// Values written (at most capacity). mode kRfxRlgr1 or kRfxRlgr3.
int32_t rlgr_decode(uint32_t mode, const uint8_t* data, int32_t size, int16_t* out, uint32_t capacity);
void differential_decode(int16_t* buffer, uint32_t count);
void rfx_dequantize(int16_t* buffer, const uint32_t* quantVals);
void rfx_dwt_2d_decode(int16_t* buffer, int16_t* scratch);
void rfx_dwt_2d_decode_level(int16_t* area, int16_t* scratch, uint32_t subbandWidth);
