// A layer holder in a root render tree on llvmpipe, framebuffers filled with a pattern, and frames set up as
// the viewer renderer draws them: premultiplied blending, no depth test, the layer uploads first.
#pragma once

#include <cstring>
#include <gtest/gtest.h>

#include "ngl/GLSceneTestSupport.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayerHolder.h"

namespace viewertest {

class ViewerSceneTest : public ngltest::GLSceneTest {
protected:
    void SetUp() override
    {
        GLSceneTest::SetUp();
        if (manager == nullptr)
            return;
        holder = ZVGLLayerHolder::create(manager);
        holder->setDesktopRect({ 0, 0, targetWidth(), targetHeight() });
        root->addChild(holder);
    }
    void TearDown() override
    {
        holder = nullptr;
        GLSceneTest::TearDown();
    }

    // One frame: the requests applied, every layer's update with the flags, then the drawing.
    void layerFrame(uint32_t flags = kZVGLLayoutLayers)
    {
        manager->flushMainThreadTransactions();
        manager->stepTransactions();
        lastFlags = holder->updateLayers(flags);
        manager->stateManager()->setDepthTest(false);
        frame();
    }

    // A valid BGRA framebuffer holding the pattern, its dirty rectangle clear.
    static NSmartPtr<RFBFramebuffer> patternFrameBuffer(int64_t width, int64_t height, uint32_t seed = 0)
    {
        auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        fb->setInternalFormat(kNBitmapFormatBGRA32);
        EXPECT_EQ(fb->setPhysicalSize(width, height), 0);
        fill(fb, { 0, 0, width, height }, seed);
        fb->clearDirtyRect();
        fb->setValid(true);
        return fb;
    }
    // Writes the pattern of the seed into the rectangle as a decoder does, marking it dirty.
    static void fill(RFBFramebuffer* fb, const NIntRect& rect, uint32_t seed)
    {
        uint8_t* pixels = fb->lockPixels();
        for (int64_t y = rect.y; y < rect.y + rect.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(pixels + fb->bytesPerRow() * y);
            for (int64_t x = rect.x; x < rect.x + rect.width; ++x)
                row[x] = bgraOf(patternPixel(x, y, seed));
        }
        fb->unlockPixels();
        fb->addDirtyRect(rect);
    }
    // RGBA (red in the low byte) to the framebuffer's BGRA word and back.
    static uint32_t bgraOf(uint32_t rgba) { return (rgba & 0xFF00FF00u) | (rgba & 0xFFu) << 16 | (rgba >> 16 & 0xFFu); }
    static uint32_t rgbaAt(RFBFramebuffer* fb, int64_t x, int64_t y)
    {
        const auto* row = reinterpret_cast<const uint32_t*>(fb->pixels() + fb->bytesPerRow() * y);
        return bgraOf(row[x]);
    }
    // The number of picture pixels in the rectangle (picture coordinates, top-down) that differ from the
    // framebuffer's pixels at (sx, sy) onwards.
    int64_t mismatches(
        const std::vector<uint32_t>& picture, RFBFramebuffer* fb, const NIntRect& at, int64_t sx, int64_t sy)
    {
        int64_t wrong = 0;
        for (int64_t y = 0; y < at.height; ++y) {
            for (int64_t x = 0; x < at.width; ++x) {
                uint32_t drawn = picture[size_t((at.y + y) * targetWidth() + at.x + x)];
                wrong += drawn != rgbaAt(fb, sx + x, sy + y) ? 1 : 0;
            }
        }
        return wrong;
    }

    NSmartPtr<ZVGLLayerHolder> holder;
    uint32_t lastFlags = 0;
};

} // namespace viewertest
