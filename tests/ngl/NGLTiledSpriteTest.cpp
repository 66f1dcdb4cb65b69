// Tiled sprites on the OpenGL back-end (llvmpipe): the grid, the tiles each upload reads, the dirty
// rectangles and the picture read back, which must be the bitmap itself.
#include "ngl/NGLTiledSprite.h"

#include <gtest/gtest.h>
#include <tuple>

#include "GLSceneTestSupport.h"

namespace {

// One call of the tile upload observer: the grid cell that was filled and the bitmap rectangle it
// was read from. Rows count from the bottom of the sprite, while source.y counts from the top of
// the bitmap, so the two run in opposite directions.
struct Upload {
    uint32_t row, column;
    NIntRect source;
    // GoogleTest's EXPECT_EQ needs this operator. The rectangle is compared number by number, so a
    // tile of the right size read from the wrong place still fails.
    bool operator==(const Upload& o) const
    {
        return row == o.row && column == o.column && source.x == o.source.x && source.y == o.source.y
            && source.width == o.source.width && source.height == o.source.height;
    }
};

// GoogleTest prints a mismatch through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Upload& u)
{
    return out << "(row " << u.row << " col " << u.column << ": " << u.source.x << "," << u.source.y << " "
               << u.source.width << "x" << u.source.height << ")";
}

// Keeps the order of the uploads and any repeats, so comparing the result with a list also checks
// that no tile was uploaded twice and that row 0 came first.
std::vector<std::pair<uint32_t, uint32_t>> cells(const std::vector<Upload>& uploads)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Upload& u : uploads)
        out.emplace_back(u.row, u.column);
    return out;
}

// The target has the size of the 1000 x 700 bitmaps used below, so a sprite that fills it maps one
// bitmap pixel to one target pixel and the two can be compared for equality.
class TiledSpriteTest : public ngltest::GLSceneTest {
protected:
    int32_t targetWidth() const override { return 1000; }
    int32_t targetHeight() const override { return 700; }

    template <class Sprite> NSmartPtr<Sprite> make(const NRect& frame)
    {
        auto sprite = nMake<Sprite>();
        sprite->initWithRenderManager(manager);
        sprite->setFrame(&frame);
        // Point filtering keeps the exact bitmap colours; blending between neighbours would break
        // the pixel-by-pixel comparisons.
        sprite->setFilter(NGLTexture::kFilterPoint);
        // Installed before the sprite has a bitmap, so the uploads of its first build are recorded
        // too. All sprites made in one test append to the same list.
        sprite->setTileUploadObserver([this](uint32_t row, uint32_t column, const NIntRect& source) {
            uploads.push_back({ row, column, source });
        });
        root->addChild(sprite);
        return sprite;
    }
    // An updatable sprite over the whole bitmap, built by the first frame.
    NSmartPtr<NGLUpdatableTiledSprite2> updatable(NBitmap* bitmap, const NRect& frame)
    {
        auto sprite = make<NGLUpdatableTiledSprite2>(frame);
        sprite->setBitmap(bitmap);
        sprite->setRegion({ 0, 0, bitmap->size().width, bitmap->size().height });
        // The request comes before the frame, so that frame already fills the tiles. Their uploads
        // are in the list when this helper returns, and tests that count later ones clear it
        // first.
        sprite->requestTileUpdate();
        this->frame();
        return sprite;
    }
    // How many pixels of the picture's rectangle differ from the bitmap's at the same place.
    int64_t differences(NBitmap* bitmap, int64_t width, int64_t height)
    {
        // Row 0 of the picture is its top, as in the bitmap. The comparison therefore holds for a
        // sprite whose top left corner is that of the target and which is drawn at its own size.
        std::vector<uint32_t> shown = picture();
        int64_t differing = 0;
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x)
                differing += shown[size_t(y) * size_t(targetWidth()) + size_t(x)] != pixelAt(bitmap, x, y);
        }
        return differing;
    }

    std::vector<Upload> uploads;
};

TEST_F(TiledSpriteTest, A1000By700RegionIsFourColumnsAndThreeRowsThatShowTheBitmapUnchanged)
{
    NSmartPtr<NBitmap> bitmap = pattern(1000, 700);
    // Neither a region nor a tile size is set: the region becomes the whole bitmap and tiles are
    // 256 x 256. That gives 1000 = 3 * 256 + 232 and 700 = 2 * 256 + 188, so 4 columns and 3 rows.
    auto sprite = make<NGLTiledSprite2>({ 0, 0, 1000, 700 });
    sprite->setBitmap(bitmap);
    frame();
    const NGLTileGrid& grid = sprite->grid();
    EXPECT_EQ(grid.columns, 4u);
    EXPECT_EQ(grid.rows, 3u);
    EXPECT_EQ(grid.builtSize.width, 1000);
    EXPECT_EQ(grid.builtSize.height, 700);
    ASSERT_EQ(uploads.size(), 12u);
    // Row 0 is the bottom of the sprite: the last band of bitmap rows, 188 high; the last column is 232 wide.
    EXPECT_EQ(uploads[0], (Upload { 0, 0, { 0, 512, 256, 188 } }));
    // Uploads run row by row, so a cell's index is row * 4 + column: 3 is the right end of row 0
    // and 11 = 2 * 4 + 3 is the top right tile. Textures and models are stored in the same order.
    EXPECT_EQ(uploads[3], (Upload { 0, 3, { 768, 512, 232, 188 } }));
    EXPECT_EQ(uploads[4], (Upload { 1, 0, { 0, 256, 256, 256 } }));
    EXPECT_EQ(uploads[11], (Upload { 2, 3, { 768, 0, 232, 256 } }));
    auto* corner = queryInterfaceAs<NGLTexture>(grid.textures->rawObjectAtIndex(3));
    EXPECT_EQ(corner->size().width, 232) << "edge tiles are not padded";
    EXPECT_EQ(corner->size().height, 188);
    // The tile model of row 1 spans y 188 to 444 in region pixels, with t 1 at its bottom edge.
    auto* model = queryInterfaceAs<NGLModel>(grid.models->rawObjectAtIndex(4));
    // Four corners of six floats. Index 19 = 3 * 6 + 1 is the y of the last corner, and index 23
    // its sixth float, that y as a share of the region's height.
    ASSERT_EQ(model->vertexFloatCount(), 24u);
    EXPECT_FLOAT_EQ(model->vertices()[1], 188);
    EXPECT_FLOAT_EQ(model->vertices()[3], 1);
    EXPECT_FLOAT_EQ(model->vertices()[19], 444);
    EXPECT_FLOAT_EQ(model->vertices()[23], 444.0f / 700);
    EXPECT_EQ(differences(bitmap, 1000, 700), 0);
}

TEST_F(TiledSpriteTest, TheGridFillsTheFrameWhateverTheRegionSizeAndReadsTheBitmapWithItsStride)
{
    // A region inside a larger bitmap, drawn at twice its size: the tiles read in place with the stride.
    NSmartPtr<NBitmap> bitmap = pattern(700, 400, 9);
    auto sprite = make<NGLTiledSprite2>({ 0, 0, 600, 400 });
    sprite->setBitmap(bitmap);
    sprite->setRegion({ 100, 50, 300, 200 });
    // 300 x 200 pixels cut into 128s give columns of 128, 128 and 44 and rows of 128 and 72. The
    // counts depend on the region, not on the 600 x 400 frame.
    sprite->setTileSize({ 128, 128 });
    frame();
    EXPECT_EQ(sprite->grid().columns, 3u);
    EXPECT_EQ(sprite->grid().rows, 2u);
    std::vector<uint32_t> shown = picture();
    int64_t differing = 0;
    // The frame is 400 high at the bottom of a 700 high target, so its top is picture row 300.
    // Each bitmap pixel covers 2 x 2 target pixels: picture (599, 699) must show bitmap pixel (100
    // + 299, 50 + 199).
    for (int64_t y = 0; y < 400; ++y) {
        for (int64_t x = 0; x < 600; ++x)
            differing += shown[size_t(300 + y) * 1000 + size_t(x)] != pixelAt(bitmap, 100 + x / 2, 50 + y / 2);
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(TiledSpriteTest, OnlyTheWholeTilesUnderTheDirtyRectangleAreUploadedAgain)
{
    NSmartPtr<NBitmap> bitmap = pattern(512, 512);
    auto sprite = updatable(bitmap, { 0, 0, 512, 512 });
    ASSERT_EQ(uploads.size(), 4u) << "a 512 x 512 region is 2 x 2 whole tiles";
    using Cells = std::vector<std::pair<uint32_t, uint32_t>>;
    // Dirty rectangles are in bitmap pixels from the top left, the expected cells in rows from the
    // bottom. { 255, 255, 2, 2 } covers pixels 255 and 256 both ways and so touches all four
    // tiles; { 0, 300, 600, 600 } is cut at 512 and lies in the lower band, row 0.
    struct Case {
        NIntRect dirty;
        Cells uploaded;
    } cases[] = {
        { { 256, 0, 256, 256 }, { { 1, 1 } } }, // the top row is row 1
        { { 0, 0, 256, 256 }, { { 1, 0 } } }, // ends on a boundary: the next tiles stay
        { { 255, 255, 2, 2 }, { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } } },
        { { 512, 0, 10, 10 }, {} }, // origin at the right edge
        { { 600, 0, 10, 10 }, {} }, // beyond it: dropped
        { { 0, 300, 600, 600 }, { { 0, 0 }, { 0, 1 } } }, // clipped to the grid
        { { -10, -10, 20, 20 }, { { 1, 0 } } }, // a negative origin is clamped to the grid
    };
    for (const Case& c : cases) {
        uploads.clear();
        sprite->addDirtyRect(c.dirty);
        sprite->updateDirtyTiles();
        EXPECT_EQ(cells(uploads), c.uploaded) << c.dirty.x << "," << c.dirty.y;
        // The update must leave nothing behind, even when the rectangle was dropped. A leftover
        // would be united with the rectangle of the next case and upload too many tiles.
        EXPECT_FALSE(sprite->updatePending());
        EXPECT_EQ(sprite->dirtyRect().width, 0);
    }
    // Each upload is the whole tile, read at its place in the bitmap.
    uploads.clear();
    // A single pixel is enough for a whole tile: x 300 lies in column 1 (256 to 511) and y 10 in
    // the upper band, which is row 1.
    sprite->addDirtyRect({ 300, 10, 1, 1 });
    sprite->updateDirtyTiles();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0], (Upload { 1, 1, { 256, 0, 256, 256 } }));
}

TEST_F(TiledSpriteTest, ChangedPixelsShowAfterTheUpdateThatTheRequestsAskFor)
{
    NSmartPtr<NBitmap> bitmap = pattern(1000, 700);
    auto sprite = updatable(bitmap, { 0, 0, 1000, 700 });
    EXPECT_EQ(differences(bitmap, 1000, 700), 0);
    // The pixels are written straight into the bitmap's memory with another seed. The sprite
    // learns nothing of it, so the picture keeps the old content until the rectangle is reported.
    for (int64_t y = 600; y < 650; ++y) {
        for (int64_t x = 700; x < 800; ++x)
            reinterpret_cast<uint32_t*>(bitmap->rowAddress(y))[x] = patternPixel(x, y, 77);
    }
    EXPECT_GT(differences(bitmap, 1000, 700), 0) << "nothing is uploaded before the update";
    uploads.clear();
    // x 700 to 799 crosses the tile boundary at 768, so columns 2 and 3 are touched; y 600 to 649
    // lies inside the last band, 512 to 699, which is row 0.
    sprite->invalidateRect({ 700, 600, 100, 50 });
    sprite->requestTileUpdate();
    frame();
    EXPECT_EQ(cells(uploads), (std::vector<std::pair<uint32_t, uint32_t>> { { 0, 2 }, { 0, 3 } }));
    EXPECT_EQ(differences(bitmap, 1000, 700), 0);
}

TEST_F(TiledSpriteTest, DirtyRectanglesGrowIntoTheirBoundingBoxOrReplaceAnEmptyOne)
{
    // No render manager, bitmap or grid is needed here: adding a dirty rectangle is plain
    // bookkeeping on the sprite.
    auto sprite = nMake<NGLUpdatableTiledSprite2>();
    sprite->addDirtyRect({ 0, 0, 10, 10 });
    sprite->addDirtyRect({ 500, 500, 10, 10 });
    NIntRect united = sprite->dirtyRect();
    EXPECT_EQ(std::make_tuple(united.x, united.y, united.width, united.height), std::make_tuple(0, 0, 510, 510));
    EXPECT_TRUE(sprite->updatePending());
    auto other = nMake<NGLUpdatableTiledSprite2>();
    // A rectangle without width counts as empty although it has a position. Uniting it with the
    // next one would give { 20, 30, 20, 20 } instead of { 20, 30, 5, 5 }.
    other->addDirtyRect({ 40, 40, 0, 10 });
    other->addDirtyRect({ 20, 30, 5, 5 });
    NIntRect replaced = other->dirtyRect();
    EXPECT_EQ(std::make_tuple(replaced.x, replaced.y, replaced.width, replaced.height), std::make_tuple(20, 30, 5, 5));
    // A rectangle wholly left of the grid adds nothing.
    auto third = nMake<NGLUpdatableTiledSprite2>();
    // It ends at x = -30 + 20 = -10, short of the grid. The rectangle { -10, -10, 20, 20 } of the
    // earlier test reaches 10 pixels inside and is therefore clamped, not dropped.
    third->addDirtyRect({ -30, 0, 20, 20 });
    EXPECT_FALSE(third->updatePending());
}

TEST_F(TiledSpriteTest, OnlyARealChangeOfRegionOrTileSizeAsksForARebuild)
{
    auto sprite = nMake<NGLTiledSprite2>();
    NSmartPtr<NBitmap> bitmap = pattern(300, 200);
    sprite->applyBitmap(bitmap);
    EXPECT_TRUE(sprite->grid().needsRebuild) << "a new bitmap always rebuilds";
    NIntRect region = sprite->grid().region;
    EXPECT_EQ(std::make_tuple(region.x, region.y, region.width, region.height), std::make_tuple(0, 0, 300, 200));
    sprite->rebuildTiles();
    EXPECT_TRUE(sprite->grid().needsRebuild) << "without a render manager nothing is built";
    auto built = make<NGLTiledSprite2>({ 0, 0, 300, 200 });
    built->setBitmap(bitmap);
    frame();
    ASSERT_FALSE(built->grid().needsRebuild);
    built->setRegionNow({ 0, 0, 300, 200 });
    EXPECT_FALSE(built->grid().needsRebuild);
    built->setRegionNow({ 0, 0, 300, 199 });
    EXPECT_TRUE(built->grid().needsRebuild);
    // This frame does the rebuild and clears the flag, so the checks that follow can tell a
    // refused value from a rebuild still waiting.
    frame();
    // Tile sizes below 1 are refused and the old one stays.
    built->setProperty(NGLNIntSizeValue::create({ 0, 64 }), NGLTiledSprite2::kTileSizeKey);
    built->setProperty(nullptr, NGLTiledSprite2::kTileSizeKey);
    EXPECT_FALSE(built->grid().needsRebuild);
    EXPECT_EQ(built->grid().tileSize.width, 256);
    // An empty region leaves no tiles.
    built->setRegionNow({ 0, 0, 300, 0 });
    frame();
    EXPECT_EQ(built->grid().rows, 0u);
    EXPECT_EQ(built->grid().models->count(), 0u);
    EXPECT_FALSE(built->grid().needsRebuild);
}

TEST_F(TiledSpriteTest, RebuildsKeepTheTexturesAndAdjustTheirNumberAtTheEnd)
{
    NSmartPtr<NBitmap> bitmap = pattern(512, 512);
    auto sprite = updatable(bitmap, { 0, 0, 512, 512 });
    // Both pointers are kept to compare identity and hold no reference. The fourth texture is used
    // just while the grid has at least four tiles.
    NGLTexture* first = queryInterfaceAs<NGLTexture>(sprite->grid().textures->rawObjectAtIndex(0));
    NGLTexture* fourth = queryInterfaceAs<NGLTexture>(sprite->grid().textures->rawObjectAtIndex(3));
    sprite->setFilter(NGLTexture::kFilterLinear);
    // 512 / 128 = 4 tiles each way, so 16 textures: the first four are reused in place and twelve
    // are added behind them.
    sprite->setTileSize({ 128, 128 });
    sprite->requestTileUpdate();
    frame();
    ASSERT_EQ(sprite->grid().textures->count(), 16u);
    EXPECT_EQ(sprite->grid().textures->rawObjectAtIndex(3), fourth);
    auto* added = queryInterfaceAs<NGLTexture>(sprite->grid().textures->rawObjectAtIndex(15));
    EXPECT_EQ(added->filter(), NGLTexture::kFilterLinear) << "new textures get the current filter";
    EXPECT_EQ(fourth->filter(), NGLTexture::kFilterLinear) << "and the old ones are given it";
    sprite->setTileSize({ 512, 512 });
    sprite->requestTileUpdate();
    frame();
    ASSERT_EQ(sprite->grid().textures->count(), 1u);
    EXPECT_EQ(sprite->grid().textures->rawObjectAtIndex(0), first);
    EXPECT_EQ(sprite->grid().models->count(), 1u);
}

TEST_F(TiledSpriteTest, TheEarlierPairCutsGridUnitsAndScalesThemToBitmapPixels)
{
    NSmartPtr<NBitmap> bitmap = pattern(1000, 700);
    auto sprite = make<NGLUpdatableTiledSprite>({ 0, 0, 1000, 700 });
    // Tile and grid size are in grid units, and the scale turns them into pixels: 250 x 175 units
    // times 4 is the 1000 x 700 bitmap. Units 100, 100 and 50 wide become columns of 400, 400 and
    // 200 pixels; the bottom row has 75 units, 300 pixels.
    sprite->setProperty(NGLNIntSizeValue::create({ 100, 100 }), NGLTiledSprite::kTileSizeKey);
    sprite->setProperty(NNumber::numberWithDouble(4), NGLTiledSprite::kPixelScaleKey);
    sprite->setProperty(NGLNIntSizeValue::create({ 250, 175 }), NGLTiledSprite::kGridSizeKey);
    sprite->setBitmap(bitmap);
    frame();
    // The updatable kind waits for an update; then a grid of 3 x 2 tiles reads 400-pixel squares.
    EXPECT_TRUE(uploads.empty());
    // Setting this key uploads at once, without a frame; the null value does not matter.
    sprite->setProperty(nullptr, NGLUpdatableTiledSprite::kUpdateKey);
    ASSERT_EQ(uploads.size(), 6u);
    EXPECT_EQ(uploads[0], (Upload { 0, 0, { 0, 400, 400, 300 } }));
    EXPECT_EQ(uploads[4], (Upload { 1, 1, { 400, 0, 400, 400 } }));
    EXPECT_EQ(uploads[5], (Upload { 1, 2, { 800, 0, 200, 400 } }));
    uploads.clear();
    // Dirty rectangles of this kind are in grid units as well: x 150 / 100 falls in column 1,
    // whereas 150 read as pixels would fall in column 0 of the 400-pixel tiles.
    sprite->addDirtyRect({ 150, 10, 10, 10 });
    sprite->updateDirtyTiles();
    EXPECT_EQ(cells(uploads), (std::vector<std::pair<uint32_t, uint32_t>> { { 1, 1 } }));
    // The plain kind rebuilds in the transform pass once the bitmap has the frame's pixel size.
    auto plain = make<NGLTiledSprite>({ 0, 0, 500, 700 });
    // The frame is 500 wide and the bitmap 1000, so the rebuild stays pending until the frame is
    // set to the bitmap's size.
    plain->setProperty(NGLNIntSizeValue::create({ 250, 175 }), NGLTiledSprite::kGridSizeKey);
    plain->setBitmap(bitmap);
    frame();
    EXPECT_TRUE(plain->grid().needsRebuild);
    NRect fits { 0, 0, 1000, 700 };
    plain->setFrame(&fits);
    frame();
    EXPECT_FALSE(plain->grid().needsRebuild);
    EXPECT_EQ(plain->grid().columns, 1u);
}

} // namespace
