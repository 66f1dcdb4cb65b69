// The viewer's effects, the shadow sprite and the cursor drawn on llvmpipe, against the formulas.
#include <algorithm>
#include <cmath>

#include "ngl/GLSceneTestSupport.h"
#include "viewer/ZVGLCursor.h"
#include "viewer/ZVGLPanel.h"
#include "viewer/ZVGLShaderCreator.h"
#include "viewer/ZVGLShadowSprite.h"

namespace {

uint32_t channel(uint32_t pixel, int index)
{
    return pixel >> (8 * index) & 0xFF;
}

NSmartPtr<NBitmap> solid(int64_t width, int64_t height, uint32_t rgba)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    EXPECT_EQ(bitmap->setSize(width, height), 0);
    for (int64_t y = 0; y < height; ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(bitmap->rowAddress(y)), width, rgba);
    return bitmap;
}

class ViewerEffectsTest : public ngltest::GLSceneTest {
protected:
    int32_t targetWidth() const override { return 200; }
    int32_t targetHeight() const override { return 200; }

    NSmartPtr<NGLSprite> spriteWithEffect(uint32_t effect, NBitmap* bitmap, const NRect& frame)
    {
        NSmartPtr<NGLSprite> sprite;
        NGLSprite::create(sprite, manager);
        sprite->setEffectType(effect);
        sprite->setBitmap(bitmap);
        sprite->setFrame(&frame);
        root->addChild(sprite);
        return sprite;
    }
};

TEST_F(ViewerEffectsTest, CreatorAddsTheFourEffectsToTheOpenGLRepository)
{
    for (uint32_t effect = kZVGLNormalEffect; effect <= kZVGLFaceEffect; ++effect) {
        NSmartPtr<NGLEffect> found = manager->shaderRepository()->effectForType(effect);
        ASSERT_NE(found, nullptr) << effect;
        EXPECT_EQ(found->prepare(manager->stateManager()), 1) << "effect " << effect << " compiles";
    }
    EXPECT_EQ(ZVGLOpenGLShaderCreator::vertexSource(8), nullptr);
}

// The face: the texture inside radius 0.485, a grey rim at it, transparent beyond.
TEST_F(ViewerEffectsTest, FaceCutsTheTextureToACircleWithAGreyRim)
{
    // Shifted by half a pixel so that pixel centres fall on whole hundredths of the texture.
    spriteWithEffect(kZVGLFaceEffect, solid(4, 4, 0xFF2040E0u), { 0.5, 0, 200, 200 });
    frame();
    std::vector<uint32_t> shot = picture();
    auto smoothstep = [](double e0, double e1, double x) {
        double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    auto expected = [&](double l, int index) {
        const double texture[3] = { 0xE0 / 255.0, 0x40 / 255.0, 0x20 / 255.0 };
        double a = smoothstep(0.5, 0.47, l);
        double b = smoothstep(0.455, 0.485, l) - smoothstep(0.485, 0.5, l);
        double mixed = texture[index] + (0.498 - texture[index]) * std::clamp(2 * b, 0.0, 1.0);
        return mixed * std::clamp(2 * a, 0.0, 1.0) * 255;
    };
    // Along the middle row to the right of the centre: pixel x has u = x / 200.
    const int row = 100;
    for (int x : { 180, 190, 197, 199 }) {
        double u = x / 200.0, v = (row + 0.5) / 200.0;
        double l = std::hypot(u - 0.5, v - 0.5);
        uint32_t pixel = shot[size_t(row * 200 + x)];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(double(channel(pixel, c)), expected(l, c), 2.5) << "x " << x << " channel " << c;
    }
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(double(channel(shot[size_t(row * 200 + 180)], c)), double(channel(0xFF2040E0u, c)), 1)
            << "0.40 from the centre: the texture";
    EXPECT_NEAR(double(channel(shot[size_t(row * 200 + 197)], 0)), 127, 3) << "0.485: the rim grey";
    EXPECT_EQ(shot[size_t(1 * 200 + 1)] & 0xFFFFFF, 0u) << "the corners are transparent";
}

TEST_F(ViewerEffectsTest, NormalDrawsTheColoursAtTheConstantAlphaWhateverTheTexturesAlpha)
{
    root->setClearColor(NColor::colorWithRGBA(255, 255, 255, 255));
    // Colour with an alpha of 0: the normal effect ignores it, the alpha effect keeps it.
    auto transparent = solid(4, 4, 0x00304050u);
    spriteWithEffect(kZVGLNormalEffect, transparent, { 0, 0, 100, 200 });
    spriteWithEffect(kZVGLAlphaEffect, transparent, { 100, 0, 100, 200 });
    frame();
    std::vector<uint32_t> shot = picture();
    EXPECT_EQ(shot[size_t(50 * 200 + 50)] & 0xFFFFFF, 0x304050u);
    EXPECT_EQ(shot[size_t(50 * 200 + 150)] & 0xFFFFFF, 0xFFFFFFu);
}

TEST(ZVGLShadowParams, ExtentsAreHalfTheBitmapInPointsLessOnePoint)
{
    auto manager = NGLRenderManager::create();
    auto shadow = ZVGLShadowSprite::create(manager);
    shadow->applyContentScale(2);
    shadow->applyImageScale(2);
    shadow->applyBitmap(solid(61, 61, 0xFFFFFFFFu));
    EXPECT_EQ(shadow->shadowParams()[0], 30.0f);
    EXPECT_EQ(shadow->shadowParams()[1], 30.0f);
    EXPECT_FLOAT_EQ(shadow->shadowParams()[2], 2.0f / 122.0f);
    EXPECT_FLOAT_EQ(shadow->shadowParams()[3], 2.0f / 122.0f);
    manager->shutdown();
}

// A 61 x 61 bitmap at scale 1 pushes the ring 30 points out on each side of any rectangle; the inside stays empty.
TEST_F(ViewerEffectsTest, ShadowRingKeepsItsWidthInPointsAroundAnyRectangle)
{
    for (double side : { 20.0, 80.0 }) {
        auto shadow = ZVGLShadowSprite::create(manager);
        NRect rect { 60, 60, side, side };
        shadow->setFrame(&rect);
        shadow->setBitmap(solid(61, 61, 0xFFFFFFFFu));
        root->addChild(shadow);
        frame();
        std::vector<uint32_t> shot = picture();
        auto at = [&](int x, int y) { return shot[size_t((199 - y) * 200 + x)] & 0xFFFFFF; };
        int middle = int(60 + side / 2);
        EXPECT_EQ(at(31, middle), 0xFFFFFFu) << side;
        EXPECT_EQ(at(28, middle), 0u) << side;
        EXPECT_EQ(at(int(60 + side + 28), middle), 0xFFFFFFu) << side;
        EXPECT_EQ(at(int(60 + side + 31), middle), 0u) << side;
        EXPECT_EQ(at(middle, middle), 0u) << "no centre patch";
        root->removeChild(shadow);
    }
}

TEST_F(ViewerEffectsTest, CursorIsScaledAboutItsHotspot)
{
    auto cursor = ZVGLCursor::create(manager);
    cursor->setBitmap(solid(32, 32, 0xFF00FF00u));
    cursor->setScale(2);
    cursor->setHotspot({ 0, 0 });
    root->addChild(cursor);
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    // The hotspot (the image's top-left corner) on (40, 150) in the scene, y up.
    cursor->setDrawPoint({ 40, 150 });
    frame();
    std::vector<uint32_t> shot = picture();
    auto lit = [&](int x, int topDownY) { return shot[size_t(topDownY * 200 + x)] == 0xFF00FF00u; };
    EXPECT_TRUE(lit(40, 50));
    EXPECT_TRUE(lit(103, 113));
    EXPECT_FALSE(lit(39, 50));
    EXPECT_FALSE(lit(40, 49));
    EXPECT_FALSE(lit(104, 113));
    EXPECT_FALSE(lit(103, 114));

    cursor->setScale(3);
    EXPECT_EQ(cursor->getProperty(ZVGLCursor::kScaleKey), nullptr);
    cursor->setProperty(nullptr, ZVGLCursor::kScaleKey);
    EXPECT_EQ(cursor->storedScale(), 1.0f) << "none resets the scale";
    EXPECT_FALSE(cursor->hitTestMouse(nullptr));
}

TEST_F(ViewerEffectsTest, PanelFadesOutThreeSecondsAfterThePointerLeavesIt)
{
    auto panel = ZVGLPanel::create(manager, NColor::colorWithRGBA(200, 0, 0, 255));
    NRect place { 20, 20, 100, 60 };
    panel->setFrame(&place);
    root->addChild(panel);
    NGLNotifierRenderer* notifier = manager->notifierRenderer();
    auto settle = [&](double seconds) {
        now += seconds;
        frame();
        frame();
        return panel->storedAlpha();
    };
    notifier->setPointerPosition(170, 170);
    settle(0);
    EXPECT_EQ(picture()[size_t(150 * 200 + 60)], 0xFF0000C8u) << "the fill colour, rounded corners aside";
    // Frames keep coming while the panel shows: the delay counts from the next one.
    auto update = [&] {
        manager->flushMainThreadTransactions();
        panel->updateVisibility();
        settle(0);
    };
    update();
    EXPECT_EQ(settle(2.9), 1.0f);
    settle(0.2);
    EXPECT_EQ(settle(0.6), 0.0f) << "faded out half a second after the delay";

    // The pointer on the panel: visible, and no fade however long it stays.
    notifier->setPointerPosition(60, 50);
    update();
    EXPECT_EQ(settle(0.1), 1.0f);
    EXPECT_EQ(settle(10), 1.0f);
    // Leaving starts a new delay.
    notifier->setPointerPosition(170, 170);
    update();
    EXPECT_EQ(settle(2.9), 1.0f);
    settle(0.2);
    EXPECT_EQ(settle(0.6), 0.0f);
    // Moving onto the panel during the delay cancels the pending fade.
    notifier->setPointerPosition(170, 170);
    update();
    settle(1);
    notifier->setPointerPosition(60, 50);
    update();
    EXPECT_EQ(settle(5), 1.0f);
}

TEST_F(ViewerEffectsTest, PanelWithoutAColourDrawsNothingButIsHitTested)
{
    auto panel = ZVGLPanel::create(manager, nullptr);
    NRect place { 20, 20, 100, 60 };
    panel->setFrame(&place);
    root->addChild(panel);
    frame();
    frame();
    EXPECT_EQ(picture()[size_t(150 * 200 + 60)], 0xFF000000u);
    NPoint inside { 60, 50 };
    EXPECT_TRUE(panel->containsPoint(&inside));
}

} // namespace
