// The transform and device interfaces' defaults, and the order in which the media implementations register.
#include "media/NMediaTransform.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "media/NAudioIn.h"
#include "media/NMediaRegistry.h"
#include "media/NOpusCodec.h"
#include "media/linux/NAVAudioCodec.h"
#include "media/linux/NAVDecoder.h"
#include "media/linux/NAVH264Encoder.h"
#include "media/linux/NOpenH264Decoder.h"

namespace {

class PlainTransform final : public NMediaTransform {
    N_CLASS_NAME(PlainTransform)
public:
    N_QUERY_INTERFACE(NMediaTransform)
    int32_t setInputType(NMediaType*) override { return 0; }
    int32_t pushSample(NMediaSample*) override { return 0; }
    NSmartPtr<NMediaSample> pullSample() override { return nullptr; }
    NSmartPtr<NArray> outputTypes() override { return NArray::emptyArray(); }
    NSmartPtr<NMediaType> outputType() override { return m_output; }
    int32_t setOutputType(NMediaType*) override { return -7; }
    NSmartPtr<NMediaType> m_output = NMediaType::createAudioType(kNMediaTypePCM);
};

class Device final : public NAudioDevice {
    N_CLASS_NAME(Device)
public:
    N_QUERY_INTERFACE(NAudioDevice)
    Device(bool input, bool output)
        : m_input(input)
        , m_output(output)
    {
    }
    bool hasInput() override { return m_input; }
    bool hasOutput() override { return m_output; }
    NSmartPtr<NArray> inputTypes() override { return nullptr; }
    bool m_input;
    bool m_output;
};

class Devices final : public NAudioDevices {
    N_CLASS_NAME(Devices)
public:
    N_QUERY_INTERFACE(NAudioDevices)
    NSmartPtr<NArray> devices() override { return m_devices; }
    NSmartPtr<NArray> m_devices;
};

class Output final : public NAudioOut {
    N_CLASS_NAME(Output)
public:
    N_QUERY_INTERFACE(NAudioOut)
    int32_t setInputType(NMediaType*) override { return 0; }
    int32_t pushSample(NMediaSample*) override { return 0; }
    double queuedDuration() override { return 0; }
    int32_t state() override { return 0; }
    int32_t setState(int32_t) override { return 0; }
};

TEST(NMediaTransformTest, Defaults)
{
    auto transform = nMake<PlainTransform>();
    EXPECT_EQ(transform->flush(), -7);
    auto* pull = queryInterfaceAs<MMediaSourcePull>(transform.get());
    ASSERT_NE(pull, nullptr);
    EXPECT_EQ(pull->outputType().get(), transform->outputType().get());
    EXPECT_NE(queryInterfaceAs<MMediaDest>(transform.get()), nullptr);
    EXPECT_NE(queryInterfaceAs<NMediaTransform>(transform.get()), nullptr);

    auto devices = nMake<Devices>();
    EXPECT_EQ(devices->inputDevices()->count(), 0u);
    EXPECT_EQ(devices->outputDevices()->count(), 0u);
    EXPECT_FALSE(devices->defaultInputDevice());
    auto list = nMake<NMutableArray>();
    list->addObject(nMake<Device>(true, false));
    list->addObject(nMake<Device>(false, true));
    list->addObject(nMake<Device>(true, true));
    devices->m_devices = list;
    EXPECT_EQ(devices->inputDevices()->count(), 2u);
    ASSERT_EQ(devices->outputDevices()->count(), 2u);
    EXPECT_EQ(devices->outputDevices()->rawObjectAtIndex(0), list->rawObjectAtIndex(1));

    auto device = nMake<Device>(true, true);
    EXPECT_EQ(device->description()->stdString(), "NAudioDevice: name: NAudioDevice");
    EXPECT_FALSE(device->uid());
    EXPECT_EQ(device->setAsDefaultInputDevice(), -7);
    EXPECT_EQ(device->setAsDefaultOutputDevice(), -7);
    EXPECT_FALSE(device->isAggregate());

    auto output = nMake<Output>();
    EXPECT_EQ(output->volume(), -1.0f);
    EXPECT_EQ(output->setVolume(0.5f), -1);
    EXPECT_EQ(output->setDevice(device), -7);
    EXPECT_FALSE(output->device());
    EXPECT_EQ(output->discardQueued(), -7);
    NSmartPtr<NArray> supported = output->supportedTypes();
    ASSERT_EQ(supported->count(), 1u);
    EXPECT_EQ(supported->objectAtIndex(0)->description()->stdString(), "<pcm 44100x2x16>");
    EXPECT_NE(queryInterfaceAs<MMediaDest>(output.get()), nullptr);
}

// Stands in for a platform class; it knows the row of the list it was registered from.
class FakeImplementation final : public NObject {
    N_CLASS_NAME(FakeImplementation)
public:
    N_QUERY_INTERFACE(NObject)
    explicit FakeImplementation(int row)
        : row(row)
    {
    }
    const int row;
};

template <int Row> NObject* createFake()
{
    return new FakeImplementation(Row);
}

TEST(NMediaRegistryTest, RegistersInTheListsOrder)
{
    size_t count = 0;
    const NMediaImplementationRow* rows = NMediaRegistry::rows(&count);
    ASSERT_EQ(count, 10u);
    const std::string interfaces[] = { "NAudioDevices", "NAudioIn", "NAudioOut", "NAudioDecoder", "NAudioEncoder",
        "NVideoDecoder", "NAudioEncoder", "NAudioDecoder", "NVideoEncoder", "NVideoDecoder" };
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(rows[i].interface, interfaces[i]) << i;
    // Every row has its platform class now: openh264 ahead of libavcodec among the video decoders.
    auto factory = NClassFactory::shared();
    ASSERT_EQ(factory->implementationCount(kNClassFactoryById, NVideoDecoder::kClassName), 2u);
    EXPECT_TRUE(queryInterfaceAs<NOpenH264Decoder>(
        factory->createInstance(kNClassFactoryById, NVideoDecoder::kClassName, 0).get()));
    EXPECT_TRUE(queryInterfaceAs<NAVH264Decoder>(
        factory->createInstance(kNClassFactoryById, NVideoDecoder::kClassName, 1).get()));
    ASSERT_EQ(factory->implementationCount(kNClassFactoryById, NVideoEncoder::kClassName), 1u);
    EXPECT_TRUE(queryInterfaceAs<NAVH264Encoder>(
        factory->createInstance(kNClassFactoryById, NVideoEncoder::kClassName, 0).get()));
    // libavcodec's AAC and MP3 decoder is asked before Opus, and refuses Opus so that libopus takes it.
    ASSERT_EQ(factory->implementationCount(kNClassFactoryById, NAudioDecoder::kClassName), 2u);
    EXPECT_TRUE(queryInterfaceAs<NAVAudioDecoder>(
        factory->createInstance(kNClassFactoryById, NAudioDecoder::kClassName, 0).get()));
    EXPECT_TRUE(queryInterfaceAs<NOpusDecoder>(
        factory->createInstance(kNClassFactoryById, NAudioDecoder::kClassName, 1).get()));
    ASSERT_EQ(factory->implementationCount(kNClassFactoryById, NAudioEncoder::kClassName), 2u);
    EXPECT_TRUE(queryInterfaceAs<NAVAudioEncoder>(
        factory->createInstance(kNClassFactoryById, NAudioEncoder::kClassName, 0).get()));
    EXPECT_TRUE(queryInterfaceAs<NOpusEncoder>(
        factory->createInstance(kNClassFactoryById, NAudioEncoder::kClassName, 1).get()));
    EXPECT_TRUE(NAudioOut::create());
    EXPECT_TRUE(NAudioDevices::create());
    EXPECT_TRUE(NAudioIn::create());

    // The same rows, each with a class, registered as the list registers them. The three audio device rows stand
    // in for the interfaces after their platform classes; the codecs' rows go under stand-in names, so that no fake
    // decoder or encoder is ever chosen by the codec tests of this program.
    static const char* const names[] = { "FakeRow0", "FakeRow1", "FakeRow2", "FakeRow3", "FakeRow4", "FakeRow5",
        "FakeRow6", "FakeRow7", "FakeRow8", "FakeRow9" };
    static const char kVideoDecoderStandIn[] = "FakeNVideoDecoder";
    static const char kVideoEncoderStandIn[] = "FakeNVideoEncoder";
    static const char kAudioDecoderStandIn[] = "FakeNAudioDecoder";
    static const char kAudioEncoderStandIn[] = "FakeNAudioEncoder";
    const NClassFactory::Creator creators[] = { createFake<0>, createFake<1>, createFake<2>, createFake<3>,
        createFake<4>, createFake<5>, createFake<6>, createFake<7>, createFake<8>, createFake<9> };
    std::map<std::string, uint64_t> before;
    for (size_t i = 0; i < count; ++i)
        before[rows[i].interface] = factory->implementationCount(kNClassFactoryById, rows[i].interface);
    std::vector<NMediaImplementationRow> filled(rows, rows + count);
    for (size_t i = 0; i < count; ++i) {
        filled[i].implementation = names[i];
        filled[i].creator = creators[i];
        if (filled[i].interface == NVideoDecoder::kClassName)
            filled[i].interface = kVideoDecoderStandIn;
        if (filled[i].interface == NVideoEncoder::kClassName)
            filled[i].interface = kVideoEncoderStandIn;
        if (filled[i].interface == NAudioDecoder::kClassName)
            filled[i].interface = kAudioDecoderStandIn;
        if (filled[i].interface == NAudioEncoder::kClassName)
            filled[i].interface = kAudioEncoderStandIn;
    }
    NMediaRegistry::registerRows(factory, filled.data(), filled.size());

    struct Expected {
        NClassId interface;
        std::vector<int> rows; // by alternative
    };
    const Expected expected[] = {
        { kVideoDecoderStandIn, { 5, 9 } },
        { kAudioDecoderStandIn, { 3, 7 } },
        { kAudioEncoderStandIn, { 4, 6 } },
        { NAudioDevices::kClassName, { 0 } },
        { NAudioIn::kClassName, { 1 } },
        { NAudioOut::kClassName, { 2 } },
        { kVideoEncoderStandIn, { 8 } },
    };
    for (const auto& e : expected) {
        // The fakes come after what was registered already.
        const uint64_t first = before[e.interface];
        EXPECT_EQ(factory->implementationCount(kNClassFactoryById, e.interface), first + e.rows.size()) << e.interface;
        for (size_t alternative = 0; alternative < e.rows.size(); ++alternative) {
            NSmartPtr<NObject> object = factory->createInstance(kNClassFactoryById, e.interface, first + alternative);
            auto* fake = queryInterfaceAs<FakeImplementation>(object.get());
            ASSERT_NE(fake, nullptr) << e.interface;
            EXPECT_EQ(fake->row, e.rows[alternative]) << e.interface << " " << alternative;
        }
    }
}

} // namespace
