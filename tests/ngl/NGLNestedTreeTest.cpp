// A render tree inside another draws its children through its own frame buffer with its own projection.
#include <gtest/gtest.h>

#include "GLSceneTestSupport.h"
#include "ngl/NGLSprite.h"

namespace {

class NestedTreeTest : public ngltest::GLSceneTest { };

TEST_F(NestedTreeTest, ChildrenOfANestedTreeAreDrawnWithItsProjectionInsideItsFrame)
{
    auto nested = nMake<NGLRenderTree>();
    nested->initWithRenderManager(manager);
    NRect box { 60, 30, 40, 40 };
    nested->setFrame(&box);
    nested->setClearColor(NColor::colorWithRGBA(0, 0, 255, 255));
    root->addChild(nested);
    NSmartPtr<NGLSprite> sprite;
    NGLSprite::create(sprite, manager);
    NRect corner { 0, 0, 10, 10 };
    sprite->setFrame(&corner);
    sprite->setFilter(NGLTexture::kFilterPoint);
    sprite->setBitmap(pattern(10, 10, 4));
    nested->addChild(sprite);
    frame();
    std::vector<uint32_t> shown = picture();
    auto at = [&](int64_t x, int64_t y) { return shown[size_t(127 - y) * 128 + size_t(x)]; };
    // The sprite sits at the nested tree's lower-left corner, the tree's clear colour around it.
    EXPECT_EQ(at(62, 32), patternPixel(2, 7, 4));
    EXPECT_EQ(at(69, 39), patternPixel(9, 0, 4));
    EXPECT_EQ(at(75, 50), 0xFFFF0000u);
    EXPECT_EQ(at(5, 5), 0xFF000000u) << "nothing outside the nested tree";
}

} // namespace
