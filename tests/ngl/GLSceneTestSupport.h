// A render manager on a headless EGL context (Mesa's llvmpipe), a root render tree over the whole target
// and the helpers the sprite tests share: frames, pattern bitmaps and the picture read back.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NColor.h"
#include "ngl/opengl/NGLOpenGLContext.h"

namespace ngltest {

class GLSceneTest : public testing::Test {
protected:
    // The target's size in pixels (one point each).
    virtual int32_t targetWidth() const { return 128; }
    virtual int32_t targetHeight() const { return 128; }

    void SetUp() override
    {
        std::string error;
        context = NGLOpenGLContextEGL::create(NGLContextParams(), targetWidth(), targetHeight(), &error);
        ASSERT_NE(context, nullptr) << error;
        manager = NGLRenderManager::create(context);
        ASSERT_NE(manager->stateManager(), nullptr);
        manager->setClock([this] { return now; });
        NRect view { 0, 0, double(targetWidth()), double(targetHeight()) };
        NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), view);
        root = nMake<NGLRenderTree>();
        root->initWithRenderManager(manager);
        root->setFrame(&view);
        root->setClearColor(NColor::colorWithRGBA(0, 0, 0, 255));
        manager->addRenderTree(root);
    }
    void TearDown() override
    {
        if (manager == nullptr)
            return;
        root = nullptr;
        manager->shutdown();
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        loop->runForInterval(0.001);
    }

    // Commits the requests and draws one frame.
    void frame()
    {
        manager->flushMainThreadTransactions();
        NGLStateManager* sm = manager->stateManager();
        sm->setViewport(0, 0, targetWidth(), targetHeight());
        sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
        manager->setNeedsRender();
        manager->frame();
    }
    // The picture, rows from the top, one RGBA word (red in the low byte) a pixel.
    std::vector<uint32_t> picture()
    {
        int32_t w = targetWidth(), h = targetHeight();
        std::vector<uint32_t> bottomUp(size_t(w) * size_t(h)), topDown(bottomUp.size());
        manager->stateManager()->readPixels(0, 0, w, h, bottomUp.data(), 0);
        for (int32_t row = 0; row < h; ++row)
            std::copy_n(&bottomUp[size_t(h - 1 - row) * size_t(w)], w, &topDown[size_t(row) * size_t(w)]);
        return topDown;
    }

    // An opaque RGBA bitmap whose every pixel tells its position (and a seed).
    static NSmartPtr<NBitmap> pattern(int64_t width, int64_t height, uint32_t seed = 0)
    {
        auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
        EXPECT_EQ(bitmap->setSize(width, height), 0);
        for (int64_t y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bitmap->rowAddress(y));
            for (int64_t x = 0; x < width; ++x)
                row[x] = patternPixel(x, y, seed);
        }
        return bitmap;
    }
    static uint32_t patternPixel(int64_t x, int64_t y, uint32_t seed)
    {
        return uint32_t(x * 7 + seed) % 256 | (uint32_t(y * 5 + seed * 3) % 256) << 8
            | (uint32_t(x + y) / 4 % 256) << 16 | 0xFF000000u;
    }
    static uint32_t pixelAt(NBitmap* bitmap, int64_t x, int64_t y)
    {
        return reinterpret_cast<const uint32_t*>(bitmap->rowAddress(y))[x];
    }

    double now = 1000;
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<NGLRenderTree> root;
};

} // namespace ngltest
