// The codec set: lazy creation in order, reset without creation, the video manager through a test double, and
// release on destruction.
#include "rdp/codec/CodecSet.h"
#include "rdp/codec/H264.h"

#include <gtest/gtest.h>

namespace {

struct FakeVideoDecoder : RDPVideoDecoderInterface {
    int answer = 0;
    uint32_t width = 0, height = 0;
    int reset(uint32_t w, uint32_t h) override
    {
        width = w;
        height = h;
        return answer;
    }
};

std::shared_ptr<FakeVideoDecoder> g_made;
int g_factoryCalls = 0;

std::shared_ptr<RDPVideoDecoderInterface> makeFake(void*)
{
    ++g_factoryCalls;
    g_made = std::make_shared<FakeVideoDecoder>();
    return g_made;
}

TEST(CodecSet, PrepareCreatesOnceAndInOrder)
{
    int owner = 0;
    RDPCodecSet set(&owner);
    EXPECT_EQ(set.owner, &owner);
    const uint32_t flags
        = kRdpCodecPlanar | kRdpCodecNSCodec | kRdpCodecRemoteFX | kRdpCodecClear | kRdpCodecProgressive;
    ASSERT_TRUE(set.prepare(flags, 640, 480));
    ASSERT_TRUE(set.planar && set.nsCodec && set.remoteFX && set.clearCodec && set.progressive);
    const void* before[5] = { set.planar, set.nsCodec, set.remoteFX, set.clearCodec, set.progressive };
    ASSERT_TRUE(set.prepare(flags | 1 | 32, 800, 600)); // bits of no codec are ignored
    const void* after[5] = { set.planar, set.nsCodec, set.remoteFX, set.clearCodec, set.progressive };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(before[i], after[i]) << i;
    EXPECT_TRUE(set.reset(flags, 1024, 768));
    // A size the 16-bit contexts cannot take is refused by reset, not hidden.
    EXPECT_FALSE(set.reset(kRdpCodecRemoteFX, 70000, 10));
}

TEST(CodecSet, ResetCreatesNothingAndFailuresStopTheOrder)
{
    RDPCodecSet set(nullptr, makeFake);
    EXPECT_TRUE(set.reset(0xFFFF, 100, 100));
    EXPECT_EQ(set.planar, nullptr);
    EXPECT_EQ(set.progressive, nullptr);
    // A video manager that cannot be made fails the call last; the codecs before it, H.264 included, stay made
    // and sized.
    RDPCodecSet bare(nullptr);
    EXPECT_FALSE(bare.prepare(kRdpCodecClear | kRdpCodecH264 | kRdpCodecVideoManager, 64, 48));
    EXPECT_NE(bare.clearCodec, nullptr);
    ASSERT_NE(bare.h264, nullptr);
    EXPECT_EQ(bare.h264->width, 64u);
    EXPECT_EQ(bare.h264->height, 48u);
    H264Context* made = bare.h264;
    EXPECT_TRUE(bare.prepare(kRdpCodecH264, 64, 48));
    EXPECT_EQ(bare.h264, made);
    EXPECT_TRUE(bare.reset(kRdpCodecH264, 1920, 1080));
    EXPECT_EQ(bare.h264->width, 1920u);
    EXPECT_FALSE(bare.videoManager);
}

TEST(CodecSet, VideoManagerThroughItsInterface)
{
    std::weak_ptr<FakeVideoDecoder> watch;
    {
        RDPCodecSet set(nullptr, makeFake);
        g_factoryCalls = 0;
        ASSERT_TRUE(set.prepare(kRdpCodecVideoManager, 320, 200));
        ASSERT_TRUE(set.prepare(kRdpCodecVideoManager, 320, 200));
        EXPECT_EQ(g_factoryCalls, 1);
        watch = g_made;
        g_made.reset();
        EXPECT_TRUE(set.reset(kRdpCodecVideoManager, 1280, 720));
        EXPECT_EQ(watch.lock()->width, 1280u);
        // Flag 128 also resizes the video manager; its refusal fails the reset.
        watch.lock()->answer = -1;
        EXPECT_FALSE(set.reset(kRdpCodecH264, 10, 10));
        EXPECT_TRUE(set.reset(kRdpCodecPlanar, 10, 10));
    }
    EXPECT_TRUE(watch.expired());
    // Without a factory the video manager cannot be made.
    RDPCodecSet bare(nullptr);
    EXPECT_FALSE(bare.prepare(kRdpCodecVideoManager, 10, 10));
}

} // namespace
