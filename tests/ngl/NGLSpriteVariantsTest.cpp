// The mosaic, nine-patch and animated sprites on the OpenGL back-end (llvmpipe): their meshes, what they
// draw where, and the animation on the render manager's clock.
#include "ngl/NGLSpriteVariants.h"

#include <gtest/gtest.h>

#include "CvShared/core/NNull.h"
#include "GLSceneTestSupport.h"

namespace {

NSmartPtr<NBitmap> solid(int64_t width, int64_t height, uint32_t rgba)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    EXPECT_EQ(bitmap->setSize(width, height), 0);
    for (int64_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bitmap->rowAddress(y));
        std::fill_n(row, width, rgba);
    }
    return bitmap;
}

uint32_t colour(uint32_t i)
{
    return 0xFF000000u | (i * 25 + 20) | (255 - i * 25) << 8 | (i * 13 % 256) << 16;
}

class SpriteVariantsTest : public ngltest::GLSceneTest {
protected:
    int32_t targetWidth() const override { return 200; }
    int32_t targetHeight() const override { return 200; }

    template <class Sprite> NSmartPtr<Sprite> make(const NRect& frame)
    {
        auto sprite = nMake<Sprite>();
        sprite->initWithRenderManager(manager);
        sprite->setFrame(&frame);
        sprite->setFilter(NGLTexture::kFilterPoint);
        root->addChild(sprite);
        return sprite;
    }
    // The pixel at (x, y) in points from the lower left.
    uint32_t shown(const std::vector<uint32_t>& picture, int64_t x, int64_t y)
    {
        return picture[size_t(targetHeight() - 1 - y) * size_t(targetWidth()) + size_t(x)];
    }
};

TEST_F(SpriteVariantsTest, AMosaicRepeatsItsTextureFromTheTopLeftCorner)
{
    NSmartPtr<NBitmap> tile = pattern(64, 64, 5);
    auto mosaic = make<NGLMosaicSprite>({ 0, 0, 150, 100 });
    mosaic->setBitmap(tile);
    frame();
    NGLModel* mesh = mosaic->model();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertexFloatCount(), 6u * 20) << "3 columns and 2 rows";
    const float* v = mesh->vertices();
    // The bottom row is 36 high and shows the top of the image; the last column is 22 wide.
    EXPECT_EQ(std::vector<float>(v, v + 10), (std::vector<float> { 0, 0, 0, 0, 36.f / 64, 64, 0, 0, 1, 36.f / 64 }));
    const float* last = v + 2 * 20;
    EXPECT_FLOAT_EQ(last[5], 150);
    EXPECT_FLOAT_EQ(last[8], 22.f / 64);
    EXPECT_FLOAT_EQ(v[5 * 20 + 11], 100) << "the top row ends at the frame's top";
    std::vector<uint32_t> picture = this->picture();
    int64_t differing = 0;
    for (int64_t fromTop = 0; fromTop < 100; ++fromTop) {
        for (int64_t x = 0; x < 150; ++x)
            differing += shown(picture, x, 99 - fromTop) != pixelAt(tile, x % 64, fromTop % 64);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(shown(picture, 150, 50), 0xFF000000u) << "nothing beyond the frame";

    // A frame of whole textures gives whole quads only; a texture without pixels gives no mesh.
    auto whole = make<NGLMosaicSprite>({ 0, 0, 128, 64 });
    whole->setBitmap(tile);
    auto empty = make<NGLMosaicSprite>({ 0, 0, 50, 50 });
    empty->setBitmap(NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32));
    frame();
    ASSERT_NE(whole->model(), nullptr);
    ASSERT_EQ(whole->model()->vertexFloatCount(), 40u);
    for (uint32_t i = 0; i < 8; ++i) {
        const float* corner = whole->model()->vertices() + i * 5;
        EXPECT_TRUE((corner[3] == 0 || corner[3] == 1) && (corner[4] == 0 || corner[4] == 1)) << i;
    }
    EXPECT_EQ(empty->model(), nullptr);
    EXPECT_TRUE(empty->needsMesh());
}

TEST_F(SpriteVariantsTest, ANinePatchPlacesCornersAtTheirSizeAndStretchesTheRest)
{
    // Corners 10 x 10, edges 10 thick, each patch its own colour; the right edge is left out.
    NSmartPtr<NMutableArray> patches = NMutableArray::array();
    for (uint32_t i = 0; i < 9; ++i) {
        if (i == NGLNinePatchSprite::kRight)
            patches->addObject(NNull::null());
        else
            patches->addObject(
                solid(i == 1 || i == 4 || i == 7 ? 4 : 10, i == 3 || i == 4 || i == 5 ? 4 : 10, colour(i)));
    }
    auto sprite = make<NGLNinePatchSprite>({ 20, 30, 100, 80 });
    sprite->setPatchBitmaps(patches);
    frame();
    std::vector<uint32_t> picture = this->picture();
    struct Probe {
        int64_t x, y;
        int patch;
    } probes[] = {
        { 25, 105, 0 },
        { 115, 105, 2 },
        { 25, 35, 6 },
        { 115, 35, 8 }, // corners at their size
        { 70, 105, 1 },
        { 25, 70, 3 },
        { 70, 70, 4 },
        { 70, 35, 7 }, // edges and centre stretched
        { 115, 70, -1 }, // the missing right edge is a gap
        { 20, 30, 6 },
        { 119, 109, 2 },
        { 19, 30, -1 },
        { 120, 109, -1 },
    };
    for (const Probe& p : probes)
        EXPECT_EQ(shown(picture, p.x, p.y), p.patch < 0 ? 0xFF000000u : colour(uint32_t(p.patch))) << p.x << "," << p.y;

    // On a frame smaller than its corners the edges and the centre have no size: they are not drawn.
    NRect small { 20, 30, 15, 15 };
    sprite->setFrame(&small);
    frame();
    picture = this->picture();
    for (uint32_t value : picture) {
        ASSERT_NE(value, colour(4));
        ASSERT_NE(value, colour(1));
    }
    EXPECT_EQ(shown(picture, 21, 31), colour(6));
}

TEST_F(SpriteVariantsTest, TenFramesAtThirtyPerSecondFollowTheClockAndHideAtTheEnd)
{
    NSmartPtr<NMutableArray> frames = NMutableArray::array();
    for (uint32_t i = 0; i < 10; ++i)
        frames->addObject(solid(8, 8, colour(i)));
    auto sprite = make<NGLAnimatedSprite>({ 0, 0, 40, 40 });
    sprite->setCentre({ 100, 100 });
    sprite->setFrames(frames);
    sprite->setFramesPerSecond(30);
    frame();
    const double start = now;
    sprite->setPlaying(true);
    frame();
    EXPECT_EQ(sprite->startTime(), start);
    now = start + 0.1;
    frame();
    EXPECT_EQ(sprite->currentFrameIndex(), 3);
    std::vector<uint32_t> picture = this->picture();
    EXPECT_EQ(shown(picture, 100, 100), colour(3)) << "centred on the point";
    EXPECT_EQ(shown(picture, 81, 81), colour(3));
    EXPECT_EQ(shown(picture, 78, 100), 0xFF000000u);
    auto info = NGLPrepareInfo::create(
        NGLMatrix4::identity(), NGLMatrix4::identity(), NGLMatrix4::identity(), {}, {}, false, false, {}, 0, 1);
    sprite->updateWorldTransform(info);
    EXPECT_TRUE(info->needsAnotherFrame) << "a playing animation asks for the next frame";
    now = start + 9.5 / 30;
    frame();
    EXPECT_EQ(sprite->currentFrameIndex(), 9);
    now = start + 10.0 / 30;
    frame();
    EXPECT_FALSE(sprite->playingNow());
    EXPECT_FALSE(sprite->isVisibleNow()) << "hidden after the last frame";
    EXPECT_EQ(sprite->currentFrameIndex(), 0);
    EXPECT_EQ(shown(this->picture(), 100, 100), 0xFF000000u);

    // A rate below zero stays on frame 0; starting without frames still resets the frame and the time.
    sprite->setVisible(true);
    sprite->setFramesPerSecond(-30);
    sprite->setPlaying(true);
    frame();
    now += 0.5;
    frame();
    EXPECT_TRUE(sprite->playingNow());
    EXPECT_EQ(sprite->currentFrameIndex(), 0);
    auto bare = make<NGLAnimatedSprite>({ 0, 0, 10, 10 });
    now += 1;
    bare->setPlaying(true);
    frame();
    EXPECT_EQ(bare->startTime(), now);
    EXPECT_EQ(bare->currentFrameIndex(), 0);
}

} // namespace
