// The remote screen on llvmpipe: framebuffer layers through the tiled sprite, what each frame uploads, the
// shared layer, the layer geometry and the holder's list and front layer.
#include "viewer/ZVGLLayer.h"

#include <chrono>
#include <cmath>
#include <future>
#include <set>
#include <tuple>

#include "ViewerTestSupport.h"

namespace {

using viewertest::ViewerSceneTest;

using Upload = std::tuple<uint32_t, uint32_t, int64_t, int64_t>;

class RemoteScreenTest : public ViewerSceneTest {
protected:
    int32_t targetWidth() const override { return 600; }
    int32_t targetHeight() const override { return 300; }

    // A layer over the framebuffer showing all of it at the desktop's origin, in the holder, drawn once.
    NSmartPtr<ZVGLFrameBufferLayer> showLayer(RFBFramebuffer* fb)
    {
        auto layer = ZVGLFrameBufferLayer::create(fb);
        NIntSize size = fb->size();
        layer->setSourceRect({ 0, 0, size.width, size.height });
        layer->setFrame({ 0, 0, size.width, size.height });
        holder->addLayer(layer);
        EXPECT_TRUE(holder->needsRender());
        layerFrame();
        traceUploads(layer);
        return layer;
    }
    void traceUploads(ZVGLFrameBufferLayer* layer)
    {
        layer->tiledSprite()->setTileUploadObserver([this](uint32_t row, uint32_t column, const NIntRect& source) {
            uploads.emplace(row, column, source.width, source.height);
        });
    }

    std::set<Upload> uploads;
};

TEST_F(RemoteScreenTest, ShowsTheFrameBufferAndUploadsOnlyTheTouchedTiles)
{
    auto fb = patternFrameBuffer(600, 300);
    auto layer = showLayer(fb);
    EXPECT_EQ(mismatches(picture(), fb, { 0, 0, 600, 300 }, 0, 0), 0);
    EXPECT_EQ(lastFlags & 0x23FF, 0x23FFu) << "the first upload rebuilds the tiles";
    EXPECT_FALSE(holder->needsRender());

    // Tiles are 256 x 256 from the top-left corner; rows count from the bottom: 300 = 44 + 256.
    struct Case {
        NIntRect write;
        std::set<Upload> tiles;
    } cases[] = {
        { { 300, 10, 10, 10 }, { { 1, 1, 256, 256 } } },
        { { 250, 250, 10, 10 }, { { 1, 0, 256, 256 }, { 1, 1, 256, 256 }, { 0, 0, 256, 44 }, { 0, 1, 256, 44 } } },
        { { 590, 290, 10, 10 }, { { 0, 2, 88, 44 } } },
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        uploads.clear();
        fill(fb, c.write, seed++);
        EXPECT_TRUE(holder->needsRender());
        layerFrame();
        EXPECT_EQ(uploads, c.tiles) << c.write.x << "," << c.write.y;
        EXPECT_EQ(mismatches(picture(), fb, { 0, 0, 600, 300 }, 0, 0), 0);
        EXPECT_FALSE(fb->isDirty()) << "the layer clears the framebuffer's dirty rectangle after the upload";
    }
}

TEST_F(RemoteScreenTest, SessionSwappingALentBitmapWaitsForTheUploadReadingIt)
{
    // An RDP session lends its surface and, as it ends, swaps in a copy and frees the surface: the upload reading
    // the surface holds the framebuffer's lock, so the swap waits until the tiles are up.
    const int64_t width = 600, height = 300;
    auto lent = std::make_unique<std::vector<uint8_t>>(size_t(width * height * 4), uint8_t(0x5A));
    auto fb = RFBFramebuffer::create(kRFBFramebufferLentBitmap);
    fb->setBitmap(
        NBitmapGeneric::createWithBytes(kNBitmapFormatBGRA32, width, height, width * 4, false, lent->data(), false)
            .get());
    fb->setPhysicalSize(width, height);
    fill(fb, { 0, 0, width, height }, 2);
    fb->clearDirtyRect();
    fb->setValid(true);
    auto layer = showLayer(fb);
    fill(fb, { 0, 0, width, height }, 3);

    std::future<void> session;
    bool swappedDuringUpload = false;
    layer->tiledSprite()->setTileUploadObserver([&](uint32_t, uint32_t, const NIntRect&) {
        if (session.valid())
            return;
        session = std::async(std::launch::async, [&] {
            uint8_t* pixels = fb->lockPixels();
            auto copy
                = NBitmapGeneric::createWithBytes(kNBitmapFormatBGRA32, width, height, width * 4, false, pixels, true);
            fb->setBitmap(copy.get());
            lent.reset();
            fb->unlockPixels();
        });
        swappedDuringUpload = session.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    });
    EXPECT_TRUE(holder->needsRender());
    layerFrame();
    ASSERT_TRUE(session.valid()) << "the frame uploaded nothing";
    EXPECT_FALSE(swappedDuringUpload) << "the session freed the surface while its tiles went up";
    EXPECT_EQ(session.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(mismatches(picture(), fb, { 0, 0, width, height }, 0, 0), 0);
}

TEST_F(RemoteScreenTest, InvalidFrameBufferKeepsAskingUntilItIsValid)
{
    auto fb = patternFrameBuffer(600, 300);
    fb->setValid(false);
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, 600, 300 });
    layer->setFrame({ 0, 0, 600, 300 });
    holder->addLayer(layer);
    EXPECT_FALSE(holder->allLayersValid());
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(holder->needsRender());
        layerFrame();
        EXPECT_EQ(picture()[0], 0xFF000000u) << "nothing is shown";
    }
    fb->setValid(true);
    EXPECT_TRUE(holder->allLayersValid());
    EXPECT_TRUE(holder->needsRender());
    layerFrame();
    EXPECT_EQ(mismatches(picture(), fb, { 0, 0, 600, 300 }, 0, 0), 0);
    EXPECT_FALSE(holder->needsRender());
}

TEST_F(RemoteScreenTest, DirtyRectanglesOutsideTheSourceAreNotUploaded)
{
    auto fb = patternFrameBuffer(600, 300);
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, 200, 100 });
    layer->setFrame({ 0, 0, 200, 100 });
    holder->addLayer(layer);
    layerFrame();
    traceUploads(layer);
    fill(fb, { 300, 150, 20, 20 }, 4);
    EXPECT_FALSE(holder->needsRender());
    // Reported outside the source: nothing to upload either.
    layer->invalidateRectNow({ 300, 150, 20, 20 });
    EXPECT_EQ(layer->tiledSprite()->updateFromSource(lastFlags), 0);
    EXPECT_TRUE(uploads.empty());
}

TEST_F(RemoteScreenTest, ReportedRectangleWinsOverTheFrameBuffersAndIsConsumed)
{
    auto fb = patternFrameBuffer(600, 300);
    auto layer = showLayer(fb);
    fill(fb, { 0, 0, 10, 10 }, 2);
    fill(fb, { 520, 0, 10, 10 }, 2);
    layer->invalidateRectNow({ 0, 0, 10, 10 });
    uint32_t flags = 0;
    EXPECT_EQ(layer->tiledSprite()->updateFromSource(flags), 1);
    EXPECT_EQ(uploads, (std::set<Upload> { { 1, 0, 256, 256 } }));
    EXPECT_EQ(layer->tiledSprite()->reportedDirtyRect().width, 0);
    uploads.clear();
    // Then the framebuffer's own rectangle, which spans both writes.
    EXPECT_EQ(layer->tiledSprite()->updateFromSource(flags), 1);
    EXPECT_EQ(uploads.size(), 3u);
    EXPECT_EQ(flags, 0u) << "no rebuild, no scale change";
}

TEST_F(RemoteScreenTest, ScaleChangeRebuildsEveryTileAndLaysOutTheOverlays)
{
    auto fb = patternFrameBuffer(600, 300);
    auto layer = showLayer(fb);
    layer->tiledSprite()->applyContentScale(2);
    fb->addDirtyRect({ 0, 0, 1, 1 });
    EXPECT_TRUE(holder->needsRender());
    layerFrame();
    EXPECT_EQ(uploads.size(), 6u);
    EXPECT_EQ(lastFlags & kZVGLLayoutOverlays, kZVGLLayoutOverlays);
}

TEST_F(RemoteScreenTest, FullUploadFlagUploadsEveryTileWithoutRebuilding)
{
    auto fb = patternFrameBuffer(600, 300);
    auto layer = showLayer(fb);
    fb->addDirtyRect({ 0, 0, 1, 1 });
    EXPECT_TRUE(holder->needsRender());
    layerFrame(kZVGLLayoutLayers | kZVGLLayoutFullUpload);
    EXPECT_EQ(uploads.size(), 6u);
    EXPECT_EQ(lastFlags & kZVGLLayoutGeometry, 0u) << "the tiles were not re-created";
}

TEST_F(RemoteScreenTest, SharedLayerShowsAPartOfAnotherLayersFrameBuffer)
{
    auto fb = patternFrameBuffer(600, 300);
    auto owner = ZVGLFrameBufferLayer::create(fb);
    owner->setSourceRect({ 0, 0, 600, 300 });
    owner->setFrame({ 0, 0, 600, 300 });
    auto window = ZVGLSharedFrameBufferLayer::create(owner);
    EXPECT_EQ(window->frameBuffer().get(), fb.get());
    auto* asInterface = queryInterfaceAs<MZVPFrameBufferLayer>(window.get());
    ASSERT_NE(asInterface, nullptr);
    EXPECT_EQ(asInterface->frameBuffer().get(), fb.get());
    EXPECT_NE(queryInterfaceAs<MZVPSharedLayer>(window.get()), nullptr);

    // The window's part of the desktop image, drawn at the desktop's top-left corner.
    window->setSourceRect({ 300, 100, 200, 150 });
    window->setFrame({ 0, 0, 200, 150 });
    holder->addLayer(window);
    layerFrame();
    EXPECT_EQ(mismatches(picture(), fb, { 0, 0, 200, 150 }, 300, 100), 0);

    // Pixels changed behind the layers' backs, then a full upload: the whole window again.
    fill(fb, { 300, 100, 200, 150 }, 9);
    fb->clearDirtyRect();
    window->invalidateRectNow({ 300, 100, 1, 1 });
    EXPECT_TRUE(window->needsUpdate());
    layerFrame(kZVGLLayoutLayers | kZVGLLayoutFullUpload);
    EXPECT_EQ(mismatches(picture(), fb, { 0, 0, 200, 150 }, 300, 100), 0);
}

TEST(ZVGLLayerGeometry, RotationCodesTurnTheFrameAboutItsCentre)
{
    const NIntRect desktop { 0, 0, 800, 600 };
    const NIntRect frame { 10, 20, 300, 200 };
    struct Case {
        uint32_t rotation;
        NRect expected;
        float angle;
        double cx, cy;
    } cases[] = {
        { 0, { 10, 380, 300, 200 }, 0, 0, 0 },
        { 1, { 380, -10, 200, 300 }, 1.5707964f, 480, 140 },
        { 2, { 380, -10, 200, 300 }, -1.5707964f, 480, 140 },
        { 3, { -10, -380, 300, 200 }, 3.1415927f, 140, -280 },
    };
    for (const Case& c : cases) {
        NRect placed;
        NGLMatrix4 matrix = NGLMatrix4::identity();
        EXPECT_TRUE(ZVGLLayer::spriteFrame(frame, c.rotation, desktop, placed, matrix));
        EXPECT_EQ(placed.x, c.expected.x) << c.rotation;
        EXPECT_EQ(placed.y, c.expected.y) << c.rotation;
        EXPECT_EQ(placed.width, c.expected.width) << c.rotation;
        EXPECT_EQ(placed.height, c.expected.height) << c.rotation;
        NGLMatrix4 expected = NGLMatrix4::multiply(
            NGLMatrix4::multiply(NGLMatrix4::translation(float(c.cx), float(c.cy), 0), NGLMatrix4::rotationZ(c.angle)),
            NGLMatrix4::translation(float(-c.cx), float(-c.cy), 0));
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(matrix.m[i], expected.m[i], 1e-3) << c.rotation << " element " << i;
    }
    NRect placed;
    NGLMatrix4 kept = NGLMatrix4::scaling(2, 2, 1);
    EXPECT_FALSE(ZVGLLayer::spriteFrame(frame, 7, desktop, placed, kept));
    EXPECT_EQ(kept.m[0], 2.0f) << "an unknown code leaves the matrix";
    EXPECT_EQ(placed.y, 380);
}

TEST_F(RemoteScreenTest, FrontLayerIsTheSmallestStackingKeyAndTiesKeepTheEarlier)
{
    EXPECT_EQ(holder->frontWindowId(), -1);
    EXPECT_EQ(uint64_t(holder->frontZOrder()), ZVPLayer::kNoStackingKey);
    auto make = [](int32_t windowId, uint64_t key) {
        auto layer = ZVGLFrameBufferLayer::create(nullptr);
        layer->setWindowId(windowId);
        layer->setStackingKey(key);
        return layer;
    };
    auto unset = ZVGLFrameBufferLayer::create(nullptr);
    EXPECT_EQ(unset->stackingKey(), ZVPLayer::kNoStackingKey) << "a defined key before any is set";
    auto a = make(11, 5), b = make(12, 5), c = make(13, 3);
    holder->addLayer(a);
    holder->addLayer(b);
    EXPECT_EQ(holder->frontWindowId(), 11);
    EXPECT_EQ(holder->frontZOrder(), 5);
    holder->addLayer(c);
    EXPECT_EQ(holder->frontWindowId(), 13);
    holder->removeLayer(c);
    EXPECT_EQ(holder->frontWindowId(), 11);
    holder->removeLayer(a);
    holder->removeLayer(b);
    EXPECT_EQ(holder->layers()->count(), 0u);
    EXPECT_EQ(holder->frontWindowId(), 12) << "removing the last layer leaves the front as it was";
    EXPECT_FALSE(holder->allLayersValid()) << "an empty list is not valid";
    EXPECT_FALSE(holder->needsRender());
}

TEST_F(RemoteScreenTest, PendingDirtyRectangleKeepsOnlyTheLastBeforeTheSpriteExists)
{
    auto fb = patternFrameBuffer(600, 300);
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->invalidateRect({ 1, 1, 5, 5 });
    layer->invalidateRect({ 10, 10, 5, 5 });
    EXPECT_EQ(layer->pendingDirtyRect().x, 10);
    layer->setSourceRect({ 0, 0, 600, 300 });
    layer->setFrame({ 0, 0, 600, 300 });
    holder->addLayer(layer);
    layerFrame();
    // The first update after the sprite's creation rebuilds every tile anyway.
    EXPECT_EQ(mismatches(picture(), fb, { 0, 0, 600, 300 }, 0, 0), 0);
}

TEST_F(RemoteScreenTest, UseAlphaAndFilterBeforeTheSpriteExistDoNothing)
{
    auto layer = ZVGLFrameBufferLayer::create(nullptr);
    layer->setUseAlpha(true);
    layer->setFilter(NGLTexture::kFilterPoint);
    EXPECT_EQ(layer->sprite(), nullptr);
    auto fb = patternFrameBuffer(600, 300);
    auto shown = showLayer(fb);
    shown->setUseAlpha(true);
    EXPECT_EQ(shown->tiledSprite()->effect()->type(), 10u);
    shown->setUseAlpha(false);
    EXPECT_EQ(shown->tiledSprite()->effect()->type(), 9u);
}

TEST_F(RemoteScreenTest, ShadowBitmapAndVisibilityReachCurrentAndLaterLayers)
{
    auto first = ZVGLFrameBufferLayer::create(patternFrameBuffer(64, 64));
    holder->addLayer(first);
    layerFrame();
    auto shadow = pattern(9, 9);
    holder->setShadowBitmap(shadow);
    holder->setShadowsVisible(false);
    layerFrame();
    ASSERT_NE(first->shadowSprite(), nullptr);
    EXPECT_EQ(first->shadowSprite()->storedBitmap(), shadow.get());
    EXPECT_FALSE(first->shadowSprite()->m_visible);
    auto later = ZVGLFrameBufferLayer::create(patternFrameBuffer(64, 64));
    holder->addLayer(later);
    layerFrame();
    EXPECT_EQ(later->shadowSprite()->storedBitmap(), shadow.get());
    EXPECT_FALSE(later->shadowSprite()->m_visible);
    // The shadows sit in one container, the holder's first child, below every layer.
    EXPECT_EQ(holder->childAt(0).get(), holder->shadowContainer());
    EXPECT_EQ(holder->shadowContainer()->children()->count(), 2u);
    EXPECT_EQ(first->holder(), holder.get());
    holder->removeLayer(first);
    layerFrame();
    EXPECT_EQ(first->holder(), nullptr);
    EXPECT_EQ(first->sprite()->parent(), nullptr) << "the sprite leaves the scene but stays with its layer";
}

} // namespace
