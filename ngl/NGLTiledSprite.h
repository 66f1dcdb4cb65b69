// Sprites that show a rectangle of a bitmap, above all the remote screen, as a grid of tiles with a
// texture and a small model each, read in place from the bitmap's memory. The updatable kinds gather
// dirty rectangles and upload again only the whole tiles under them. Tile work runs on the render side;
// the request operations queue property changes from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "ngl/NGLSprite.h"

// The grid machinery both pairs of tiled sprites share: counts, textures kept across rebuilds, one
// model per tile, and the source rectangle of each tile in the bitmap.
class NGLTileGrid {
public:
    // Called for every tile upload: row (from the bottom), column and the source rectangle in bitmap pixels.
    using UploadObserver = std::function<void(uint32_t row, uint32_t column, const NIntRect& source)>;

    // Cuts extent (W x H) into tiles and uploads each. A pixel scale of 0 or more turns the grid units of
    // the source rectangles into bitmap pixels (the earlier pair); a negative one leaves them bitmap pixels.
    void rebuild(
        NGLStateManager* stateManager, NBitmap* bitmap, const NIntSize& extent, double pixelScale, int32_t filter);
    // Uploads the whole tiles under the rectangle (relative to the grid) again; the rectangle is clipped
    // and written back. Answers false when its origin lies beyond the grid.
    void update(NBitmap* bitmap, NIntRect& dirty, double pixelScale);
    // The rectangle of the bitmap that the tile whose top-left corner is (x, y) in grid units reads.
    NIntRect sourceRectForTile(int64_t x, int64_t y, double pixelScale, const NIntSize& bitmapSize) const;
    void setFilter(int32_t filter);
    // Draws every tile with the effect, the matrix already loaded.
    void drawTiles(NGLEffect* effect) const;
    // Hands both lists to the render side (or drops them without a render manager).
    void release(NGLRenderManager* renderManager);

    NSmartPtr<NMutableArray> textures;
    NSmartPtr<NMutableArray> models;
    NIntSize builtSize {};
    NIntSize tileSize { 256, 256 };
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool needsRebuild = false;
    uint32_t subdivisions = 1;
    NIntRect region {};
    UploadObserver observer;

private:
    void uploadTile(NGLTexture* texture, NBitmap* bitmap, uint32_t row, uint32_t column, const NIntRect& source,
        bool replace) const;
};

class NGLTiledSprite2 : public NGLSprite {
    N_CLASS_NAME(NGLTiledSprite2)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kTileSizeKey = 21, kRegionKey = 23 };

    ~NGLTiledSprite2() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyBitmap(NBitmap* bitmap) override;
    void applyFilter(int32_t filter) override;
    virtual void rebuildTiles();

    // Request side.
    NIntSize tileSize();
    void setTileSize(const NIntSize& size);
    NIntRect region();
    void setRegion(const NIntRect& region);

    // Render side: the direct form of the region property.
    void setRegionNow(const NIntRect& region);

    const NGLTileGrid& grid() const { return m_grid; }
    void setTileUploadObserver(NGLTileGrid::UploadObserver observer) { m_grid.observer = std::move(observer); }

protected:
    // The transform pass without the rebuild, shared with the updatable kind.
    NGLMatrix4 tiledWorldTransform(const NGLPrepareInfo* info);
    // The effect the tiles are drawn with: the sprite's own unless a kind draws some frames otherwise.
    virtual NGLEffect* drawingEffect() { return effect(); }

    NGLTileGrid m_grid;
};

class NGLUpdatableTiledSprite2 : public NGLTiledSprite2 {
    N_CLASS_NAME(NGLUpdatableTiledSprite2)
public:
    N_QUERY_INTERFACE(NGLTiledSprite2)

    enum Key : uint32_t { kUpdateKey = 24, kUserFlagKey = 25, kDirtyRectKey = 26 };

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void applyBitmap(NBitmap* bitmap) override;
    void rebuildTiles() override;

    // Render side.
    void addDirtyRect(const NIntRect& rect);
    void updateDirtyTiles();

    // Request side.
    void requestTileUpdate();
    void invalidateRect(const NIntRect& rect);
    bool userFlag();
    void setUserFlag(bool on);

    bool updatePending() const { return m_updatePending; }
    NIntRect dirtyRect() const { return m_dirtyRect; }

protected:
    bool m_updatePending = false;
    bool m_userFlag = true;
    NIntRect m_dirtyRect {};
};

// The earlier pair: the grid covers gridSize in grid units, pixelScale bitmap pixels each, and one grid
// unit is drawn as one backing pixel.
class NGLTiledSprite : public NGLSprite {
    N_CLASS_NAME(NGLTiledSprite)
public:
    N_QUERY_INTERFACE(NGLSprite)

    enum Key : uint32_t { kTileSizeKey = 21, kPixelScaleKey = 22, kGridSizeKey = 24 };

    ~NGLTiledSprite() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyBitmap(NBitmap* bitmap) override;
    void applyFilter(int32_t filter) override;
    virtual void rebuildTiles();

    const NGLTileGrid& grid() const { return m_grid; }
    NIntSize gridSize() const { return m_gridSize; }
    double pixelScale() const { return m_pixelScale; }
    void setTileUploadObserver(NGLTileGrid::UploadObserver observer) { m_grid.observer = std::move(observer); }

protected:
    NGLMatrix4 tiledWorldTransform(const NGLPrepareInfo* info);

    NGLTileGrid m_grid;
    NIntSize m_gridSize {};
    double m_pixelScale = 1.0;
};

class NGLUpdatableTiledSprite : public NGLTiledSprite {
    N_CLASS_NAME(NGLUpdatableTiledSprite)
public:
    N_QUERY_INTERFACE(NGLTiledSprite)

    enum Key : uint32_t { kUpdateKey = 25, kUserFlagKey = 26, kDirtyRectKey = 27 };

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void applyBitmap(NBitmap* bitmap) override;
    void rebuildTiles() override;

    void addDirtyRect(const NIntRect& rect);
    void updateDirtyTiles();

    bool updatePending() const { return m_updatePending; }
    NIntRect dirtyRect() const { return m_dirtyRect; }

protected:
    bool m_updatePending = false;
    bool m_userFlag = true;
    NIntRect m_dirtyRect {};
};
