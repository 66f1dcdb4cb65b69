// A viewer renderer attached to an EGL surface on llvmpipe with its input on, frames drawn on demand, and a
// framebuffer layer of one grey.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "tests/viewer/SolidBitmap.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRenderer.h"

namespace viewertest {

class AttachedRendererTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        context = NGLOpenGLContextEGL::create(NGLContextParams(), 1024, 1024, &error);
        ASSERT_NE(context, nullptr) << error;
        renderer = nMake<ZVGLViewRenderer>();
        renderer->attach(context);
        renderer->setObserveMode(false);
    }
    // Fixtures take their listeners off the renderer first: the lists retain their targets.
    void TearDown() override
    {
        if (renderer != nullptr)
            renderer->cleanup();
        renderer = nullptr;
    }
    // One frame, drawn whether or not anything changed.
    void drawFrame()
    {
        renderer->renderManager()->flushMainThreadTransactions();
        renderer->renderManager()->setNeedsRender();
        renderer->renderFrame();
    }

    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<ZVGLViewRenderer> renderer;
};

// A valid BGRA framebuffer of grey 0x80, all of it dirty.
inline NSmartPtr<RFBFramebuffer> greyFrameBuffer(int64_t width, int64_t height)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    EXPECT_EQ(fb->setPhysicalSize(width, height), 0);
    std::memset(fb->pixels(), 0x80, size_t(fb->byteSize()));
    fb->addDirtyRect({ 0, 0, width, height });
    fb->setValid(true);
    return fb;
}

// A layer showing the whole framebuffer at the desktop's origin.
inline NSmartPtr<ZVGLFrameBufferLayer> frameBufferLayer(RFBFramebuffer* fb, int64_t width, int64_t height)
{
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, width, height });
    layer->setFrame({ 0, 0, width, height });
    return layer;
}

} // namespace viewertest
