// The graphics objects the software GDI provides to the update side: bitmaps and glyphs made through the
// registry's factories (the caches keep them), the glyph drawing brackets, and the pointer callbacks of the
// session; a pointer record keeps its own copies of the masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct rdpContext;

class RdpBitmapBase {
public:
    RdpBitmapBase() = default;
    RdpBitmapBase(const RdpBitmapBase&) = delete;
    RdpBitmapBase& operator=(const RdpBitmapBase&) = delete;
    virtual ~RdpBitmapBase();

    uint32_t length = 0; // bytes of data
    uint8_t* data = nullptr; // std::malloc'd pixels, freed here
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t width = 0, height = 0, bpp = 0;
    bool compressed = false;

    void setRectangle(uint32_t l, uint32_t t, uint32_t r, uint32_t b);
    void setDimensions(uint32_t w, uint32_t h);

    virtual void newBitmap(rdpContext* context) = 0;
    virtual void freeBitmap(rdpContext* context) = 0;
    virtual void paint(rdpContext* context) = 0;
    virtual void decompress(rdpContext* context, const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel,
        uint32_t byteCount, bool isCompressed)
        = 0;
    virtual void setSurface(rdpContext* context, bool primary) = 0;
};

class RdpGlyphBase {
public:
    RdpGlyphBase() = default;
    RdpGlyphBase(const RdpGlyphBase&) = delete;
    RdpGlyphBase& operator=(const RdpGlyphBase&) = delete;
    virtual ~RdpGlyphBase();

    uint8_t* aj = nullptr; // 1-bpp rows, std::malloc'd, freed here (taken over from the order's glyph data)
    int32_t x = 0, y = 0;
    uint32_t cx = 0, cy = 0, cb = 0;

    virtual void newGlyph(rdpContext* context) = 0;
    virtual void draw(rdpContext* context, int32_t x, int32_t y) = 0;
};

// A pointer shape with its own copies of the masks.
struct RdpPointerRecord {
    uint32_t lengthXorMask = 0;
    uint8_t* xorMaskData = nullptr;
    uint32_t lengthAndMask = 0;
    uint8_t* andMaskData = nullptr;
    uint32_t xPos = 0, yPos = 0; // hot spot
    uint32_t width = 0, height = 0, xorBpp = 0;

    RdpPointerRecord() = default;
    RdpPointerRecord(const RdpPointerRecord&) = delete;
    RdpPointerRecord& operator=(const RdpPointerRecord&) = delete;
    ~RdpPointerRecord() { release(); }

    // Copies the bytes when both data and length are non-zero; false when memory cannot be had.
    bool setXorMask(const uint8_t* bytes, uint32_t byteCount);
    bool setAndMask(const uint8_t* bytes, uint32_t byteCount);
    void release();
};

class MRDPPointerCallbacks {
public:
    virtual ~MRDPPointerCallbacks() = default;
    virtual void setPointer(rdpContext* context, const RdpPointerRecord* pointer) = 0;
    virtual void setNullPointer(rdpContext* context) = 0;
    virtual void setDefaultPointer(rdpContext* context) = 0;
};

struct RdpGraphicsRegistry {
    void* target = nullptr; // the GDI
    std::function<RdpBitmapBase*(rdpContext*)> bitmapFactory;
    std::function<RdpGlyphBase*(rdpContext*)> glyphFactory;
    std::function<void(
        rdpContext*, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t bgcolor, uint32_t fgcolor)>
        glyphBeginDraw, glyphEndDraw;
    MRDPPointerCallbacks* pointerCallbacks = nullptr; // the connection; not owned
};
