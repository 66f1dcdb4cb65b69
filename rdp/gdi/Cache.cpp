#include "rdp/gdi/Cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/core/update.h"

rdpBitmapCache::rdpBitmapCache(rdpSettings* s)
    : settings(s)
{
    uint32_t cells = s->bitmapCacheV2NumCells < 5 ? s->bitmapCacheV2NumCells : 5;
    m_cells.resize(cells);
    for (uint32_t i = 0; i < cells; ++i)
        m_cells[i].assign(size_t(s->bitmapCacheV2CellInfo[i].numEntries) + 1, nullptr);
}

rdpBitmapCache::~rdpBitmapCache()
{
    for (auto& cell : m_cells)
        for (RdpBitmapBase* bitmap : cell)
            delete bitmap;
    delete updateBitmap;
}

bool rdpBitmapCache::valid(uint32_t cell, uint32_t index, const char* verb) const
{
    if (cell >= m_cells.size()) {
        NLog("bitmapCache", this, kNLogDebug, "%s invalid bitmap cell id: %d\n", verb, cell);
        return false;
    }
    if (index != kBitmapCacheWaitingList && index > m_cells[cell].size() - 1) {
        NLog("bitmapCache", this, kNLogDebug, "%s invalid bitmap index %d in cell id: %d\n", verb, index, cell);
        return false;
    }
    return true;
}

RdpBitmapBase* rdpBitmapCache::get(uint32_t cell, uint32_t index) const
{
    if (!valid(cell, index, "get"))
        return nullptr;
    const auto& slots = m_cells[cell];
    return slots[index == kBitmapCacheWaitingList ? slots.size() - 1 : index];
}

bool rdpBitmapCache::put(uint32_t cell, uint32_t index, RdpBitmapBase* bitmap)
{
    if (!valid(cell, index, "put"))
        return false;
    auto& slots = m_cells[cell];
    RdpBitmapBase*& slot = slots[index == kBitmapCacheWaitingList ? slots.size() - 1 : index];
    if (slot != bitmap)
        delete slot;
    slot = bitmap;
    return true;
}

rdpGlyphCache::rdpGlyphCache(rdpSettings* s)
    : settings(s)
{
    for (int i = 0; i < 10; ++i) {
        m_caches[i].maximumCellSize = s->glyphCache[i].cacheMaximumCellSize;
        m_caches[i].entries.assign(s->glyphCache[i].cacheEntries, nullptr);
    }
}

rdpGlyphCache::~rdpGlyphCache()
{
    for (Cache& cache : m_caches)
        for (RdpGlyphBase* glyph : cache.entries)
            delete glyph;
}

bool rdpGlyphCache::valid(uint32_t id, uint32_t index) const
{
    if (id >= 10) {
        NLog("glyphCache", this, kNLogDebug, "invalid glyph cache id: %d\n", id);
        return false;
    }
    if (index >= m_caches[id].entries.size()) {
        NLog("glyphCache", this, kNLogDebug, "invalid glyph cache index: %d in cache id: %d\n", index, id);
        return false;
    }
    return true;
}

RdpGlyphBase* rdpGlyphCache::get(uint32_t id, uint32_t index) const
{
    if (!valid(id, index))
        return nullptr;
    RdpGlyphBase* glyph = m_caches[id].entries[index];
    if (!glyph)
        NLog("glyphCache", this, kNLogDebug, "invalid glyph at cache index: %d in cache id: %d\n", index, id);
    return glyph;
}

bool rdpGlyphCache::put(uint32_t id, uint32_t index, RdpGlyphBase* glyph)
{
    if (!valid(id, index))
        return false;
    RdpGlyphBase*& slot = m_caches[id].entries[index];
    if (slot != glyph)
        delete slot;
    slot = glyph;
    return true;
}

uint32_t rdpGlyphCache::maximumCellSize(uint32_t id) const
{
    return id < 10 ? m_caches[id].maximumCellSize : 0;
}

const uint8_t* rdpGlyphCache::fragmentGet(uint32_t index, uint32_t* size) const
{
    if (index >= 256 || !m_fragmentSet[index]) {
        NLog("glyphCache", this, kNLogDebug, "invalid glyph fragment at index:%d\n", index);
        return nullptr;
    }
    *size = uint32_t(m_fragments[index].size());
    return m_fragments[index].data();
}

void rdpGlyphCache::fragmentPut(uint32_t index, const uint8_t* bytes, uint32_t size)
{
    if (index >= 256)
        return;
    m_fragments[index].assign(bytes, bytes + size);
    m_fragmentSet[index] = true;
}

rdpBrushCache::rdpBrushCache(rdpSettings* s)
    : settings(s)
{
}

rdpBrushCache::~rdpBrushCache()
{
    for (int i = 0; i < 64; ++i) {
        std::free(m_colour[i].data);
        std::free(m_mono[i].data);
    }
}

const uint8_t* rdpBrushCache::get(uint32_t index, uint32_t* bpp) const
{
    if (index >= 64) {
        std::fprintf(stderr, "invalid brush (%d bpp) index: 0x%04X\n", *bpp, index);
        return nullptr;
    }
    const Entry& entry = *bpp == 1 ? m_mono[index] : m_colour[index];
    if (!entry.data) {
        std::fprintf(stderr, "invalid brush (%d bpp) at index: 0x%04X\n", entry.bpp, index);
        return nullptr;
    }
    *bpp = entry.bpp;
    return entry.data;
}

bool rdpBrushCache::put(uint32_t index, uint8_t* data, uint32_t bpp)
{
    if (index >= 64) {
        std::fprintf(stderr, "invalid brush (%d bpp) index: 0x%04X\n", bpp, index);
        std::free(data);
        return false;
    }
    Entry& entry = bpp == 1 ? m_mono[index] : m_colour[index];
    if (entry.data != data)
        std::free(entry.data);
    entry.data = data;
    entry.bpp = bpp;
    return true;
}

rdpPointerCache::rdpPointerCache(rdpSettings* s)
    : settings(s)
    , m_entries(s->pointerCacheSize, nullptr)
{
}

rdpPointerCache::~rdpPointerCache()
{
    for (RdpPointerRecord* pointer : m_entries)
        delete pointer;
}

const RdpPointerRecord* rdpPointerCache::get(uint32_t index) const
{
    if (index >= m_entries.size()) {
        NLog("pointer", this, kNLogDebug, "invalid pointer index:%d\n", index);
        return nullptr;
    }
    return m_entries[index];
}

bool rdpPointerCache::put(uint32_t index, RdpPointerRecord* pointer)
{
    if (index >= m_entries.size()) {
        NLog("pointer", this, kNLogDebug, "invalid pointer index:%d\n", index);
        return false;
    }
    if (m_entries[index] != pointer)
        delete m_entries[index];
    m_entries[index] = pointer;
    return true;
}

rdpOffscreenCache::rdpOffscreenCache(rdpSettings* s)
    : settings(s)
    , m_entries(kOffscreenCacheMaxEntries, nullptr)
{
    s->offscreenCacheSize = kOffscreenCacheMaxSize;
    s->offscreenCacheEntries = kOffscreenCacheMaxEntries;
}

rdpOffscreenCache::~rdpOffscreenCache()
{
    for (RdpBitmapBase* bitmap : m_entries)
        delete bitmap;
}

RdpBitmapBase* rdpOffscreenCache::get(uint32_t index) const
{
    if (index >= m_entries.size()) {
        NLog("OffscreenBitmapCache", this, kNLogDebug,
            "Bitmap index 0x%04X above max entries, primary surface substituted", index);
        return nullptr;
    }
    if (!m_entries[index])
        NLog("OffscreenBitmapCache", this, kNLogDebug,
            "Non-exsiting bitmap requested by index 0x%04X, primary surface substituted", index);
    return m_entries[index];
}

bool rdpOffscreenCache::put(uint32_t index, RdpBitmapBase* bitmap)
{
    if (index >= m_entries.size()) {
        std::fprintf(stderr, "invalid offscreen bitmap index: 0x%04X\n", index);
        return false;
    }
    if (m_entries[index] != bitmap)
        delete m_entries[index];
    m_entries[index] = bitmap;
    return true;
}

void rdpOffscreenCache::remove(uint32_t index)
{
    if (index >= m_entries.size()) {
        std::fprintf(stderr, "invalid offscreen bitmap index (delete): 0x%04X\n", index);
        return;
    }
    delete m_entries[index];
    m_entries[index] = nullptr;
}

bool rdpOffscreenCache::fits(uint32_t cx, uint32_t cy, uint32_t bytesPerPixel, uint32_t replacing) const
{
    uint64_t used = uint64_t(cx) * cy * bytesPerPixel;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i] && i != replacing)
            used += uint64_t(m_entries[i]->width) * m_entries[i]->height * bytesPerPixel;
    return cx > 0 && cy > 0 && used <= uint64_t(settings->offscreenCacheSize) * 1024;
}

rdpPaletteCache::rdpPaletteCache(rdpSettings* s)
    : settings(s)
{
}

bool rdpPaletteCache::put(uint32_t index, const uint8_t* table)
{
    if (index >= 6) {
        NLog("palette", this, kNLogDebug, "invalid color table index: 0x%04X\n", index);
        return false;
    }
    m_tables[index].assign(table, table + 1024);
    return true;
}

const uint8_t* rdpPaletteCache::get(uint32_t index) const
{
    return index < 6 && !m_tables[index].empty() ? m_tables[index].data() : nullptr;
}

rdpNineGridCache::rdpNineGridCache(rdpSettings* s)
    : settings(s)
{
    s->drawNineGridCacheSize = 2560;
    s->drawNineGridCacheEntries = 256;
}

namespace {

// A colour or new pointer as the cache keeps it: its own copies of the masks.
RdpPointerRecord* pointerRecordOf(const RdpPointerUpdate* p, uint32_t xorBpp)
{
    auto* record = new RdpPointerRecord;
    record->xorBpp = xorBpp;
    record->xPos = p->xorHotSpot;
    record->yPos = p->yorHotSpot;
    record->width = p->width;
    record->height = p->height;
    if (!record->setXorMask(p->xorMaskData, p->lengthXorMask)
        || !record->setAndMask(p->andMaskData, p->lengthAndMask)) {
        delete record;
        return nullptr;
    }
    return record;
}

} // namespace

void rdp_pointer_cache_register(RdpUpdateObject* update, rdpPointerCache* cache)
{
    RdpGraphicsRegistry* graphics = &update->graphics;
    update->pointer.position = [](rdpContext*, const RdpPointerUpdate*) {};
    update->pointer.system = [graphics, cache](rdpContext* context, const RdpPointerUpdate* p) {
        MRDPPointerCallbacks* callbacks = graphics->pointerCallbacks;
        if (p->systemType == 0) {
            if (callbacks)
                callbacks->setNullPointer(context);
        } else if (p->systemType == 0x7F00) {
            if (callbacks)
                callbacks->setDefaultPointer(context);
        } else {
            NLog("pointer", cache, kNLogDebug, "Unknown system pointer type (0x%08X)\n", p->systemType);
        }
    };
    auto store = [graphics, cache](rdpContext* context, const RdpPointerUpdate* p, uint32_t xorBpp) {
        RdpPointerRecord* record = pointerRecordOf(p, xorBpp);
        if (!record || !cache->put(p->cacheIndex, record)) {
            delete record;
            return;
        }
        if (graphics->pointerCallbacks)
            graphics->pointerCallbacks->setPointer(context, record);
    };
    update->pointer.color = [store](rdpContext* context, const RdpPointerUpdate* p) { store(context, p, 24); };
    update->pointer.newPointer
        = [store](rdpContext* context, const RdpPointerUpdate* p) { store(context, p, p->xorBpp); };
    update->pointer.cached = [graphics, cache](rdpContext* context, const RdpPointerUpdate* p) {
        const RdpPointerRecord* record = cache->get(p->cacheIndex);
        if (record && graphics->pointerCallbacks)
            graphics->pointerCallbacks->setPointer(context, record);
    };
}
