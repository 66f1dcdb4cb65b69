// Renderers read the pixels under the framebuffer's lock while a decoder reallocates them; run
// under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "ngl/imaging/NPixelFormat.h"
#include "session/RFBFramebuffer.h"

// A renderer uploads its dirty region under the pixels lock while a decoder resizes, switches formats
// and paints: the size, format and memory it reads belong together.
TEST(RFBFramebufferLockTest, UploadsHoldThePixelsAcrossResizes)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(fb->setPhysicalSize(64, 64), 0);
    std::atomic<bool> done { false };
    std::thread decoder([&] {
        const int32_t formats[] = { kNBitmapFormatRGB565, kNBitmapFormatBGRA32, kNBitmapFormatRGBA32 };
        for (int i = 0; i < 300; ++i) {
            fb->setPhysicalSize(32 + (i % 5) * 16, 32 + (i % 3) * 16);
            fb->setInternalFormat(formats[i % 3]);
            fb->fillRectRGBA(0xFF00FF00, { 0, 0, 32, 32 });
            fb->addDirtyRect({ 0, 0, 32, 32 });
            fb->setValid(true);
        }
        done = true;
    });
    std::vector<uint8_t> texture;
    bool consistent = true;
    do {
        RFBFramebufferPixelsLock pixelsLock(*fb);
        uint8_t* pixels = pixelsLock.pixels();
        NIntRect dirty = fb->dirtyRect();
        NIntSize size = fb->size();
        int64_t bytesPerPixel = NBitmapFormatBytesPerPixel(fb->internalFormat());
        int64_t stride = fb->bytesPerRow();
        if (pixels != nullptr && fb->isValid() && dirty.width > 0) {
            consistent = consistent && dirty.x + dirty.width <= size.width && dirty.y + dirty.height <= size.height
                && stride >= size.width * bytesPerPixel;
            for (int64_t row = dirty.y; row < dirty.y + dirty.height; ++row) {
                const uint8_t* from = pixels + row * stride + dirty.x * bytesPerPixel;
                texture.assign(from, from + dirty.width * bytesPerPixel);
            }
        }
        fb->clearDirtyRect();
    } while (!done);
    decoder.join();
    EXPECT_TRUE(consistent);
}

// The guard holds the lock for its whole scope, early returns included, and lets go at its end: a decoder's resize
// on another thread waits for it, then goes through.
TEST(RFBFramebufferLockTest, PixelsLockHoldsTheFramebufferForItsScope)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(fb->setPhysicalSize(16, 16), 0);
    std::future<int32_t> resize;
    auto uploadThatReturnsEarly = [&]() -> bool {
        RFBFramebufferPixelsLock pixelsLock(*fb);
        EXPECT_EQ(pixelsLock.pixels(), fb->pixels());
        resize = std::async(std::launch::async, [&] { return fb->setPhysicalSize(32, 32); });
        if (resize.wait_for(std::chrono::milliseconds(100)) != std::future_status::timeout)
            return false;
        return fb->size().width == 16;
    };
    EXPECT_TRUE(uploadThatReturnsEarly());
    ASSERT_EQ(resize.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(resize.get(), 0);
    EXPECT_EQ(fb->size().width, 32);

    auto empty = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    RFBFramebufferPixelsLock noBitmap(*empty);
    EXPECT_EQ(noBitmap.pixels(), nullptr);
}
