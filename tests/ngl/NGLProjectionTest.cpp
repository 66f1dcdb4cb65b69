// Projection nodes, the model displayer and levels of detail in a scene on the OpenGL back-end (llvmpipe).
#include "ngl/NGLProjection.h"

#include <gtest/gtest.h>

#include "GLSceneTestSupport.h"
#include "ngl/NGLModelDisplayer.h"
#include "ngl/NGLSprite.h"

namespace {

class ProjectionTest : public ngltest::GLSceneTest {
protected:
    NSmartPtr<NGLSprite> square(const NRect& frame, uint32_t seed)
    {
        NSmartPtr<NGLSprite> sprite;
        NGLSprite::create(sprite, manager);
        sprite->setFrame(&frame);
        sprite->setFilter(NGLTexture::kFilterPoint);
        sprite->setBitmap(pattern(int64_t(frame.width), int64_t(frame.height), seed));
        return sprite;
    }
    // An origin placed at (x, y) in the root's points.
    void place(NGLProjectionOrigin* origin, float x, float y)
    {
        NGLMatrix4 at = NGLMatrix4::translation(x, y, 0);
        origin->setLocalMatrix(&at);
        root->addChild(origin);
    }
    uint32_t shown(int64_t x, int64_t y) { return picture()[size_t(127 - y) * 128 + size_t(x)]; }
};

TEST_F(ProjectionTest, ChildrenFollowTheirOriginOnScreenAndHideWhenItIsOutsideTheFrame)
{
    auto projection = nMake<NGLProjection>();
    projection->attachToRenderManager(manager);
    place(projection->origin(), 40.4f, 70.6f);
    projection->addChild(square({ 0, 0, 8, 8 }, 2));
    root->addChild(projection);
    frame();
    // Shown in the frames in which its origin reported: the next preparation hides it again.
    EXPECT_TRUE(projection->m_inView);
    EXPECT_FALSE(projection->isVisibleNow());
    EXPECT_EQ(projection->m_localMatrix.m[12], 40) << "snapped to whole points";
    EXPECT_EQ(projection->m_localMatrix.m[13], 71);
    EXPECT_EQ(shown(40, 71), patternPixel(0, 7, 2));
    EXPECT_EQ(shown(47, 78), patternPixel(7, 0, 2));

    // Outside the frame with reportOnlyInside: no report, and the projection stays hidden.
    projection->origin()->m_reportOnlyInside = true;
    NGLMatrix4 away = NGLMatrix4::translation(300, 70, 0);
    projection->origin()->setLocalMatrix(&away);
    frame();
    EXPECT_FALSE(projection->m_inView);
    EXPECT_EQ(shown(40, 71), 0xFF000000u);
    NGLMatrix4 back = NGLMatrix4::translation(128, 0, 0);
    projection->origin()->setLocalMatrix(&back);
    frame();
    EXPECT_TRUE(projection->m_inView) << "the frame's edge counts as inside";

    // Without children a projection ignores its origin.
    auto empty = nMake<NGLProjection>();
    empty->attachToRenderManager(manager);
    place(empty->origin(), 10, 10);
    root->addChild(empty);
    frame();
    EXPECT_FALSE(empty->m_inView);
    EXPECT_EQ(empty->m_localMatrix.m[12], 0);
}

TEST_F(ProjectionTest, ADirectedProjectionTurnsAlongItsOtherTwoOriginsAndGoneProjectionsAreNotCalled)
{
    auto directed = nMake<NGLDirectedProjection>();
    directed->attachToRenderManager(manager);
    directed->addChild(square({ 0, 0, 4, 4 }, 1));
    place(directed->origin(), 64, 64);
    place(directed->secondOrigin(), 10, 10);
    place(directed->thirdOrigin(), 10, 30);
    root->addChild(directed);
    frame();
    ASSERT_TRUE(directed->m_inView);
    // d = (0, 20): a quarter turn that takes the x axis onto d.
    EXPECT_NEAR(directed->m_localMatrix.m[0], 0, 1e-6);
    EXPECT_NEAR(directed->m_localMatrix.m[1], 1, 1e-6);
    EXPECT_EQ(directed->m_localMatrix.m[12], 64);
    EXPECT_EQ(directed->m_localMatrix.m[13], 64);
    EXPECT_EQ(directed->origin()->m_tag, 0);
    EXPECT_EQ(directed->thirdOrigin()->m_tag, 2);

    // The origins stay in their tree after the projection goes; they no longer call it.
    NGLProjectionOrigin* origin = directed->origin();
    root->removeChild(directed);
    frame();
    directed = nullptr;
    EXPECT_EQ(origin->listenerCount(), 0u);
    frame();
}

TEST_F(ProjectionTest, TheModelDisplayerDrawsItsModelAndLevelsOfDetailFollowTheScreenSize)
{
    // The displayer sets no alpha of its own: a sprite drawn before it leaves the shared effect's at 1.
    root->addChild(square({ 100, 100, 4, 4 }, 0));
    auto displayer = nMake<NGLModelDisplayer>();
    displayer->initWithRenderManager(manager);
    displayer->setVertexFormat(2);
    displayer->setEffectType(3);
    displayer->setFilter(NGLTexture::kFilterPoint);
    displayer->setBitmap(pattern(16, 16, 3));
    NGLMatrix4 placed = NGLMatrix4::scaleTranslation(16, 16, 1, 20, 30, 0);
    displayer->setLocalMatrix(&placed);
    root->addChild(displayer);
    frame();
    EXPECT_EQ(displayer->primitive(), NGLModelDisplayer::kTriangles);
    EXPECT_EQ(shown(20, 45), patternPixel(0, 0, 3));
    EXPECT_EQ(shown(35, 30), patternPixel(15, 15, 3));
    displayer->setPrimitive(NGLModelDisplayer::kLines);
    displayer->setLineWidth(2);
    frame();
    EXPECT_EQ(displayer->lineWidth(), 2);

    // Three levels with thresholds 0, 50 and 20 window pixels.
    auto lod = nMake<NGLLODObject>();
    lod->initWithRenderManager(manager);
    auto levels = NMutableArray::array();
    for (int i = 0; i < 3; ++i)
        levels->addObject(NGLVertexRepo::makeStandardModel(2));
    lod->setThresholds({ 0, 50, 20 });
    lod->setLevels(levels);
    root->addChild(lod);
    frame();
    EXPECT_EQ(lod->levelForScreenSize(100), 0u);
    EXPECT_EQ(lod->levelForScreenSize(30), 2u) << "level 1's threshold is above: the next level";
    EXPECT_EQ(lod->levelForScreenSize(10), 2u) << "the last level's threshold is above: that level";
    // The unit square's box (0..1) is about 1.4 pixels on screen: the last level.
    EXPECT_EQ(lod->model(), levels->rawObjectAtIndex(2));
    NGLMatrix4 large = NGLMatrix4::scaling(100, 100, 1);
    lod->setLocalMatrix(&large);
    frame();
    EXPECT_EQ(lod->model(), levels->rawObjectAtIndex(0));
}

} // namespace
