// The graphics pipeline's decoder choice and fallback over fake video decoders registered ahead of the platform's:
// hardware wanted or not, a failing first picture moving on to the next untried decoder, no switching after the
// first picture (a later failure keeps the decoder), chroma bitstreams never decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "media/NCodecParams.h"
#include "media/NMediaSample.h"
#include "media/NMediaType.h"
#include "rdp/channels/RDPGFXVideoManager.h"

namespace {

// An access unit of a 16 x 16 stream made by x264: SPS, PPS, IDR slice.
const std::string kAccessUnit = "000000016742c00addec0440000003004000000c83c489e000000001"
                                "68ce0f2c8000000001"
                                "65888404bc4628000a8bc7000128d8e0002fad80";

std::vector<uint8_t> bytesOf(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// What each of the two fakes does, set by the test before it makes a manager.
struct FakeBehaviour {
    bool hardware = false;
    bool failCreate = false;
    int failPushes = 0; // pushes that fail before they succeed
    int created = 0;
    int pushed = 0;
};
FakeBehaviour gFakes[2];

template <int N> class FakeDecoder : public NVideoDecoder, public MHardwareCodecParams {
    N_CLASS_NAME(FakeDecoder)
public:
    N_QUERY_INTERFACE(NVideoDecoder, MHardwareCodecParams)
    static NObject* make()
    {
        if (gFakes[N].failCreate)
            return nullptr;
        ++gFakes[N].created;
        return new FakeDecoder<N>();
    }
    int32_t setInputType(NMediaType*) override { return 0; }
    int32_t pushSample(NMediaSample*) override
    {
        if (gFakes[N].failPushes > 0) {
            --gFakes[N].failPushes;
            return -5;
        }
        ++gFakes[N].pushed;
        return 0;
    }
    NSmartPtr<NMediaSample> pullSample() override { return nullptr; }
    NSmartPtr<NArray> outputTypes() override { return nullptr; }
    NSmartPtr<NMediaType> outputType() override { return nullptr; }
    int32_t setOutputType(NMediaType* type) override { return type && type->subtype() == 304 ? 0 : -1; }
    bool isHardwareCodec() override { return gFakes[N].hardware; }
    int32_t setOption1(bool) override { return 0; }
    int32_t setOption2(bool) override { return 0; }
    bool isUsingHardware() override { return gFakes[N].hardware; }
};

class RdpGfxVideoManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Ahead of every platform decoder, each new head in turn: the second first.
        NClassFactory::shared()->registerClass("FakeDecoder1", NVideoDecoder::kClassName, FakeDecoder<1>::make, -99);
        NClassFactory::shared()->registerClass("FakeDecoder0", NVideoDecoder::kClassName, FakeDecoder<0>::make, -100);
    }
    void SetUp() override
    {
        gFakes[0] = FakeBehaviour();
        gFakes[1] = FakeBehaviour();
    }
    const std::vector<uint8_t> unit = bytesOf(kAccessUnit);
};

TEST_F(RdpGfxVideoManagerTest, ChoiceByHardwareWish)
{
    const struct {
        bool firstHardware, secondHardware, want;
        int chosen; // which fake decodes
    } cases[] = {
        { true, false, false, 1 }, // software wanted: the hardware one is skipped
        { true, false, true, 0 },
        { false, true, true, 1 },
        { false, true, false, 0 },
    };
    for (const auto& c : cases) {
        SetUp();
        gFakes[0].hardware = c.firstHardware;
        gFakes[1].hardware = c.secondHardware;
        auto manager = nMake<RDPGFXVideoManager>();
        ASSERT_EQ(manager->prepare(c.want), 0u);
        ASSERT_EQ(manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, false), 0u);
        EXPECT_EQ(gFakes[c.chosen].pushed, 1) << c.firstHardware << c.secondHardware << c.want;
        EXPECT_EQ(gFakes[1 - c.chosen].pushed, 0);
        // A decoder of the wrong kind is made once, looked at and let go; never kept as a fallback.
        EXPECT_EQ(gFakes[1 - c.chosen].created, c.chosen == 1 ? 1 : 0);
    }
}

TEST_F(RdpGfxVideoManagerTest, FirstPictureFallsBackThenSwitchingEnds)
{
    gFakes[0].failPushes = 1;
    auto manager = nMake<RDPGFXVideoManager>();
    ASSERT_EQ(manager->prepare(false), 0u);
    ASSERT_EQ(manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, false), 0u);
    EXPECT_EQ(gFakes[1].pushed, 1) << "the next untried decoder took the picture";
    EXPECT_EQ(manager->tried(), (std::vector<uint32_t> { 0, 1 }));

    // Once a picture went through, a failure keeps the decoder (flushed) and the next picture decodes again.
    gFakes[1].failPushes = 1;
    EXPECT_NE(manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, false), 0u);
    EXPECT_NE(manager->decoder(), nullptr);
    EXPECT_EQ(gFakes[0].created, 1) << "no switching after the first picture";
    EXPECT_EQ(manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, false), 0u);
    EXPECT_EQ(gFakes[1].pushed, 2);
}

TEST_F(RdpGfxVideoManagerTest, FirstPictureFailingEverywhereLeavesNoDecoder)
{
    gFakes[0].failPushes = 1;
    gFakes[1].failPushes = 1;
    auto manager = nMake<RDPGFXVideoManager>();
    ASSERT_EQ(manager->prepare(false), 0u);
    // Past the fakes the platform's decoders are tried too; whatever they do, switching ends with this call.
    manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, false);
    EXPECT_GE(manager->tried().size(), 2u);
    if (manager->decoder())
        return; // a platform decoder took the picture
    EXPECT_EQ(manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, false), 0xFFFFFFFFu);
    EXPECT_EQ(manager->flush(), 0xFFFFFFFFu);
    EXPECT_EQ(manager->pullOutputSample(), nullptr);
}

TEST_F(RdpGfxVideoManagerTest, AuxiliaryAndBadArguments)
{
    auto manager = nMake<RDPGFXVideoManager>();
    ASSERT_EQ(manager->prepare(false), 0u);
    EXPECT_EQ(manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, true), 0u);
    EXPECT_EQ(gFakes[0].pushed, 0) << "chroma is parsed, never decoded";
    EXPECT_EQ(manager->decode(nullptr, 4, 16, 16, false), 0xFFFFFFFFu);
    EXPECT_EQ(manager->decode(unit.data(), 0, 16, 16, false), 0xFFFFFFFFu);
    EXPECT_EQ(manager->decode(unit.data(), uint32_t(unit.size()), 0, 16, false), 0xFFFFFFFFu);
    EXPECT_NE(manager->decoder(), nullptr) << "refused arguments change nothing";
}

TEST_F(RdpGfxVideoManagerTest, DecoderThatCannotBeMadeIsSkipped)
{
    gFakes[0].failCreate = true;
    auto manager = nMake<RDPGFXVideoManager>();
    ASSERT_EQ(manager->prepare(false), 0u);
    ASSERT_EQ(manager->decode(unit.data(), uint32_t(unit.size()), 16, 16, false), 0u);
    EXPECT_EQ(gFakes[1].pushed, 1);
    EXPECT_EQ(manager->tried(), (std::vector<uint32_t> { 0, 1 }));
}

} // namespace
