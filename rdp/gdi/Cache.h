// The client-side caches the server fills with secondary orders and refers to by id and index: bitmaps in cells,
// glyphs with their fragments, brushes, pointers, offscreen surfaces, colour tables and nine-grid entries. Every
// object stored is owned by its cache; an index out of range is logged and leaves the cache unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "rdp/core/graphics.h"
#include "rdp/core/settings.h"

// Index of a bitmap cell's waiting-list slot (its last).
inline constexpr uint32_t kBitmapCacheWaitingList = 0x7FFF;
inline constexpr uint32_t kOffscreenCacheMaxSize = 7680; // KB, advertised
inline constexpr uint32_t kOffscreenCacheMaxEntries = 2000;
inline constexpr uint32_t kOffscreenPrimarySurface = 0xFFFF;

class rdpBitmapCache : public NObject {
    N_CLASS_NAME(rdpBitmapCache)
public:
    N_QUERY_INTERFACE(NObject)
    explicit rdpBitmapCache(rdpSettings* settings);
    ~rdpBitmapCache() override;

    RdpBitmapBase* get(uint32_t cell, uint32_t index) const;
    // Takes the bitmap; the one it replaces is destroyed. false (the bitmap not taken) on an invalid index.
    bool put(uint32_t cell, uint32_t index, RdpBitmapBase* bitmap);
    uint32_t cellCount() const { return uint32_t(m_cells.size()); }

    rdpSettings* settings;
    RdpBitmapBase* updateBitmap = nullptr; // reused for bitmap updates, owned

private:
    bool valid(uint32_t cell, uint32_t index, const char* verb) const;
    std::vector<std::vector<RdpBitmapBase*>> m_cells; // entries + 1 slots each
};

class rdpGlyphCache : public NObject {
    N_CLASS_NAME(rdpGlyphCache)
public:
    N_QUERY_INTERFACE(NObject)
    explicit rdpGlyphCache(rdpSettings* settings);
    ~rdpGlyphCache() override;

    RdpGlyphBase* get(uint32_t id, uint32_t index) const;
    bool put(uint32_t id, uint32_t index, RdpGlyphBase* glyph);
    // The fragment's bytes, or null (logged) for an empty slot; index is a byte.
    const uint8_t* fragmentGet(uint32_t index, uint32_t* size) const;
    void fragmentPut(uint32_t index, const uint8_t* bytes, uint32_t size);
    // Largest 1-bpp glyph data the cache advertised for id, 0 for an invalid id.
    uint32_t maximumCellSize(uint32_t id) const;

    rdpSettings* settings;

private:
    bool valid(uint32_t id, uint32_t index) const;
    struct Cache {
        uint32_t maximumCellSize = 0;
        std::vector<RdpGlyphBase*> entries;
    };
    Cache m_caches[10];
    std::vector<uint8_t> m_fragments[256];
    bool m_fragmentSet[256] = {};
};

class rdpBrushCache : public NObject {
    N_CLASS_NAME(rdpBrushCache)
public:
    N_QUERY_INTERFACE(NObject)
    explicit rdpBrushCache(rdpSettings* settings);
    ~rdpBrushCache() override;

    // bpp selects the monochrome table (1) or the colour table; on success it becomes the entry's depth.
    const uint8_t* get(uint32_t index, uint32_t* bpp) const;
    // Takes data (std::malloc'd); freed at once on an invalid index.
    bool put(uint32_t index, uint8_t* data, uint32_t bpp);

    rdpSettings* settings;

private:
    struct Entry {
        uint32_t bpp = 0;
        uint8_t* data = nullptr;
    };
    Entry m_colour[64];
    Entry m_mono[64];
};

class rdpPointerCache : public NObject {
    N_CLASS_NAME(rdpPointerCache)
public:
    N_QUERY_INTERFACE(NObject)
    explicit rdpPointerCache(rdpSettings* settings);
    ~rdpPointerCache() override;

    const RdpPointerRecord* get(uint32_t index) const;
    bool put(uint32_t index, RdpPointerRecord* pointer);

    rdpSettings* settings;

private:
    std::vector<RdpPointerRecord*> m_entries;
};

class rdpOffscreenCache : public NObject {
    N_CLASS_NAME(rdpOffscreenCache)
public:
    N_QUERY_INTERFACE(NObject)
    explicit rdpOffscreenCache(rdpSettings* settings);
    ~rdpOffscreenCache() override;

    RdpBitmapBase* get(uint32_t index) const;
    bool put(uint32_t index, RdpBitmapBase* bitmap);
    void remove(uint32_t index);
    // Whether a cx x cy surface of bytesPerPixel fits in the advertised cache size beside what is stored.
    bool fits(uint32_t cx, uint32_t cy, uint32_t bytesPerPixel, uint32_t replacing) const;

    rdpSettings* settings;
    uint32_t currentSurface = kOffscreenPrimarySurface;

private:
    std::vector<RdpBitmapBase*> m_entries;
};

class rdpPaletteCache : public NObject {
    N_CLASS_NAME(rdpPaletteCache)
public:
    N_QUERY_INTERFACE(NObject)
    explicit rdpPaletteCache(rdpSettings* settings);

    // A copy of the 1024-byte table.
    bool put(uint32_t index, const uint8_t* table);
    const uint8_t* get(uint32_t index) const;

    rdpSettings* settings;

private:
    std::vector<uint8_t> m_tables[6];
};

class rdpNineGridCache : public NObject {
    N_CLASS_NAME(rdpNineGridCache)
public:
    N_QUERY_INTERFACE(NObject)
    explicit rdpNineGridCache(rdpSettings* settings);

    rdpSettings* settings;
};

class RdpUpdateObject;

// The pointer handlers of the update object's pointer table over the cache: colour and new pointers are stored at
// their index and set, a cached pointer is set again, system pointers hide or restore the default; each through
// the graphics registry's pointer callbacks (nothing happens without them).
void rdp_pointer_cache_register(RdpUpdateObject* update, rdpPointerCache* cache);
