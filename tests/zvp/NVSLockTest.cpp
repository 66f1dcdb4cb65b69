// A frame is drawn under the layer's lock from its first tile to its last: a reader that takes the lock
// sees either the whole of one frame or the whole of the next, never a mix; and a draw waiting for the lock gets it
// between two frames.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "NVSFrameWriter.h"
#include "session/ZVPLayer.h"
#include "zvp/nvs/ZVPNVSDecoder.h"

TEST(NVSLockTest, ReadersUnderTheLayerLockSeeWholeFrames)
{
    NSmartPtr<RFBFramebuffer> framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    framebuffer->setInternalFormat(kNBitmapFormatRGBA32);
    NSmartPtr<ZVPPlainFrameBufferLayer> layer = ZVPPlainFrameBufferLayer::create(framebuffer);
    NSmartPtr<ZVPNVSDecoder> decoder = ZVPNVSDecoder::create();
    decoder->setFrameBufferLayer(layer);
    std::vector<uint8_t> frames[2];
    for (int n = 0; n < 2; ++n) {
        NVSFrameWriter writer;
        writer.flags(false, false, false);
        writer.rect(0, 0, 256, 128);
        for (int t = 0; t < 32 * 16; ++t)
            writer.solid(uint8_t(n * 255), 7, 7);
        frames[n] = writer.end();
    }
    ASSERT_EQ(decoder->decodeFrame(frames[0].data(), frames[0].size(), 256, 128), 0);

    std::atomic<bool> done { false };
    std::atomic<int> mixed { 0 }, looks { 0 };
    std::thread reader([&] {
        while (!done.load()) {
            NRecursiveLock lock(layer->mutex());
            const uint8_t* first = framebuffer->bitmap()->rowAddress(0);
            uint8_t red = first[0];
            for (int64_t y = 0; y < 128; ++y) {
                const uint8_t* row = framebuffer->bitmap()->rowAddress(y);
                for (int64_t x = 0; x < 256; ++x) {
                    if (row[4 * x] != red)
                        ++mixed;
                }
            }
            ++looks;
        }
    });
    for (int n = 0; n < 400; ++n)
        ASSERT_EQ(decoder->decodeFrame(frames[n % 2].data(), frames[n % 2].size(), 256, 128), 0);
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(looks.load(), 0);
}

// The lock is not fair: a decoder that takes it again straight after each frame would keep the drawing side out
// for as long as frames come, and the window would show hardly any of them.
TEST(NVSLockTest, ADrawWaitingForTheLayerGoesBeforeTheNextFrame)
{
    NSmartPtr<RFBFramebuffer> framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    framebuffer->setInternalFormat(kNBitmapFormatRGBA32);
    NSmartPtr<ZVPPlainFrameBufferLayer> layer = ZVPPlainFrameBufferLayer::create(framebuffer);
    NSmartPtr<ZVPNVSDecoder> decoder = ZVPNVSDecoder::create();
    decoder->setFrameBufferLayer(layer);
    NVSFrameWriter writer;
    writer.flags(false, false, false);
    writer.rect(0, 0, 512, 256);
    for (int t = 0; t < 64 * 32; ++t)
        writer.solid(uint8_t(t), 7, 7);
    const std::vector<uint8_t> frame = writer.end();
    ASSERT_EQ(decoder->decodeFrame(frame.data(), frame.size(), 512, 256), 0);

    constexpr int kFrames = 400;
    std::atomic<bool> started { false }, done { false };
    std::atomic<int> draws { 0 };
    std::thread drawing([&] {
        while (!done.load()) {
            {
                NRecursiveLock lock = layer->lockToDraw();
                started = true;
                ++draws;
            }
            std::this_thread::yield();
        }
    });
    while (!started.load())
        std::this_thread::yield();
    const int before = draws.load();
    for (int n = 0; n < kFrames; ++n)
        ASSERT_EQ(decoder->decodeFrame(frame.data(), frame.size(), 512, 256), 0);
    const int during = draws.load() - before;
    done = true;
    drawing.join();
    // Nearly one draw per frame on an idle machine, a fifth of that on two loaded cores; without the hand-over a
    // handful in all.
    EXPECT_GE(during, kFrames / 10);
}
