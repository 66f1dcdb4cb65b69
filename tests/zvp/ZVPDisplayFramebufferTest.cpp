// A session display's framebuffer as the tile decoder finds it: a bitmap of its own in the session's 32-bit
// format from the start, so the first frame of a stream draws (no bitmap made the decoder refuse it).
#include <cstring>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "NVSFrameWriter.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"
#include "session/ZVPLayer.h"
#include "zvp/nvs/ZVPDecoder.h"
#include "zvp/nvs/ZVPNVSDecoder.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

TEST(ZVPDisplayFramebuffer, OwnsABitmapInTheAskedFormatAndTheFirstNVSFrameDraws)
{
    for (const int32_t format : { kNBitmapFormatBGRA32, kNBitmapFormatRGBA32 }) {
        SCOPED_TRACE(format);
        auto display = nMake<ZVRemoteDisplay>(true, uint32_t(format));
        ASSERT_TRUE(display->framebuffer->bitmap());
        EXPECT_EQ(display->framebuffer->internalFormat(), format);
        // Before display info the framebuffer is empty; the decoder sizes it from the stream.
        EXPECT_EQ(display->framebuffer->size().width, 0);

        NSmartPtr<ZVPDecoder> decoder = NClassFactory::create<ZVPDecoder>();
        ASSERT_TRUE(decoder);
        decoder->setFrameBufferLayer(ZVPPlainFrameBufferLayer::create(display->framebuffer).get());
        NVSFrameWriter frame;
        frame.flags(false, false, false);
        frame.rect(0, 0, 16, 8);
        frame.solid(200, 100, 50);
        frame.solid(200, 100, 50);
        const std::vector<uint8_t> bytes = frame.end();
        auto type = NMutableMediaType::createVideoType(kNVSMediaSubtype);
        type->setInt64(kNMediaTypeWidth, 20);
        type->setInt64(kNMediaTypeHeight, 10);
        NSmartPtr<NMediaSample> sample
            = NMediaSample::createWithBytes(type.get(), bytes.data(), bytes.size(), 0, nullptr, 0.0);
        ASSERT_GE(decoder->pushSample(sample.get()), 0);
        EXPECT_EQ(display->framebuffer->size().width, 20);
        EXPECT_EQ(display->framebuffer->size().height, 10);
        const uint8_t* pixel = display->framebuffer->bitmap()->rowAddress(3) + 4 * 9;
        const uint8_t red = format == kNBitmapFormatBGRA32 ? pixel[2] : pixel[0];
        const uint8_t blue = format == kNBitmapFormatBGRA32 ? pixel[0] : pixel[2];
        EXPECT_NEAR(red, 200, 3);
        EXPECT_NEAR(pixel[1], 100, 3);
        EXPECT_NEAR(blue, 50, 3);
    }
}
