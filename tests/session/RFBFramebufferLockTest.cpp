// Renderers read the pixels under the framebuffer's lock while a decoder reallocates them; run
// under ThreadSanitizer too.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "ngl/imaging/NPixelFormat.h"
#include "session/RFBFramebuffer.h"

// A renderer uploads its dirty region under lockPixels while a decoder resizes, switches formats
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
        uint8_t* pixels = fb->lockPixels();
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
        fb->unlockPixels();
    } while (!done);
    decoder.join();
    EXPECT_TRUE(consistent);
}
