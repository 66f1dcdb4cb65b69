// Video layers on llvmpipe: memory frames of the four YCbCr kinds against the conversion formula, the queue
// before the sprite exists, frames held while rendering is off, and frames whose planes leave their buffer.
#include "viewer/ZVGLVideoLayer.h"

#include <algorithm>
#include <cmath>

#include "ViewerTestSupport.h"
#include "media/NMediaType.h"

namespace {

using viewertest::ViewerSceneTest;

constexpr int kWidth = 64, kHeight = 48;

struct Frame {
    std::vector<uint8_t> bytes;
    NSmartPtr<NMediaSample> sample;
};

uint8_t lumaAt(int x, int y)
{
    return uint8_t(16 + (x * 3 + y * 2) % 220);
}
uint8_t cbAt(int cx, int cy)
{
    return uint8_t(40 + (cx * 7) % 180 + cy % 3);
}
uint8_t crAt(int cx, int cy)
{
    return uint8_t(60 + (cy * 9) % 150 + cx % 2);
}

// NV12 planes packed (Y rows, then interleaved Cb Cr rows), described in the media type.
Frame biPlanar(uint32_t subtype, int64_t chromaOffsetShift = 0)
{
    Frame frame;
    frame.bytes.resize(size_t(kWidth * kHeight * 3 / 2));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            frame.bytes[size_t(y * kWidth + x)] = lumaAt(x, y);
    for (int cy = 0; cy < kHeight / 2; ++cy) {
        for (int cx = 0; cx < kWidth / 2; ++cx) {
            frame.bytes[size_t(kWidth * kHeight + cy * kWidth + cx * 2)] = cbAt(cx, cy);
            frame.bytes[size_t(kWidth * kHeight + cy * kWidth + cx * 2 + 1)] = crAt(cx, cy);
        }
    }
    auto type = NMutableMediaType::createVideoType(subtype);
    type->setInt(kNMediaTypeWidth, kWidth);
    type->setInt(kNMediaTypeHeight, kHeight);
    type->setInt(kNMediaTypeYOffset, 0);
    type->setInt(kNMediaTypeYPitch, kWidth);
    type->setInt(kNMediaTypeUVOffset, int32_t(kWidth * kHeight + chromaOffsetShift));
    type->setInt(kNMediaTypeUVPitch, kWidth / 2);
    frame.sample = NMediaSample::createWithBytes(type, frame.bytes.data(), frame.bytes.size(), 0, nullptr, 0);
    return frame;
}

// 2VUY: Cb Y0 Cr Y1 per pair of pixels.
Frame packed()
{
    Frame frame;
    frame.bytes.resize(size_t(kWidth * kHeight * 2));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; x += 2) {
            uint8_t* p = &frame.bytes[size_t(y * kWidth * 2 + x * 2)];
            p[0] = cbAt(x / 2, y / 2);
            p[1] = lumaAt(x, y);
            p[2] = crAt(x / 2, y / 2);
            p[3] = lumaAt(x + 1, y);
        }
    }
    auto type = NMutableMediaType::createVideoType(kNMediaType2VUY);
    type->setInt(kNMediaTypeWidth, kWidth);
    type->setInt(kNMediaTypeHeight, kHeight);
    type->setInt(kNMediaTypePitch, kWidth * 2);
    frame.sample = NMediaSample::createWithBytes(type, frame.bytes.data(), frame.bytes.size(), 0, nullptr, 0);
    return frame;
}

// The expected RGB of a pixel: video range lifts black from 16 and stretches chroma from 16-240 first.
std::array<double, 3> expectedRGB(int x, int y, bool videoRange)
{
    double Y = lumaAt(x, y) / 255.0, cb = cbAt(x / 2, y / 2) / 255.0, cr = crAt(x / 2, y / 2) / 255.0;
    if (videoRange) {
        Y = (Y - 16.0 / 255) * 255 / 219;
        cb = (cb - 128.0 / 255) * 255 / 224;
        cr = (cr - 128.0 / 255) * 255 / 224;
    } else {
        cb -= 0.5;
        cr -= 0.5;
    }
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0) * 255; };
    return { clamp(Y + 1.57481 * cr), clamp(Y - 0.18732 * cb - 0.46813 * cr), clamp(Y + 1.8556 * cb) };
}

class VideoLayerTest : public ViewerSceneTest {
protected:
    int32_t targetWidth() const override { return kWidth; }
    int32_t targetHeight() const override { return kHeight; }

    NSmartPtr<ZVGLVideoLayer> showVideo()
    {
        auto layer = ZVGLVideoLayer::create();
        layer->setFrame({ 0, 0, kWidth, kHeight });
        holder->addLayer(layer);
        return layer;
    }
    // Frames until the sample, presented through the transactions, is shown.
    void showFrames()
    {
        for (int i = 0; i < 3; ++i)
            layerFrame();
    }
    int64_t worstChannelError(bool videoRange)
    {
        std::vector<uint32_t> shot = picture();
        double worst = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::array<double, 3> rgb = expectedRGB(x, y, videoRange);
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::fabs(double(shot[size_t(y * kWidth + x)] >> (8 * c) & 0xFF) - rgb[c]));
            }
        }
        return int64_t(std::ceil(worst));
    }
};

TEST_F(VideoLayerTest, MemoryFramesOfEachKindMatchTheConversionFormula)
{
    struct Case {
        const char* name;
        Frame (*make)();
        bool videoRange;
        uint32_t layout;
    } cases[] = {
        { "NV12", [] { return biPlanar(kNMediaTypeNV12); }, false, NGLYUVVideoSprite::kBiPlanar },
        { "full range", [] { return biPlanar(kNMediaTypeBiPlanarFullRange); }, false, NGLYUVVideoSprite::kBiPlanar },
        { "video range", [] { return biPlanar(kNMediaTypeBiPlanarVideoRange); }, true, NGLYUVVideoSprite::kBiPlanar },
        { "2VUY", packed, true, NGLYUVVideoSprite::kPacked },
    };
    auto layer = showVideo();
    for (const Case& c : cases) {
        Frame frame = c.make();
        EXPECT_EQ(layer->pushSample(frame.sample, { 0, 0, kWidth, kHeight }), 0);
        showFrames();
        auto* sprite = queryInterfaceAs<NGLYUVVideoSprite>(layer->videoSprite().get());
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->layout(), c.layout) << c.name;
        EXPECT_LE(worstChannelError(c.videoRange), 2) << c.name;
    }
}

TEST_F(VideoLayerTest, SwitchingKindsReleasesTheOtherLayoutsTextures)
{
    auto layer = showVideo();
    Frame nv12 = biPlanar(kNMediaTypeNV12), uyvy = packed();
    layer->pushSample(nv12.sample, { 0, 0, kWidth, kHeight });
    showFrames();
    auto* sprite = queryInterfaceAs<NGLYUVVideoSprite>(layer->videoSprite().get());
    ASSERT_NE(sprite, nullptr);
    EXPECT_NE(sprite->lumaTexture(), 0u);
    layer->pushSample(uyvy.sample, { 0, 0, kWidth, kHeight });
    showFrames();
    EXPECT_EQ(sprite->lumaTexture(), 0u);
    EXPECT_EQ(sprite->chromaTexture(), 0u);
    EXPECT_NE(sprite->packedTexture(), 0u);
}

TEST_F(VideoLayerTest, FramesWhosePlanesLeaveTheirBufferAreDropped)
{
    auto layer = showVideo();
    Frame good = biPlanar(kNMediaTypeNV12);
    layer->pushSample(good.sample, { 0, 0, kWidth, kHeight });
    showFrames();
    std::vector<uint32_t> before = picture();
    // The chroma plane said to start one row from the end of the buffer.
    Frame bad = biPlanar(kNMediaTypeNV12, kWidth * kHeight / 2 - kWidth);
    for (uint8_t& byte : bad.bytes)
        byte = 0xFF;
    layer->pushSample(bad.sample, { 0, 0, kWidth, kHeight });
    showFrames();
    EXPECT_EQ(picture(), before) << "the previous picture stays";
}

TEST_F(VideoLayerTest, TheTwentyFirstSampleBeforeTheSpriteEvictsTheFirst)
{
    auto layer = ZVGLVideoLayer::create();
    EXPECT_FALSE(layer->isValid());
    std::vector<Frame> frames;
    for (int i = 0; i < 21; ++i) {
        frames.push_back(i == 20 ? packed() : biPlanar(kNMediaTypeNV12));
        EXPECT_EQ(layer->pushSample(frames.back().sample, { 0, 0, kWidth, kHeight }), 0);
    }
    EXPECT_TRUE(layer->isValid());
    auto queued = layer->queuedSamples();
    ASSERT_EQ(queued.size(), 20u);
    EXPECT_EQ(queued.front().get(), frames[1].sample.get());
    EXPECT_EQ(queued.back().get(), frames[20].sample.get());
    layer->setFrame({ 0, 0, kWidth, kHeight });
    holder->addLayer(layer);
    showFrames();
    EXPECT_TRUE(layer->queuedSamples().empty());
    // Handed over oldest first: the newest (a 2VUY frame) is what shows.
    EXPECT_LE(worstChannelError(true), 2);
}

TEST_F(VideoLayerTest, AFrameArrivingWhileRenderingIsOffIsHeldUntilItIsOn)
{
    auto layer = showVideo();
    layerFrame();
    auto* sprite = queryInterfaceAs<NGLYUVVideoSprite>(layer->videoSprite().get());
    ASSERT_NE(sprite, nullptr);
    manager->setRenderingEnabled(false);
    Frame first = biPlanar(kNMediaTypeNV12), second = packed();
    layer->pushSample(first.sample, { 0, 0, kWidth, kHeight });
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    layer->pushSample(second.sample, { 0, 0, kWidth, kHeight });
    manager->flushMainThreadTransactions();
    manager->stepTransactions();
    EXPECT_EQ(sprite->pendingSample(), second.sample.get()) << "the second replaces the first";
    EXPECT_EQ(sprite->layout(), NGLYUVVideoSprite::kNoFrame);
    manager->setRenderingEnabled(true);
    showFrames();
    EXPECT_EQ(sprite->pendingSample(), nullptr);
    EXPECT_EQ(sprite->layout(), NGLYUVVideoSprite::kPacked);
    EXPECT_LE(worstChannelError(true), 2);
}

TEST_F(VideoLayerTest, AlphaLayerTakesTheTransparencyFromItsFrameBuffer)
{
    root->setClearColor(NColor::colorWithRGBA(255, 255, 255, 255));
    // Opaque on the left half, transparent on the right.
    auto alpha = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    alpha->setInternalFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(alpha->setPhysicalSize(kWidth, kHeight), 0);
    std::memset(alpha->pixels(), 0, size_t(alpha->byteSize()));
    alpha->fillRect32(0xFF000000u, { 0, 0, kWidth / 2, kHeight });
    alpha->addDirtyRect({ 0, 0, kWidth, kHeight });
    alpha->setValid(true);
    auto layer = ZVGLVideoAlphaLayer::create(alpha);
    EXPECT_EQ(layer->alphaFrameBuffer().get(), alpha.get());
    EXPECT_NE(queryInterfaceAs<MZVPVideoAlphaLayer>(layer.get()), nullptr);
    layer->setFrame({ 0, 0, kWidth, kHeight });
    holder->addLayer(layer);
    Frame frame = biPlanar(kNMediaTypeNV12);
    layer->pushSample(frame.sample, { 0, 0, kWidth, kHeight });
    showFrames();
    layer->setUseAlpha(true);
    showFrames();
    // The flag takes effect with the next frame, when the effect is chosen again.
    layer->pushSample(frame.sample, { 0, 0, kWidth, kHeight });
    EXPECT_TRUE(layer->needsUpdate());
    showFrames();
    auto* sprite = queryInterfaceAs<NGLYUVVideoSprite>(layer->videoSprite().get());
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->effect()->type(), NGLYUVVideoSprite::kBiPlanarEffect + 1);
    EXPECT_EQ(sprite->alphaTextureSize().width, kWidth);
    EXPECT_FALSE(alpha->isDirty());
    std::vector<uint32_t> shot = picture();
    for (int y : { 5, 30 }) {
        std::array<double, 3> opaque = expectedRGB(10, y, false);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(double(shot[size_t(y * kWidth + 10)] >> (8 * c) & 0xFF), opaque[c], 2.5);
            EXPECT_EQ(shot[size_t(y * kWidth + 50)] >> (8 * c) & 0xFF, 255u) << "transparent over white";
        }
    }
}

} // namespace
