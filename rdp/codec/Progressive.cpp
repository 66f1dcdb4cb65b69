#include "rdp/codec/Progressive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Primitives.h"
#include "rdp/codec/RemoteFX.h"

struct ProgressiveSurfaceTable {
    std::unordered_map<uint32_t, ProgressiveSurface*> surfaces; // key surfaceId + 1
};

namespace {

constexpr uint16_t kSync = 0xCCC0, kFrameBegin = 0xCCC1, kFrameEnd = 0xCCC2, kContext = 0xCCC3, kRegion = 0xCCC4;
constexpr uint16_t kTileSimple = 0xCCC5, kTileFirst = 0xCCC6, kTileUpgrade = 0xCCC7;
constexpr uint32_t kPlane = 4096;

// The bands of a component in coefficient order, with the ComponentQuant entry that drives each.
struct Band {
    uint32_t offset, count, entry;
};
constexpr Band kBands[10] = { { 0, 1023, 7 }, { 1023, 1023, 8 }, { 2046, 961, 9 }, { 3007, 272, 4 }, { 3279, 272, 5 },
    { 3551, 256, 6 }, { 3807, 72, 1 }, { 3879, 72, 2 }, { 3951, 64, 3 }, { 4015, 81, 0 } };

uint16_t rd16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

ComponentQuant readQuant(const uint8_t* p)
{
    ComponentQuant q;
    for (int i = 0; i < 5; ++i) {
        q.v[2 * i] = p[i] & 0x0F;
        q.v[2 * i + 1] = p[i] >> 4;
    }
    return q;
}

template <typename T> bool grow(T*& buffer, uint32_t& capacity, uint32_t wanted)
{
    if (wanted <= capacity)
        return true;
    auto* grown = static_cast<T*>(std::realloc(buffer, size_t(wanted) * sizeof(T)));
    if (!grown)
        return false;
    buffer = grown;
    capacity = wanted;
    return true;
}

// Bits most significant first; bits past the end read as 0 while the position still advances.
struct BitReader {
    const uint8_t* data;
    uint32_t lengthBits;
    uint32_t pos = 0;
    uint32_t read(uint32_t n)
    {
        if (n >= 32)
            return 0;
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++pos) {
            const uint32_t bit = pos < lengthBits ? (data[pos >> 3] >> (7 - (pos & 7))) & 1 : 0;
            v = v << 1 | bit;
        }
        return v;
    }
    void align() { pos = (pos + 7) & ~7u; }
    uint32_t bytesUsed() const { return (pos + 7) / 8; }
};

struct UpgradeState {
    bool nonLL;
    BitReader srl, raw;
    int32_t kp = 8;
    uint32_t nz = 0;
    int mode = 0;
};

int16_t srlRead(UpgradeState& s, uint32_t b)
{
    if (s.nz > 0) {
        --s.nz;
        return 0;
    }
    const uint32_t k = uint32_t(s.kp) / 8;
    if (s.mode == 0) {
        if (s.srl.read(1) == 0) {
            s.nz = (1u << k) - 1;
            s.kp = std::min(s.kp + 4, 80);
            return 0;
        }
        s.mode = 1;
        if (k > 0) {
            s.nz = s.srl.read(k);
            if (s.nz > 0) {
                --s.nz;
                return 0;
            }
        }
    }
    s.mode = 0;
    const uint32_t sign = s.srl.read(1);
    s.kp = std::max(s.kp - 6, 0);
    if (b <= 1)
        return sign ? -1 : 1;
    uint32_t magnitude = 1;
    const uint32_t limit = b >= 17 ? 0xFFFFu : (1u << b) - 1;
    while (magnitude < limit) {
        if (s.srl.read(1))
            break;
        ++magnitude;
    }
    return int16_t(sign ? -int32_t(magnitude) : int32_t(magnitude));
}

void upgradeBlock(UpgradeState& s, int16_t* kept, int16_t* sign, uint32_t count, uint32_t shift, uint32_t b)
{
    if (b == 0)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t v;
        if (!s.nonLL) {
            v = int32_t(s.raw.read(b));
        } else if (sign[i] > 0) {
            v = int32_t(s.raw.read(b));
        } else if (sign[i] < 0) {
            v = -int32_t(s.raw.read(b));
        } else {
            v = srlRead(s, b);
            sign[i] = int16_t(v);
        }
        const uint32_t shifted = shift < 32 ? uint32_t(v) << shift : 0;
        kept[i] = int16_t(uint16_t(uint32_t(uint16_t(kept[i])) + shifted));
    }
}

// One level of the reduce-extrapolate transform in place over the area holding HL, LH, HH and LL.
void idwtLevel(int16_t* area, int16_t* scratch, uint32_t level)
{
    const uint32_t nL = (64u >> level) + 1;
    const uint32_t nH = level == 1 ? 31 : ((1u << (level - 1)) + 64) >> level;
    const uint32_t width = nL + nH;
    const int16_t* hl = area;
    const int16_t* lh = area + nH * nL;
    const int16_t* hh = lh + nL * nH;
    const int16_t* ll = hh + nH * nH;
    progressive_idwt_row(ll, nL, hl, nH, scratch, width, nL, nH, nL);
    progressive_idwt_row(lh, nL, hh, nH, scratch + nL * width, width, nL, nH, nH);
    int16_t low[33], high[31], out[64];
    for (uint32_t c = 0; c < width; ++c) {
        for (uint32_t r = 0; r < nL; ++r)
            low[r] = scratch[r * width + c];
        for (uint32_t r = 0; r < nH; ++r)
            high[r] = scratch[(nL + r) * width + c];
        progressive_idwt_row(low, 0, high, 0, out, 0, nL, nH, 1);
        for (uint32_t r = 0; r < width; ++r)
            area[r * width + c] = out[r];
    }
}

void idwtLevels(int16_t* plane, int16_t* scratch)
{
    idwtLevel(plane + 3807, scratch, 3);
    idwtLevel(plane + 3007, scratch, 2);
    idwtLevel(plane, scratch, 1);
}

void shiftBands(int16_t* plane, const ComponentQuant& shift)
{
    for (const Band& band : kBands) {
        const uint32_t s = shift.v[band.entry];
        if (s == 0)
            continue;
        for (uint32_t i = 0; i < band.count; ++i)
            plane[band.offset + i] = s < 16 ? int16_t(uint16_t(uint32_t(uint16_t(plane[band.offset + i])) << s)) : 0;
    }
}

bool lookupQuant(const ProgressiveContext* c, const ProgressiveTile* t, const ComponentQuant* quant[3],
    const ProgressiveQuant** prog)
{
    const ProgressiveRegion& r = c->region;
    for (int i = 0; i < 3; ++i) {
        if (t->quantIdx[i] >= r.numQuant)
            return false;
        quant[i] = &r.quantVals[t->quantIdx[i]];
    }
    if (t->quality == 0xFF) {
        *prog = &c->quantProgValFull;
    } else {
        if (t->quality >= r.numProgQuant)
            return false;
        *prog = &r.quantProgVals[t->quality];
    }
    return true;
}

const ComponentQuant& progPart(const ProgressiveQuant* q, int i)
{
    return i == 0 ? q->yQuant : i == 1 ? q->cbQuant : q->crQuant;
}

void toPixels(ProgressiveContext* c, ProgressiveTile* t)
{
    const int16_t* planes[3] = { c->work, c->work + kPlane, c->work + 2 * kPlane };
    const PrimSize size { 64, 64 };
    PrimitivesTable* prims = primitives_instance();
    if (c->useRgbx)
        prims->ycbcr_to_rgbx(planes, 128, t->data, 256, &size);
    else
        prims->ycbcr_to_bgrx(planes, 128, t->data, 256, &size);
}

int firstPass(ProgressiveContext* c, ProgressiveTile* t)
{
    const ComponentQuant* quant[3];
    const ProgressiveQuant* prog = nullptr;
    if (!lookupQuant(c, t, quant, &prog))
        return -1;
    if (!t->data) {
        // Cleared, so that a difference pass on a fresh tile adds to zeros.
        t->data = static_cast<uint8_t*>(std::calloc(1, 64 * 64 * 4));
        t->current = static_cast<int16_t*>(std::calloc(3 * kPlane, sizeof(int16_t)));
        t->sign = static_cast<int16_t*>(std::calloc(3 * kPlane, sizeof(int16_t)));
        if (!t->data || !t->current || !t->sign) {
            std::free(t->data);
            std::free(t->current);
            std::free(t->sign);
            t->data = nullptr;
            t->current = t->sign = nullptr;
            return -1;
        }
    }
    t->pass = 1;
    PrimitivesTable* prims = primitives_instance();
    int16_t* scratch = c->work + 3 * kPlane;
    for (int i = 0; i < 3; ++i) {
        t->quant[i] = *quant[i];
        t->progQuant[i] = progPart(prog, i);
        ComponentQuant shift;
        for (int e = 0; e < 10; ++e) {
            t->bitPos[i].v[e] = uint8_t(t->quant[i].v[e] + t->progQuant[i].v[e]);
            shift.v[e] = uint8_t(t->bitPos[i].v[e] - 1);
        }
        int16_t* work = c->work + i * kPlane;
        int16_t* kept = t->current + i * kPlane;
        std::memset(work, 0, kPlane * sizeof(int16_t));
        rlgr_decode(kRfxRlgr1, t->areas[i], int32_t(t->len[i]), work, kPlane);
        std::memcpy(t->sign + i * kPlane, work, kPlane * sizeof(int16_t));
        differential_decode(work + 4015, 81);
        shiftBands(work, shift);
        if (t->flags & 1)
            prims->add_16s(work, kept, work, kPlane);
        std::memcpy(kept, work, kPlane * sizeof(int16_t));
        idwtLevels(work, scratch);
    }
    toPixels(c, t);
    return 1;
}

int upgradePass(ProgressiveContext* c, ProgressiveTile* t)
{
    // A cell that never had a first pass has nothing to refine.
    if (!t->data)
        return -1;
    const ComponentQuant* quant[3];
    const ProgressiveQuant* prog = nullptr;
    if (!lookupQuant(c, t, quant, &prog))
        return -1;
    ++t->pass;
    int16_t* scratch = c->work + 3 * kPlane;
    for (int i = 0; i < 3; ++i) {
        ComponentQuant bitPos, bits, shift;
        const ComponentQuant& pq = progPart(prog, i);
        for (int e = 0; e < 10; ++e) {
            bitPos.v[e] = uint8_t(quant[i]->v[e] + pq.v[e]);
            bits.v[e] = uint8_t(t->bitPos[i].v[e] - bitPos.v[e]);
            shift.v[e] = uint8_t(bitPos.v[e] - 1);
        }
        t->bitPos[i] = bitPos;
        t->quant[i] = *quant[i];
        t->progQuant[i] = pq;
        UpgradeState s;
        s.srl = { t->srlData[i], uint32_t(t->srlLen[i]) * 8 };
        s.raw = { t->rawData[i], uint32_t(t->rawLen[i]) * 8 };
        int16_t* kept = t->current + i * kPlane;
        int16_t* sign = t->sign + i * kPlane;
        s.nonLL = true;
        for (int b = 0; b < 9; ++b) {
            const Band& band = kBands[b];
            upgradeBlock(
                s, kept + band.offset, sign + band.offset, band.count, shift.v[band.entry], bits.v[band.entry]);
        }
        s.nonLL = false;
        upgradeBlock(s, kept + 4015, sign + 4015, 81, shift.v[0], bits.v[0]);
        s.raw.align();
        s.srl.align();
        if (s.srl.lengthBits >= s.srl.pos && s.srl.lengthBits - s.srl.pos == 8)
            s.srl.pos += 8;
        if (s.raw.bytesUsed() != t->rawLen[i] || s.srl.bytesUsed() != t->srlLen[i])
            return -1;
        int16_t* work = c->work + i * kPlane;
        std::memcpy(work, kept, kPlane * sizeof(int16_t));
        idwtLevels(work, scratch);
    }
    toPixels(c, t);
    return 1;
}

int processTiles(ProgressiveContext* c, const uint8_t* p, uint32_t size, ProgressiveSurface* surface)
{
    ProgressiveRegion& region = c->region;
    uint32_t count = 0;
    uint32_t off = 0;
    while (size - off > 5) {
        const uint8_t* b = p + off;
        const uint16_t type = rd16(b);
        const uint32_t len = rd32(b + 2);
        if (len > size - off)
            return -1003;
        uint32_t header = 0;
        int codeBase = 0;
        if (type == kTileSimple) {
            header = 22;
            codeBase = -1022;
        } else if (type == kTileFirst) {
            header = 23;
            codeBase = -1027;
        } else if (type == kTileUpgrade) {
            header = 26;
            codeBase = -1032;
        } else {
            return -1039;
        }
        if (len < header)
            return codeBase;
        const uint16_t xIdx = rd16(b + 9), yIdx = rd16(b + 11);
        const uint32_t index = (xIdx + uint32_t(yIdx) * surface->gridWidth) & 0xFFFF;
        if (index >= surface->gridSize || count >= surface->gridSize)
            return -1;
        ProgressiveTile* t = &surface->tiles[index];
        t->blockType = type;
        t->blockLen = len;
        t->quantIdx[0] = b[6];
        t->quantIdx[1] = b[7];
        t->quantIdx[2] = b[8];
        t->xIdx = xIdx;
        t->yIdx = yIdx;
        t->x = uint32_t(xIdx) * 64;
        t->y = uint32_t(yIdx) * 64;
        t->width = t->height = 64;
        uint32_t at = header;
        if (type == kTileUpgrade) {
            t->flags = 0;
            t->quality = b[13];
            const uint8_t** slots[6]
                = { &t->srlData[0], &t->rawData[0], &t->srlData[1], &t->rawData[1], &t->srlData[2], &t->rawData[2] };
            uint16_t* lens[6]
                = { &t->srlLen[0], &t->rawLen[0], &t->srlLen[1], &t->rawLen[1], &t->srlLen[2], &t->rawLen[2] };
            for (int i = 0; i < 6; ++i) {
                *lens[i] = rd16(b + 14 + 2 * i);
                if (*lens[i] > len - at)
                    return codeBase - 1 - i;
                *slots[i] = b + at;
                at += *lens[i];
            }
        } else {
            t->flags = b[13] & 1;
            const uint32_t lengths = type == kTileFirst ? 15 : 14;
            t->quality = type == kTileFirst ? b[14] : 0xFF;
            for (int i = 0; i < 4; ++i) {
                t->len[i] = rd16(b + lengths + 2 * i);
                if (t->len[i] > len - at)
                    return codeBase - 1 - i;
                t->areas[i] = b + at;
                at += t->len[i];
            }
        }
        if (at != len)
            return -1040;
        region.tiles[count++] = t;
        off += len;
    }
    if (off != size)
        return -1041;
    // The header must not announce more tiles than the blocks gave.
    if (region.numTiles > count)
        return -1;
    for (uint32_t i = 0; i < region.numTiles; ++i) {
        ProgressiveTile* t = region.tiles[i];
        const int rc = t->blockType == kTileUpgrade ? upgradePass(c, t) : firstPass(c, t);
        if (rc < 0)
            return -1;
    }
    return int(size);
}

int regionBlock(
    ProgressiveContext* c, const uint8_t* b, uint32_t blockLen, ProgressiveSurface* surface, uint32_t* consumed)
{
    ProgressiveRegion& r = c->region;
    r.blockType = kRegion;
    r.blockLen = blockLen;
    if (blockLen < 18)
        return -1011;
    r.tileSize = b[6];
    r.numRects = rd16(b + 7);
    r.numQuant = b[9];
    r.numProgQuant = b[10];
    r.flags = b[11];
    r.numTiles = rd16(b + 12);
    r.tileDataSize = rd32(b + 14);
    if (r.tileSize != 64)
        return -1012;
    if (r.numRects == 0)
        return -1013;
    if (r.numQuant > 7)
        return -1014;
    uint32_t at = 18;
    if (uint64_t(r.numRects) * 8 > blockLen - at)
        return -1015;
    if (!grow(c->rectsBuffer, c->rectsCapacity, r.numRects))
        return -1016;
    r.rects = c->rectsBuffer;
    for (uint32_t i = 0; i < r.numRects; ++i, at += 8)
        r.rects[i] = { rd16(b + at), rd16(b + at + 2), rd16(b + at + 4), rd16(b + at + 6) };
    if (uint64_t(r.numQuant) * 5 > blockLen - at)
        return -1017;
    if (!grow(c->quantBuffer, c->quantCapacity, std::max<uint32_t>(r.numQuant, 1)))
        return -1018;
    r.quantVals = c->quantBuffer;
    for (uint32_t i = 0; i < r.numQuant; ++i, at += 5) {
        r.quantVals[i] = readQuant(b + at);
        for (uint8_t v : r.quantVals[i].v)
            if (v < 6 || v > 15)
                return -1;
    }
    if (uint64_t(r.numProgQuant) * 16 > blockLen - at)
        return -1019;
    if (!grow(c->progQuantBuffer, c->progQuantCapacity, std::max<uint32_t>(r.numProgQuant, 1)))
        return -1020;
    r.quantProgVals = c->progQuantBuffer;
    for (uint32_t i = 0; i < r.numProgQuant; ++i, at += 16)
        r.quantProgVals[i] = { b[at], readQuant(b + at + 1), readQuant(b + at + 6), readQuant(b + at + 11) };
    if (r.tileDataSize > blockLen - at)
        return -1021;
    if (!grow(c->tilesBuffer, c->tilesCapacity, surface->gridSize))
        return -1;
    r.tiles = c->tilesBuffer;
    uint32_t left = surface->gridWidth, top = surface->gridHeight, right = 0, bottom = 0;
    for (uint32_t i = 0; i < r.numRects; ++i) {
        const ProgressiveRect& rect = r.rects[i];
        left = std::min<uint32_t>(left, rect.x >> 6);
        top = std::min<uint32_t>(top, rect.y >> 6);
        right = std::max<uint32_t>(right, (uint32_t(rect.x) + rect.width + 63) >> 6);
        bottom = std::max<uint32_t>(bottom, (uint32_t(rect.y) + rect.height + 63) >> 6);
    }
    if (r.tileDataSize > 0 && r.tileDataSize < 6)
        return -1041;
    const int rc = processTiles(c, b + at, r.tileDataSize, surface);
    if (rc < 0)
        return rc;
    uint32_t n = 0;
    for (uint32_t i = 0; i < surface->gridSize; ++i) {
        ProgressiveTile* t = &surface->tiles[i];
        if (t->data && t->xIdx >= left && t->xIdx <= right && t->yIdx >= top && t->yIdx <= bottom)
            r.tiles[n++] = t;
    }
    r.numTiles = uint16_t(n);
    *consumed = at + r.tileDataSize;
    return 1;
}

void freeSurface(ProgressiveSurface* s)
{
    if (!s)
        return;
    for (uint32_t i = 0; i < s->gridSize; ++i) {
        std::free(s->tiles[i].data);
        std::free(s->tiles[i].current);
        std::free(s->tiles[i].sign);
    }
    std::free(s->tiles);
    delete s;
}

} // namespace

void progressive_idwt_row(const int16_t* low, uint32_t lowStep, const int16_t* high, uint32_t highStep, int16_t* dst,
    uint32_t dstStep, uint32_t nL, uint32_t nH, uint32_t rows)
{
    for (uint32_t r = 0; r < rows; ++r) {
        const int16_t* L = low + r * lowStep;
        const int16_t* H = high + r * highStep;
        int16_t* X = dst + r * dstStep;
        X[0] = int16_t(L[0] - H[0]);
        for (uint32_t j = 0; j + 1 < nH; ++j) {
            const int32_t e = L[j + 1] - (H[j] + H[j + 1]) / 2;
            X[2 * j + 1] = int16_t((X[2 * j] + e) / 2 + 2 * H[j]);
            X[2 * j + 2] = int16_t(e);
        }
        const uint32_t n = nH - 1;
        if (nL > nH + 1) {
            const int32_t e = L[n + 1] - H[n] / 2;
            X[2 * n + 1] = int16_t((X[2 * n] + e) / 2 + 2 * H[n]);
            X[2 * n + 2] = int16_t(e);
            X[2 * n + 3] = int16_t((e + L[n + 2]) / 2);
        } else if (nL == nH + 1) {
            const int32_t e = L[n + 1] - H[n];
            X[2 * n + 1] = int16_t((X[2 * n] + e) / 2 + 2 * H[n]);
            X[2 * n + 2] = int16_t(e);
        } else {
            X[2 * n + 1] = int16_t(X[2 * n] + 2 * H[n]);
        }
    }
}

int16_t progressive_srl_read_bits(const char* bits, uint32_t valueBits, uint32_t* used)
{
    uint8_t bytes[64] = {};
    uint32_t n = 0;
    for (; bits[n] && n < 512; ++n)
        if (bits[n] == '1')
            bytes[n / 8] |= uint8_t(0x80 >> (n % 8));
    UpgradeState s;
    s.srl = { bytes, n };
    s.raw = { bytes, 0 };
    const int16_t v = srlRead(s, valueBits);
    *used = s.srl.pos;
    return v;
}

ProgressiveContext* progressive_context_new(bool encoder)
{
    auto* c = static_cast<ProgressiveContext*>(std::calloc(1, sizeof(ProgressiveContext)));
    if (!c)
        return nullptr;
    c->encoder = encoder;
    c->rectsBuffer = static_cast<ProgressiveRect*>(std::calloc(64, sizeof(ProgressiveRect)));
    c->tilesBuffer = static_cast<ProgressiveTile**>(std::calloc(64, sizeof(ProgressiveTile*)));
    c->quantBuffer = static_cast<ComponentQuant*>(std::calloc(8, sizeof(ComponentQuant)));
    c->progQuantBuffer = static_cast<ProgressiveQuant*>(std::calloc(8, sizeof(ProgressiveQuant)));
    c->work = static_cast<int16_t*>(std::calloc(4 * kPlane, sizeof(int16_t)));
    c->surfaceContexts = new (std::nothrow) ProgressiveSurfaceTable;
    if (!c->rectsBuffer || !c->tilesBuffer || !c->quantBuffer || !c->progQuantBuffer || !c->work
        || !c->surfaceContexts) {
        progressive_context_free(c);
        return nullptr;
    }
    c->rectsCapacity = c->tilesCapacity = 64;
    c->quantCapacity = c->progQuantCapacity = 8;
    c->quantProgValFull.quality = 100;
    c->region.rects = c->rectsBuffer;
    c->region.tiles = c->tilesBuffer;
    return c;
}

bool progressive_context_reset(ProgressiveContext* c)
{
    return c != nullptr;
}

void progressive_context_free(ProgressiveContext* c)
{
    if (!c)
        return;
    if (c->surfaceContexts) {
        for (auto& [key, surface] : c->surfaceContexts->surfaces)
            freeSurface(surface);
        delete c->surfaceContexts;
    }
    std::free(c->rectsBuffer);
    std::free(c->tilesBuffer);
    std::free(c->quantBuffer);
    std::free(c->progQuantBuffer);
    std::free(c->work);
    std::free(c);
}

int progressive_create_surface_context(ProgressiveContext* c, uint16_t surfaceId, uint32_t width, uint32_t height)
{
    if (!c)
        return -1;
    if (progressive_get_surface_data(c, surfaceId))
        return 1;
    const uint64_t gridWidth = (uint64_t(width) + 64) >> 6, gridHeight = (uint64_t(height) + 64) >> 6;
    if (gridWidth * gridHeight > kProgressiveMaxGridCells)
        return -1;
    auto* s = new (std::nothrow) ProgressiveSurface {};
    if (!s)
        return -1;
    s->surfaceId = surfaceId;
    s->width = width;
    s->height = height;
    s->gridWidth = uint32_t(gridWidth);
    s->gridHeight = uint32_t(gridHeight);
    s->gridSize = uint32_t(gridWidth * gridHeight);
    s->tiles = static_cast<ProgressiveTile*>(std::calloc(s->gridSize, sizeof(ProgressiveTile)));
    if (!s->tiles) {
        delete s;
        return -1;
    }
    try {
        c->surfaceContexts->surfaces[uint32_t(surfaceId) + 1] = s;
    } catch (...) {
        freeSurface(s);
        return -1;
    }
    return 1;
}

int progressive_delete_surface_context(ProgressiveContext* c, uint16_t surfaceId)
{
    if (!c)
        return 1;
    auto& table = c->surfaceContexts->surfaces;
    auto found = table.find(uint32_t(surfaceId) + 1);
    if (found != table.end()) {
        freeSurface(found->second);
        table.erase(found);
    }
    return 1;
}

ProgressiveSurface* progressive_get_surface_data(ProgressiveContext* c, uint16_t surfaceId)
{
    if (!c)
        return nullptr;
    auto& table = c->surfaceContexts->surfaces;
    auto found = table.find(uint32_t(surfaceId) + 1);
    return found == table.end() ? nullptr : found->second;
}

int progressive_decompress(ProgressiveContext* c, const uint8_t* data, uint32_t length, uint8_t* /*dst*/,
    uint32_t dstFormat, uint32_t /*dstStride*/, uint32_t /*nXDst*/, uint32_t /*nYDst*/, void* /*invalidRegion*/,
    uint16_t surfaceId)
{
    if (!c)
        return -1001;
    c->useRgbx = rdp_format_type(dstFormat) == kRdpFormatTypeABGR;
    ProgressiveSurface* surface = progressive_get_surface_data(c, surfaceId);
    if (!surface)
        return -1001;
    if (length == 0)
        return 1;
    if (length < 6 || !data)
        return -1041;
    uint32_t off = 0;
    for (;;) {
        const uint8_t* b = data + off;
        const uint16_t type = rd16(b);
        const uint32_t blockLen = rd32(b + 2);
        if (blockLen > length - off)
            return -1003;
        uint32_t consumed = 0;
        switch (type) {
        case kSync:
            if (blockLen != 12)
                return -1004;
            if (rd32(b + 6) != 0xCACCACCA)
                return -1005;
            if (rd16(b + 10) != 0x0100)
                return -1006;
            consumed = 12;
            break;
        case kFrameBegin:
            if (blockLen >= 6 && blockLen < 12)
                return -1007;
            consumed = 12;
            break;
        case kFrameEnd:
            if (blockLen != 6)
                return -1008;
            consumed = 6;
            break;
        case kContext:
            if (blockLen != 10)
                return -1009;
            if (rd16(b + 7) != 64)
                return -1010;
            consumed = 10;
            break;
        case kRegion:
            if (int rc = regionBlock(c, b, blockLen, surface, &consumed); rc < 0) {
                // A failed region leaves empty lists, never a header's counts over buffers it did not fill.
                c->region.numRects = 0;
                c->region.numTiles = 0;
                return rc;
            }
            break;
        default:
            return -1039;
        }
        if (consumed != blockLen)
            return -1040;
        off += blockLen;
        const uint32_t left = length - off;
        if (left < 6)
            return left == 0 ? 1 : -1041;
    }
}
