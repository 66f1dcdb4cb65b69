/*
 * Parses a RemoteFX message block by block and returns its update rectangles and decoded tiles.
 * rfx_process_message walks the blocks and hands each body to a process function: header blocks
 * write to the context, region and tile set blocks fill the message. Frames are refused until the
 * context has seen all four header blocks, which may have come in an earlier message.
 * processTileSet decodes tiles on the context's thread pool or inline and waits for them before it
 * returns, because they read the caller's bytes in place. Tiles come from a pool in the context,
 * so a message must be freed through the same context, before that context is destroyed.
 */
#include "rdp/codec/RemoteFX.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "rdp/codec/Primitives.h"
#include "rdp/codec/RemoteFXPriv.h"
#include "rdp/core/bufferpool.h"
#include "rdp/portability/Collections.h"
#include "rdp/portability/Threads.h"
#include "rdp/portability/registry.h"

namespace {

// The numeric order matters: rfx_process_message compares block types by range, with
// WBT_FRAME_BEGIN and above needing complete headers, and WBT_CONTEXT to WBT_EXTENSION starting
// with a codec id and a channel id. The CBT values occur inside region and tile set blocks and are
// refused as top-level blocks.
enum : uint16_t {
    WBT_SYNC = 0xCCC0,
    WBT_CODEC_VERSIONS = 0xCCC1,
    WBT_CHANNELS = 0xCCC2,
    WBT_CONTEXT = 0xCCC3,
    WBT_FRAME_BEGIN = 0xCCC4,
    WBT_FRAME_END = 0xCCC5,
    WBT_REGION = 0xCCC6,
    WBT_EXTENSION = 0xCCC7,
    CBT_REGION = 0xCAC1,
    CBT_TILESET = 0xCAC2,
    CBT_TILE = 0xCAC3,
};

// Bits of RfxContext::headerFlags, one for each header block accepted; kHeaderAll is their sum, 1
// + 2 + 4 + 8.
constexpr uint32_t kHeaderSync = 1, kHeaderContext = 2, kHeaderCodecVersions = 4, kHeaderChannels = 8;
constexpr uint32_t kHeaderAll = 15;

// place tells apart the checks within one step. No newline is added, so each format string has to
// end with its own.
void warn(const char* step, int place, const char* format, ...)
{
    std::fprintf(stderr, "Warning %s (%d): ", step, place);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// A bounds-checked little-endian reader over the caller's bytes.
struct Reader {
    const uint8_t* p;
    size_t left;
    // The one bounds check of the reader. The methods below do not test left themselves, so has()
    // must cover their bytes first; otherwise left would wrap to a huge value and later checks
    // would pass.
    bool has(size_t n) const { return left >= n; }
    uint8_t u8()
    {
        --left;
        return *p++;
    }
    uint16_t u16()
    {
        // Low byte first: the bytes C0 CC give 0xCCC0. Reading byte by byte also puts no alignment
        // demand on p.
        uint16_t v = uint16_t(p[0] | p[1] << 8);
        p += 2;
        left -= 2;
        return v;
    }
    uint32_t u32()
    {
        // Each byte is widened before its shift, because p[3] << 24 on a plain int could run into
        // the sign bit.
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return v;
    }
    void skip(size_t n)
    {
        p += n;
        left -= n;
    }
};

// Creation callback of the tile pool. calloc leaves every pointer and length zero, and a failure
// of the second allocation releases the first, so the pool gets a whole tile or null.
void* tileNew(void*)
{
    auto* tile = static_cast<RfxTile*>(std::calloc(1, sizeof(RfxTile)));
    if (!tile)
        return nullptr;
    // 64 rows of 256 bytes, 16384 in all; both calls of rfx_decode_tile pass the same 256 as
    // stride.
    tile->data = static_cast<uint8_t*>(std::calloc(1, 64 * 64 * 4));
    if (!tile->data) {
        std::free(tile);
        return nullptr;
    }
    // Tells tileFree that the pixel buffer belongs to the tile and has to be released with it.
    tile->allocated = true;
    return tile;
}

// Clears position, lengths and component pointers, but keeps the pixel buffer and whatever pixels
// it held before.
void tileInit(void* object)
{
    auto* tile = static_cast<RfxTile*>(object);
    tile->x = tile->y = 0;
    tile->YLen = tile->CbLen = tile->CrLen = 0;
    tile->YData = tile->CbData = tile->CrData = nullptr;
}

void tileFree(void* object)
{
    auto* tile = static_cast<RfxTile*>(object);
    if (!tile)
        return;
    if (tile->allocated)
        std::free(tile->data);
    std::free(tile);
}

// The parameters of one tile's pool job. Workers hold its address, so the array of these must
// neither move nor be freed until every submitted job has set done.
struct TileWork {
    RfxTile* tile = nullptr;
    RfxContext* context = nullptr;
    // Published last, so that the parser's acquire of it orders everything the worker touched before the
    // parser reuses or frees it (the pool's completion wait goes through an event descriptor).
    std::atomic<bool> done { false };
};

void tileWorkCallback(void*, void* parameter, TP_WORK*)
{
    auto* work = static_cast<TileWork*>(parameter);
    rfx_decode_tile(work->context, work->tile, work->tile->data, 256);
    // Must stay the last access to work: once the parser sees done it may go on to free the array
    // that holds it.
    work->done.store(true, std::memory_order_release);
}

// Like the other header steps, it clears its flag first and sets it again only after every check.
// A bad block therefore leaves the headers incomplete, and frames are refused until a good one
// arrives.
bool processSync(RfxContext* context, Reader& r)
{
    context->headerFlags &= ~kHeaderSync;
    if (!r.has(6)) {
        warn("rfx_process_message_sync", 1, "RfxSync packet too small\n");
        return false;
    }
    uint32_t magic = r.u32();
    if (magic != 0xCACCACCA) {
        warn("rfx_process_message_sync", 2, "invalid magic number 0x%X\n", magic);
        return false;
    }
    context->version = r.u16();
    if (context->version != 0x0100) {
        warn("rfx_process_message_sync", 3, "unknown version number 0x%X\n", context->version);
        return false;
    }
    context->headerFlags |= kHeaderSync;
    return true;
}

bool processCodecVersions(RfxContext* context, Reader& r)
{
    context->headerFlags &= ~kHeaderCodecVersions;
    if (!r.has(4)) {
        warn("rfx_process_message_codec_versions", 1, "RfxCodecVersion packet too small for reading codec versions\n");
        return false;
    }
    // The four bytes checked above are a count, a codec id and a 16-bit version. The context
    // fields are stored before they are checked, so only the header flag tells whether they were
    // accepted.
    uint8_t numCodecs = r.u8();
    context->codecId = r.u8();
    context->codecVersion = r.u16();
    if (numCodecs != 1) {
        warn("rfx_process_message_codec_versions", 2, "numCodecs: %d, expected:1\n", numCodecs);
        return false;
    }
    if (context->codecId != 1) {
        warn("rfx_process_message_codec_versions", 3, "invalid codec id (0x%02X)\n", context->codecId);
        return false;
    }
    if (context->codecVersion != 0x0100) {
        warn("rfx_process_message_codec_versions", 4, "invalid codec version (0x%04X)\n", context->codecVersion);
        return false;
    }
    context->headerFlags |= kHeaderCodecVersions;
    return true;
}

// Takes the channel size from the first channel entry. processRegion later uses that size for a
// region without rectangles.
bool processChannels(RfxContext* context, Reader& r)
{
    context->headerFlags &= ~kHeaderChannels;
    if (!r.has(1)) {
        warn("rfx_process_message_channels", 1, "RfxMessageChannels packet too small\n");
        return false;
    }
    uint8_t numChannels = r.u8();
    if (numChannels == 0) {
        warn("rfx_process_message_channels", 2, "numChannels:%d, expected:1\n", numChannels);
        return false;
    }
    // An entry is 5 bytes: id, 16-bit width and 16-bit height. All announced entries must be
    // present, so 3 channels need 15 bytes, though only the first is read; the caller's jump by
    // block length passes over the rest.
    if (!r.has(size_t(numChannels) * 5)) {
        warn("rfx_process_message_channels", 3, "RfxMessageChannels packet too small for numChannels=%d\n",
            numChannels);
        return false;
    }
    uint8_t channelId = r.u8();
    if (channelId != 0) {
        warn("rfx_process_message_channels", 4, "channelId:0x%02X, expected:0x00\n", channelId);
        return false;
    }
    context->width = r.u16();
    context->height = r.u16();
    if (!context->width || !context->height) {
        warn("rfx_process_message_channels", 5, "invalid channel with/height: %ux%u\n", context->width,
            context->height);
        return false;
    }
    context->headerFlags |= kHeaderChannels;
    return true;
}

bool processContext(RfxContext* context, Reader& r)
{
    context->headerFlags &= ~kHeaderContext;
    if (!r.has(5)) {
        warn("rfx_process_message_context", 1, "RfxMessageContext packet too small\n");
        return false;
    }
    r.skip(3); // ctxId, tileSize
    context->properties = r.u16();
    // The low three bits are the flags, and bits 9 to 12 choose the entropy coder: 0x0200 >> 9 is
    // 1 and selects RLGR1, 0x0800 >> 9 is 4 and selects RLGR3. Any other value refuses the block.
    context->flags = context->properties & 7;
    switch ((context->properties >> 9) & 0x0F) {
    case 1:
        context->mode = kRfxRlgr1;
        break;
    case 4:
        context->mode = kRfxRlgr3;
        break;
    default:
        warn("rfx_process_message_context", 2, "unknown RLGR algorithm.\n");
        return false;
    }
    context->headerFlags |= kHeaderContext;
    return true;
}

// Replaces the message's rectangles instead of adding to them. realloc is used because an earlier
// frame of the same message may already have left an array; if it fails, the old array still
// belongs to the message and rfx_message_free releases it.
bool processRegion(RfxContext* context, RfxMessage* message, Reader& r)
{
    if (!r.has(3)) {
        warn("rfx_process_message_region", 1, "RfxMessageRegion packet too small\n");
        return false;
    }
    r.skip(1); // regionFlags
    uint16_t numRects = r.u16();
    if (numRects == 0) {
        // No rectangles: the whole channel is updated.
        auto* rects = static_cast<RfxRect*>(std::realloc(message->rects, sizeof(RfxRect)));
        if (!rects)
            return false;
        message->rects = rects;
        message->rects[0] = RfxRect { 0, 0, context->width, context->height };
        // This path returns before the region type and tile set count are looked at.
        message->numRects = 1;
        return true;
    }
    // Each rectangle is four 16-bit values, 8 bytes. Checking them all at once lets the loop below
    // read without further tests.
    if (!r.has(size_t(numRects) * 8)) {
        warn("rfx_process_message_region", 2, "RfxMessageRegion packet too small for num_rects=%d\n", numRects);
        return false;
    }
    auto* rects = static_cast<RfxRect*>(std::realloc(message->rects, size_t(numRects) * sizeof(RfxRect)));
    if (!rects)
        return false;
    message->rects = rects;
    message->numRects = numRects;
    for (uint16_t i = 0; i < numRects; ++i) {
        rects[i].x = r.u16();
        rects[i].y = r.u16();
        rects[i].width = r.u16();
        rects[i].height = r.u16();
    }
    if (!r.has(4)) {
        warn("rfx_process_message_region", 3, "packet too small (regionType/numTileSets)\n");
        return false;
    }
    uint16_t regionType = r.u16();
    uint16_t numTileSets = r.u16();
    if (regionType != CBT_REGION)
        warn("rfx_process_message_region", 4, "invalid region type 0x%04X\n", regionType);
    if (numTileSets != 1) {
        warn("rfx_process_message_region", 5, "invalid number of tilesets (%u)\n", numTileSets);
        return false;
    }
    return true;
}

// Reads the quantization sets, then takes, parses and decodes one tile after another. A failure
// inside the tile loop only breaks out of it, so that the waiting and cleanup at the end still run
// for tiles already submitted.
bool processTileSet(RfxContext* context, RfxMessage* message, Reader& r)
{
    const char* step = "rfx_process_message_tileset";
    if (!r.has(14)) {
        warn(step, 1, "RfxMessageTileSet packet too small\n");
        return false;
    }
    // The 14 bytes checked above are 2 for the subtype, 4 skipped, 1 for the set count, 1 skipped,
    // 2 for the tile count and 4 skipped.
    uint16_t subtype = r.u16();
    if (subtype != CBT_TILESET) {
        warn(step, 2, "invalid subtype, expected CBT_TILESET.\n");
        return false;
    }
    r.skip(4); // idx, properties
    uint8_t numQuant = r.u8();
    r.skip(1); // tileSize
    uint16_t numTiles = r.u16();
    r.skip(4); // tilesDataSize
    if (numQuant == 0) {
        warn(step, 3, "no quantization value.\n");
        return false;
    }
    context->numQuant = numQuant;
    // Set before the tile array exists, which rfx_message_free allows for by testing tiles before
    // it uses the count.
    message->numTiles = numTiles;
    // An empty tile set is valid: tiles stays null and the quantization sets are not read.
    if (numTiles == 0)
        return true;
    // A set is 5 bytes holding ten 4-bit values, each widened to 32 bits. The array belongs to the
    // context and is reused by later tile sets.
    auto* quants = static_cast<uint32_t*>(std::realloc(context->quants, size_t(numQuant) * 10 * sizeof(uint32_t)));
    if (!quants)
        return false;
    context->quants = quants;
    if (!r.has(size_t(numQuant) * 5)) {
        warn(step, 4, "RfxMessageTileSet packet too small for num_quants=%d\n", numQuant);
        return false;
    }
    for (size_t q = 0; q < size_t(numQuant) * 5; ++q) {
        uint8_t byte = r.u8();
        // The low half comes first: if byte 3 is 0x86, quants[6] becomes 6 and quants[7] becomes
        // 8.
        quants[q * 2] = byte & 0x0F;
        quants[q * 2 + 1] = byte >> 4;
    }
    // A value below 6 is never produced by an encoder; 0 would shift the band by 31.
    for (size_t i = 0; i < size_t(numQuant) * 10; ++i)
        if (quants[i] < 6 || quants[i] > 15) {
            warn(step, 5, "invalid quantization value %u\n", quants[i]);
            return false;
        }
    // Zeroed so that entries not reached after an early break are null; the loop at the end and
    // rfx_message_free both skip those.
    message->tiles = static_cast<RfxTile**>(std::calloc(numTiles, sizeof(RfxTile*)));
    if (!message->tiles)
        return false;
    RfxContextPriv* priv = context->priv;
    const bool threads = priv->useThreads;
    std::vector<TP_WORK*> works;
    std::unique_ptr<TileWork[]> params;
    if (threads) {
        // Room for all tiles up front, so push_back has no need to allocate while jobs are already
        // running.
        works.reserve(numTiles);
        params.reset(new (std::nothrow) TileWork[numTiles]);
        if (!params)
            return false;
    }
    bool ok = true;
    for (uint16_t i = 0; i < numTiles; ++i) {
        auto* tile = static_cast<RfxTile*>(priv->tilePool->take());
        if (!tile) {
            warn(step, 6, "RfxMessageTileSet failed to get tile from object pool\n");
            ok = false;
            break;
        }
        // Stored before any check of the tile's bytes, so that rfx_message_free gives the tile
        // back to the pool if one of them fails.
        message->tiles[i] = tile;
        if (!r.has(6)) {
            warn(step, 7, "RfxMessageTileSet packet too small to read tile %d/%d\n", i, numTiles);
            ok = false;
            break;
        }
        const uint8_t* blockStart = r.p;
        uint16_t blockType = r.u16();
        uint32_t blockLen = r.u32();
        // The test against 6 has to come first: blockLen is unsigned, and 5 - 6 would give
        // 4294967295.
        if (blockLen < 6 || !r.has(blockLen - 6)) {
            warn(step, 8, "RfxMessageTileSet not enough bytes to read tile %d/%d with blocklen=%d\n", i, numTiles,
                int(blockLen));
            ok = false;
            break;
        }
        if (blockType != CBT_TILE) {
            warn(step, 9, "unknown block type 0x%X, expected CBT_TILE (0xCAC3).\n", blockType);
            ok = false;
            break;
        }
        // A reader limited to this tile's block, so its fields and components cannot run on into
        // the next tile. The 13 bytes are three index bytes and five 16-bit values.
        Reader t { r.p, blockLen - 6 };
        if (!t.has(13)) {
            warn(step, 10, "RfxMessageTileSet not enough bytes to read tile %d/%d with blocklen=%d\n", i, numTiles,
                int(blockLen));
            ok = false;
            break;
        }
        tile->quantIdxY = t.u8();
        tile->quantIdxCb = t.u8();
        tile->quantIdxCr = t.u8();
        tile->xIdx = t.u16();
        tile->yIdx = t.u16();
        tile->YLen = t.u16();
        tile->CbLen = t.u16();
        tile->CrLen = t.u16();
        // Indexes past the sets and components past the tile block would read outside the message.
        if (tile->quantIdxY >= numQuant || tile->quantIdxCb >= numQuant || tile->quantIdxCr >= numQuant) {
            warn(step, 11, "quantization index out of range for tile %d/%d\n", i, numTiles);
            ok = false;
            break;
        }
        // Added as size_t, so the sum does not wrap at 16 bits: 40000 + 30000 counts as 70000, not
        // 4464.
        if (size_t(tile->YLen) + tile->CbLen + tile->CrLen > t.left) {
            warn(step, 12, "tile %d/%d components exceed blocklen=%d\n", i, numTiles, int(blockLen));
            ok = false;
            break;
        }
        // The components lie one after another and are not copied; the pointers lead into the
        // caller's message.
        tile->YData = t.p;
        tile->CbData = tile->YData + tile->YLen;
        tile->CrData = tile->CbData + tile->CbLen;
        // Tile indexes become pixel positions on the 64-pixel grid: index 3 starts at 192.
        tile->x = uint16_t(tile->xIdx * 64);
        tile->y = uint16_t(tile->yIdx * 64);
        if (threads) {
            // Filled in before submission, since a worker may start on the entry at once.
            params[i].tile = tile;
            params[i].context = context;
            TP_WORK* work = createThreadpoolWork(tileWorkCallback, &params[i], &priv->callbackEnvironment);
            if (!work) {
                warn(step, 13, "CreateThreadpoolWork failed.\n");
                ok = false;
                break;
            }
            // Only work that was created is recorded, so works[i] and params[i] belong to the same
            // tile and works.size() is the number submitted.
            works.push_back(work);
            submitThreadpoolWork(work);
        } else {
            rfx_decode_tile(context, tile, tile->data, 256);
        }
        // Goes back to the block's start and steps over its full length. With 100 bytes left and a
        // block of 40, the header reads leave 94, adding 6 restores 100, and the skip leaves 60.
        r.p = blockStart;
        r.left += 6;
        r.skip(blockLen);
    }
    if (threads) {
        // Every submitted tile finishes before the caller's bytes may go. The last submitted finishes about last:
        // waiting for it first, the others are mostly done by then and the waits do not sleep once a tile.
        for (auto work = works.rbegin(); work != works.rend(); ++work)
            waitForThreadpoolWorkCallbacks(*work, false);
        // The first works.size() entries are exactly the submitted ones. The acquire load pairs
        // with the worker's release store, so the pixels it wrote are visible here once done reads
        // true.
        for (size_t i = 0; i < works.size(); ++i)
            while (!params[i].done.load(std::memory_order_acquire))
                std::this_thread::yield();
        for (TP_WORK* work : works)
            closeThreadpoolWork(work);
    }
    // The message outlives the caller's bytes, so the pointers into them are dropped. This also
    // runs after a failure, before the tiles go back to the pool.
    for (uint16_t i = 0; i < numTiles; ++i) {
        RfxTile* tile = message->tiles[i];
        if (!tile)
            continue;
        tile->YLen = tile->CbLen = tile->CrLen = 0;
        tile->YData = tile->CbData = tile->CrData = nullptr;
    }
    return ok;
}

} // namespace

// Builds the context in stages. Both structures start zeroed and priv is attached before anything
// else is created, so from then on any failure can go through rfx_context_destroy, which skips the
// parts that are still null.
RfxContext* rfx_context_create(bool encoder)
{
    auto* context = static_cast<RfxContext*>(std::calloc(1, sizeof(RfxContext)));
    if (!context)
        return nullptr;
    auto* priv = static_cast<RfxContextPriv*>(std::calloc(1, sizeof(RfxContextPriv)));
    if (!priv) {
        std::free(context);
        return nullptr;
    }
    context->priv = priv;
    context->encoder = encoder;
    priv->tilePool = ObjectPool::create(true);
    if (!priv->tilePool) {
        rfx_context_destroy(context);
        return nullptr;
    }
    // The callbacks must be in place before the first take(), which processTileSet makes.
    priv->tilePool->callbacks().create = tileNew;
    priv->tilePool->callbacks().init = tileInit;
    priv->tilePool->callbacks().free = tileFree;
    priv->bufferPool = BufferPool_New(true, kRfxBlockSize, 16);
    if (!priv->bufferPool) {
        rfx_context_destroy(context);
        return nullptr;
    }
    // Defaults first: threads on, a minimum of one thread per processor, and 0 for no explicit
    // maximum. A registry value replaces its default only when the query succeeds.
    priv->useThreads = true;
    priv->minThreadCount = processorCount();
    priv->maxThreadCount = 0;
    const char* key = "Software\\FreeRDP\\RemoteFX";
    uint32_t value = 0;
    if (registryQueryDword(key, "UseThreads", &value))
        priv->useThreads = value != 0;
    if (registryQueryDword(key, "MinThreadCount", &value))
        priv->minThreadCount = value;
    if (registryQueryDword(key, "MaxThreadCount", &value))
        priv->maxThreadCount = value;
    context->prims = primitives_instance();
    if (!context->prims) {
        rfx_context_destroy(context);
        return nullptr;
    }
    if (priv->useThreads) {
        priv->threadPool = createThreadpool(nullptr);
        if (!priv->threadPool) {
            rfx_context_destroy(context);
            return nullptr;
        }
        // The environment ties submitted work to this context's own pool. It is initialized only
        // once a pool exists, and rfx_context_destroy tears both down under the same condition.
        initializeThreadpoolEnvironment(&priv->callbackEnvironment);
        setThreadpoolCallbackPool(&priv->callbackEnvironment, priv->threadPool);
        if (priv->minThreadCount && !setThreadpoolThreadMinimum(priv->threadPool, priv->minThreadCount)) {
            rfx_context_destroy(context);
            return nullptr;
        }
        if (priv->maxThreadCount)
            setThreadpoolThreadMaximum(priv->threadPool, priv->maxThreadCount);
    }
    // Matches pixel format 0, which the zeroed context starts with.
    context->bitsPerPixel = 32;
    context->quantizationDecode = rfx_dequantize;
    context->dwtDecode = rfx_dwt_2d_decode;
    context->state = 2;
    return context;
}

// Accepts null and partly built contexts. Messages with tiles must be freed beforehand, because
// rfx_message_free gives their tiles back to the pool destroyed here.
void rfx_context_destroy(RfxContext* context)
{
    if (!context)
        return;
    std::free(context->quants);
    if (RfxContextPriv* priv = context->priv) {
        if (priv->tilePool)
            ObjectPool::destroy(priv->tilePool);
        if (priv->threadPool) {
            closeThreadpool(priv->threadPool);
            destroyThreadpoolEnvironment(&priv->callbackEnvironment);
        }
        if (priv->bufferPool)
            BufferPool_Free(priv->bufferPool);
        std::free(priv);
    }
    std::free(context);
}

// Sets a new size and restarts the frame count. Header flags and quantization sets stay, so frames
// can follow without new header blocks if all four were already accepted.
bool rfx_context_reset(RfxContext* context, uint16_t width, uint16_t height)
{
    if (!context)
        return false;
    context->width = width;
    context->height = height;
    context->state = 2;
    context->frameIndex = 0;
    return true;
}

void rfx_context_set_pixel_format(RfxContext* context, uint32_t format)
{
    // Indexed by the format number: formats 0 and 1 take 32 bits, 2 and 3 take 24. Numbers from 8
    // up give 0 instead of reading past the table.
    static const uint8_t kBits[8] = { 32, 32, 24, 24, 16, 16, 4, 8 };
    context->pixelFormat = format;
    context->bitsPerPixel = format < 8 ? kBits[format] : 0;
}

// The context must not be null. The pool is created on first need; if that fails, the setting
// stays as it was and tiles go on decoding on the calling thread. Switching threads off keeps the
// pool for a later switch back.
void rfx_context_set_use_threads(RfxContext* context, bool useThreads)
{
    RfxContextPriv* priv = context->priv;
    if (useThreads && !priv->threadPool) {
        priv->threadPool = createThreadpool(nullptr);
        if (!priv->threadPool)
            return;
        initializeThreadpoolEnvironment(&priv->callbackEnvironment);
        setThreadpoolCallbackPool(&priv->callbackEnvironment, priv->threadPool);
        if (priv->minThreadCount)
            setThreadpoolThreadMinimum(priv->threadPool, priv->minThreadCount);
    }
    priv->useThreads = useThreads;
}

RfxMessage* rfx_process_message(RfxContext* context, const uint8_t* data, uint32_t length)
{
    if (!context || !data || length == 0)
        return nullptr;
    auto* message = static_cast<RfxMessage*>(std::calloc(1, sizeof(RfxMessage)));
    if (!message)
        return nullptr;
    message->freeRects = true;
    // The one frame block accepted next. The cycle is begin, region, tile set, end and then begin
    // again, while header blocks are accepted at any point.
    uint16_t expected = WBT_FRAME_BEGIN;
    Reader r { data, length };
    bool ok = true;
    // A rest of 6 bytes or fewer ends the loop and is ignored without an error.
    while (ok && r.left > 6) {
        const uint8_t* blockStart = r.p;
        uint16_t blockType = r.u16();
        uint32_t blockLen = r.u32();
        if (blockLen == 0) {
            warn("rfx_process_message", 1, "zero blockLen\n");
            ok = false;
            break;
        }
        if (blockLen < 6 || !r.has(blockLen - 6)) {
            warn("rfx_process_message", 2, "rfx_process_message: packet too small for blocklen=%d\n", int(blockLen));
            ok = false;
            break;
        }
        // The flags live in the context, so a message holding only frames passes once earlier
        // messages have brought all four headers.
        if (blockType >= WBT_FRAME_BEGIN && context->headerFlags != kHeaderAll) {
            warn("rfx_process_message", 3, "incomplete header blocks processing\n");
            ok = false;
            break;
        }
        // The block's process function reads from this copy, limited to the block, so a wrong
        // count inside cannot reach into the next block and r itself does not move.
        Reader body { r.p, blockLen - 6 };
        if (blockType >= WBT_CONTEXT && blockType <= WBT_EXTENSION) {
            if (!body.has(2)) {
                ok = false;
                break;
            }
            uint8_t codecId = body.u8();
            uint8_t channelId = body.u8();
            if (codecId != 1) {
                warn("rfx_process_message", 4, "invalid codecId 0x%02X\n", codecId);
                ok = false;
                break;
            }
            // The context block is addressed to channel 0xFF, the frame blocks to channel 0.
            uint8_t wanted = blockType == WBT_CONTEXT ? 0xFF : 0x00;
            if (channelId != wanted) {
                warn("rfx_process_message", 5, "invalid channelId 0x%02X for blockType 0x%04X\n", channelId,
                    blockType);
                ok = false;
                break;
            }
        }
        // Returns false so that one assignment to ok both reports the block and ends the loop.
        auto unexpected = [&](const char* step) {
            warn(step, 0, "message unexpected\n");
            return false;
        };
        switch (blockType) {
        case WBT_SYNC:
            ok = processSync(context, body);
            break;
        case WBT_CODEC_VERSIONS:
            ok = processCodecVersions(context, body);
            break;
        case WBT_CHANNELS:
            ok = processChannels(context, body);
            break;
        case WBT_CONTEXT:
            ok = processContext(context, body);
            break;
        case WBT_FRAME_BEGIN:
            if (expected != WBT_FRAME_BEGIN) {
                ok = unexpected("rfx_process_message_frame_begin");
            } else if (!body.has(6)) {
                warn("rfx_process_message_frame_begin", 1, "RfxMessageFrameBegin packet too small\n");
                ok = false;
            } else {
                // The six bytes of the frame header are required but not read.
                expected = WBT_REGION;
            }
            break;
        case WBT_REGION:
            if (expected != WBT_REGION) {
                ok = unexpected("rfx_process_message_region");
            } else {
                ok = processRegion(context, message, body);
                expected = WBT_EXTENSION;
            }
            break;
        case WBT_EXTENSION:
            if (expected != WBT_EXTENSION) {
                ok = unexpected("rfx_process_message_tileset");
            } else if (message->tiles) {
                // One frame a message: a second tile set would orphan the first one's tiles.
                ok = unexpected("rfx_process_message_tileset");
            } else {
                ok = processTileSet(context, message, body);
                expected = WBT_FRAME_END;
            }
            break;
        case WBT_FRAME_END:
            if (expected != WBT_FRAME_END)
                ok = unexpected("rfx_process_message_frame_end");
            else
                expected = WBT_FRAME_BEGIN;
            break;
        default:
            warn("rfx_process_message", 6, "unknown blockType 0x%X\n", blockType);
            ok = false;
            break;
        }
        // Moves on by the announced length, whatever part of the body was read, so skipped or
        // extra fields do not disturb the next block.
        r.p = blockStart;
        r.left += 6;
        r.skip(blockLen);
    }
    // Frees the message with the tiles it holds. Header state already stored in the context is
    // kept.
    if (!ok) {
        rfx_message_free(context, message);
        return nullptr;
    }
    return message;
}

// Needs the context that produced the message. Tiles return to its pool for reuse, so tile
// pointers taken from the message must not be used afterwards.
void rfx_message_free(RfxContext* context, RfxMessage* message)
{
    if (!message)
        return;
    if (message->freeRects)
        std::free(message->rects);
    if (message->tiles) {
        for (uint32_t i = 0; i < message->numTiles; ++i) {
            RfxTile* tile = message->tiles[i];
            if (!tile)
                continue;
            // Handed back and cleared before the tile returns to the pool, because tileInit does
            // not reset this pointer and the next user of the tile would otherwise return the same
            // buffer again.
            if (tile->YCbCrData) {
                BufferPool_Return(context->priv->bufferPool, tile->YCbCrData);
                tile->YCbCrData = nullptr;
            }
            context->priv->tilePool->giveBack(tile);
        }
        std::free(message->tiles);
    }
    if (!message->freeArray)
        std::free(message);
}

uint16_t rfx_message_tile_count(const RfxMessage* message)
{
    return message->numTiles;
}

// index is not checked and must be below rfx_message_tile_count. With a count of 0 the tile array
// is null.
RfxTile* rfx_message_tile(const RfxMessage* message, uint32_t index)
{
    return message->tiles[index];
}

uint16_t rfx_message_rect_count(const RfxMessage* message)
{
    return message->numRects;
}

// Points into the message's own array, so it is valid until rfx_message_free. index must be below
// rfx_message_rect_count.
const RfxRect* rfx_message_rect(const RfxMessage* message, uint32_t index)
{
    return &message->rects[index];
}
