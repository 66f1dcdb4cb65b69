// The sound channels on a fake clock and fake media: the output channel's format answer, quality mode, training,
// timed wave confirmations, close and volume; the microphone channel's version, formats, open (directly and through
// encoders), captured samples and format changes.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "media/NMediaRegistry.h"
#include "media/linux/NPulseAudioOut.h"
#include "rdp/channels/RDPAudinPlugin.h"
#include "rdp/channels/RDPSoundChannel.h"
#include "tests/rdp/RdpDynamicChannelTestSupport.h"
#include "tests/rdp/RdpSoundFakes.h"

namespace {

void add16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void add32(Bytes& b, uint32_t v)
{
    add16(b, v & 0xFFFF);
    add16(b, v >> 16);
}

Bytes waveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, Bytes extra = {})
{
    Bytes b;
    add16(b, tag);
    add16(b, channels);
    add32(b, rate);
    add32(b, rate * channels * bits / 8);
    add16(b, uint16_t(channels * bits / 8));
    add16(b, bits);
    add16(b, uint16_t(extra.size()));
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

Bytes soundPdu(uint8_t type, const Bytes& body, int bodySize = -1)
{
    Bytes b { type, 0 };
    add16(b, bodySize < 0 ? uint32_t(body.size()) : uint32_t(bodySize));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes serverFormats(const std::vector<Bytes>& formats, uint16_t version)
{
    Bytes body;
    add32(body, 0);
    add32(body, 0);
    add32(body, 0);
    add16(body, 0);
    add16(body, uint16_t(formats.size()));
    body.push_back(0);
    add16(body, version);
    body.push_back(0);
    for (const Bytes& f : formats)
        body.insert(body.end(), f.begin(), f.end());
    return soundPdu(0x07, body);
}

NSmartPtr<NMediaType> pcm(int rate, int channels, int bits)
{
    return NMediaType::createPCMType(channels, rate, bits);
}

class RecordingHost : public RDPSoundHost {
public:
    int32_t sendSoundPdu(NSmartPtr<wStream> stream) override
    {
        sent.emplace_back(stream->buffer(), stream->buffer() + stream->position());
        return 0;
    }
    void setSoundInterval(int32_t milliseconds) override { interval = milliseconds; }
    std::vector<Bytes> sent;
    int32_t interval = 0;
};

struct SoundRig {
    RecordingHost host;
    uint64_t now = 1000;
    NSmartPtr<FakeSoundOutput> output;
    NSmartPtr<RDPSoundChannel> channel;

    explicit SoundRig(bool withOutput = true, bool withDecoder = false, uint16_t quality = 2)
    {
        channel = nMake<RDPSoundChannel>(&host, quality);
        channel->setClock([this] { return now; });
        if (withOutput) {
            output = nMake<FakeSoundOutput>(std::vector<NSmartPtr<NMediaType>> { pcm(44100, 2, 16), pcm(22050, 1, 16) });
            channel->setOutput(output);
        } else {
            // Stand for a machine without a registered output.
            channel->setOutput(nullptr);
        }
        channel->setDecoderMaker([withDecoder] {
            std::vector<NSmartPtr<NAudioDecoder>> list;
            if (withDecoder)
                list.push_back(nMake<FakeAudioDecoder>(kNMediaTypeMP4A, pcm(48000, 2, 16)));
            return list;
        });
        if (withOutput)
            channel->start();
    }
    void recv(const Bytes& bytes)
    {
        NSmartPtr<wStream> s = streamOf(bytes);
        channel->process(s.get());
    }
    void tick(uint64_t ms)
    {
        now += ms;
        channel->onInterval();
    }
};

Bytes waveInfo(uint16_t timeStamp, uint16_t formatNo, uint8_t blockNo, const Bytes& first4, uint16_t dataLength)
{
    Bytes body;
    add16(body, timeStamp);
    add16(body, formatNo);
    body.push_back(blockNo);
    body.insert(body.end(), { 0, 0, 0 });
    body.insert(body.end(), first4.begin(), first4.end());
    return soundPdu(0x02, body, 8 + dataLength);
}

// Without an output of its own the channel plays through the registry's, which it asks for a 0.3 s buffer.
TEST(RdpSoundChannel, TheRegistrysOutputIsAskedForThreeTenthsOfASecond)
{
    size_t rows = 0;
    ASSERT_NE(NMediaRegistry::rows(&rows), nullptr);
    RecordingHost host;
    NSmartPtr<RDPSoundChannel> channel = nMake<RDPSoundChannel>(&host, 2);
    channel->start();
    auto* output = dynamic_cast<NPulseAudioOut*>(channel->output());
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->bufferDuration(), 0.3);
}

TEST(RdpSoundChannel, FormatsAnsweredWithWhatPlays)
{
    const Bytes pcm44 = waveFormat(1, 2, 44100, 16), pcm22 = waveFormat(1, 1, 22050, 16),
                pcm48 = waveFormat(1, 2, 48000, 16), aac = waveFormat(0xA106, 2, 48000, 16, { 0x11, 0x90 }),
                mp3 = waveFormat(0x55, 2, 44100, 0), adpcm = waveFormat(2, 2, 22050, 4, { 1, 2 });
    struct Case {
        const char* name;
        bool output, decoder;
        std::vector<Bytes> offered, answered;
    } cases[] = {
        { "PCM that plays, in the server's order", true, false, { pcm22, pcm48, pcm44 }, { pcm22, pcm44 } },
        { "nothing that plays", true, false, { pcm48, mp3, adpcm }, {} },
        { "AAC through a decoder", true, true, { aac, mp3, pcm44 }, { aac, pcm44 } },
        { "AAC without a decoder", true, false, { aac }, {} },
        { "no output device", false, true, { pcm44, aac }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundRig rig(c.output, c.decoder);
        rig.recv(serverFormats(c.offered, 5));
        ASSERT_EQ(rig.host.sent.size(), 1u);
        Bytes body;
        add32(body, 1); // TSSNDCAPS_ALPHA
        add32(body, 0);
        add32(body, 0);
        add16(body, 0);
        add16(body, uint16_t(c.answered.size()));
        body.push_back(0);
        add16(body, 6);
        body.push_back(0);
        for (const Bytes& f : c.answered)
            body.insert(body.end(), f.begin(), f.end());
        EXPECT_EQ(hexText(rig.host.sent[0]), hexText(soundPdu(0x07, body)));
        EXPECT_EQ(rig.channel->playableCount(), c.answered.size());
    }
}

TEST(RdpSoundChannel, QualityModeOnlyFromVersionSix)
{
    for (uint16_t version : { 5, 6, 8 }) {
        SoundRig rig(true, false, 1);
        rig.recv(serverFormats({ waveFormat(1, 2, 44100, 16) }, version));
        if (version < 6) {
            EXPECT_EQ(rig.host.sent.size(), 1u);
        } else {
            ASSERT_EQ(rig.host.sent.size(), 2u);
            EXPECT_EQ(hexText(rig.host.sent[1]), "0c00040001000000");
        }
    }
    SoundRig none;
    none.recv(serverFormats({}, 6));
    EXPECT_TRUE(none.host.sent.empty()) << "no formats: no answer";
    // A format running past the PDU ends the list; what came before is answered.
    Bytes cut = serverFormats({ waveFormat(1, 2, 44100, 16), waveFormat(1, 1, 22050, 16) }, 5);
    cut.resize(cut.size() - 3);
    SoundRig truncated;
    truncated.recv(cut);
    EXPECT_EQ(truncated.channel->playableCount(), 1u);
}

TEST(RdpSoundChannel, TrainingEchoed)
{
    SoundRig rig;
    rig.recv(soundPdu(0x06, { 0x34, 0x12, 0x00, 0x04 }));
    ASSERT_EQ(rig.host.sent.size(), 1u);
    EXPECT_EQ(hexText(rig.host.sent[0]), "0600040034120004");
}

TEST(RdpSoundChannel, WaveConfirmedAfterWaitPlusBuffered)
{
    SoundRig rig;
    rig.recv(serverFormats({ waveFormat(1, 1, 22050, 16), waveFormat(1, 2, 44100, 16) }, 6));
    rig.host.sent.clear();
    rig.output->buffered = 0.200;
    const Bytes block = { 0, 0, 0, 0, 5, 6, 7, 8, 9, 10 };
    rig.recv(waveInfo(0x1000, 1, 7, { 1, 2, 3, 4 }, uint16_t(block.size())));
    EXPECT_TRUE(rig.channel->expectingWave());
    EXPECT_EQ(rig.output->states, std::vector<int32_t>({ 1 }));
    ASSERT_TRUE(rig.output->inputType);
    EXPECT_EQ(rig.output->inputType->intForKey(kNMediaTypeSampleRate), 44100);
    rig.now += 30;
    // The data PDU opens with what looks like a training header: it is still the wave's data.
    Bytes data = block;
    data[0] = 0x06;
    rig.recv(data);
    ASSERT_EQ(rig.output->pushed.size(), 1u);
    EXPECT_EQ(hexText(rig.output->pushed[0]), "0102030405060708090a");
    EXPECT_DOUBLE_EQ(rig.output->times[0], 0x1000 / 1000.0);
    EXPECT_EQ(rig.host.interval, 10);
    EXPECT_TRUE(rig.host.sent.empty());
    rig.tick(199); // 229 ms after the wave info
    EXPECT_TRUE(rig.host.sent.empty());
    rig.tick(1);
    ASSERT_EQ(rig.host.sent.size(), 1u);
    // wTimeStamp 0x1000 + 230, block 7.
    EXPECT_EQ(hexText(rig.host.sent[0]), "05000400e6100700");
    EXPECT_EQ(rig.channel->pendingConfirmations(), 0u);
    // The same format again does not restart the output.
    rig.recv(waveInfo(0xFFF0, 1, 8, { 1, 2, 3, 4 }, 4));
    rig.recv({ 0, 0, 0, 0 });
    EXPECT_EQ(rig.output->states, std::vector<int32_t>({ 1 }));
    rig.tick(200);
    ASSERT_EQ(rig.host.sent.size(), 2u);
    EXPECT_EQ(hexText(rig.host.sent[1]), "05000400b8000800") << "the time stamp wraps at 16 bits";
}

TEST(RdpSoundChannel, WaveErrorsAndShortWaveInfo)
{
    SoundRig rig;
    rig.recv(serverFormats({ waveFormat(1, 2, 44100, 16) }, 6));
    rig.host.sent.clear();
    // Data of the wrong length is dropped and never confirmed.
    rig.recv(waveInfo(1, 0, 1, { 1, 2, 3, 4 }, 8));
    rig.recv({ 0, 0, 0, 0, 5, 6 });
    EXPECT_FALSE(rig.channel->expectingWave());
    EXPECT_EQ(rig.channel->pendingConfirmations(), 0u);
    EXPECT_TRUE(rig.output->pushed.empty());
    // A format number past the list, and wave infos whose body is below 12 bytes, expect no data: the next PDU is
    // read by its header.
    for (const Bytes& bad : { waveInfo(1, 1, 1, { 1, 2, 3, 4 }, 8), soundPdu(0x02, { 1, 0, 0, 0, 2, 0, 0, 0 }),
             soundPdu(0x02, { 1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9 }, 8), soundPdu(0x02, {}, 0) }) {
        rig.recv(bad);
        EXPECT_FALSE(rig.channel->expectingWave()) << hexText(bad);
        rig.recv(soundPdu(0x06, { 0x34, 0x12, 0x00, 0x04 }));
        ASSERT_FALSE(rig.host.sent.empty());
        EXPECT_EQ(hexText(rig.host.sent.back()), "0600040034120004");
    }
    // A wave with no output is still confirmed.
    SoundRig silent(false);
    silent.recv(serverFormats({ waveFormat(1, 2, 44100, 16) }, 6));
    EXPECT_EQ(silent.channel->playableCount(), 0u);
}

TEST(RdpSoundChannel, CloseStopsTwoSecondsLaterUnlessAWaveComes)
{
    SoundRig rig;
    rig.recv(serverFormats({ waveFormat(1, 2, 44100, 16) }, 6));
    rig.recv(waveInfo(1, 0, 1, { 1, 2, 3, 4 }, 4));
    rig.recv({ 0, 0, 0, 0 });
    rig.tick(0);
    rig.recv(soundPdu(0x01, {}));
    EXPECT_EQ(rig.output->states, std::vector<int32_t>({ 1, 0, 1 }));
    rig.tick(1999);
    EXPECT_TRUE(rig.channel->playing());
    rig.tick(1);
    EXPECT_FALSE(rig.channel->playing());
    EXPECT_EQ(rig.output->states.back(), 0);
    EXPECT_EQ(rig.host.interval, 0) << "nothing pending, not playing";

    SoundRig again;
    again.recv(serverFormats({ waveFormat(1, 2, 44100, 16) }, 6));
    again.recv(waveInfo(1, 0, 1, { 1, 2, 3, 4 }, 4));
    again.recv({ 0, 0, 0, 0 });
    again.recv(soundPdu(0x01, {}));
    again.tick(1500);
    again.recv(waveInfo(2, 0, 2, { 1, 2, 3, 4 }, 4));
    again.recv({ 0, 0, 0, 0 });
    again.tick(1000);
    EXPECT_TRUE(again.channel->playing());
    EXPECT_EQ(again.output->states.back(), 1);
    EXPECT_EQ(again.host.interval, 10);
}

TEST(RdpSoundChannel, VolumeIsTheLouderChannel)
{
    struct Case {
        uint32_t dwVolume;
        float expected;
    } cases[] = { { 0xFFFFFFFF, 1.0f }, { 0x00000000, 0.0f }, { 0x8000FFFF, 1.0f }, { 0x40000000, 0x4000 / 65535.0f },
        { 0x00008000, 0x8000 / 65535.0f } };
    for (const Case& c : cases) {
        SoundRig rig;
        Bytes body;
        add32(body, c.dwVolume);
        rig.recv(soundPdu(0x03, body));
        EXPECT_FLOAT_EQ(rig.output->volume(), c.expected) << std::hex << c.dwVolume;
    }
}

TEST(RdpSoundChannel, AacGoesThroughTheDecoder)
{
    SoundRig rig(true, true);
    rig.recv(serverFormats({ waveFormat(0xA106, 2, 48000, 16, { 0x11, 0x90 }) }, 6));
    rig.recv(waveInfo(5, 0, 1, { 0xAA, 0xBB, 0xCC, 0xDD }, 6));
    rig.recv({ 0, 0, 0, 0, 1, 2 });
    ASSERT_EQ(rig.output->pushed.size(), 1u);
    EXPECT_EQ(hexText(rig.output->pushed[0]), "444543aabbccdd0102");
    ASSERT_TRUE(rig.output->inputType);
    EXPECT_EQ(rig.output->inputType->intForKey(kNMediaTypeSampleRate), 48000);
}

// ---- the microphone channel

class RecordingChannel final : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(RecordingChannel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)
    uint32_t Write(uint32_t size, const uint8_t* data, void*) override
    {
        std::lock_guard lock(mutex);
        writes.emplace_back(data, data + size);
        return failWrites ? 1 : 0;
    }
    uint32_t Close() override { return 0; }
    uint32_t GetChannelId() override { return 3; }
    std::vector<std::string> hexWrites()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& w : writes)
            out.push_back(hexText(w));
        writes.clear();
        return out;
    }
    std::mutex mutex;
    std::vector<Bytes> writes;
    bool failWrites = false;
};

struct MicRig {
    NSmartPtr<RDPAudinPlugin> plugin = nMake<RDPAudinPlugin>();
    NSmartPtr<FakeListenerManager> manager = nMake<FakeListenerManager>();
    NSmartPtr<RecordingChannel> channel = nMake<RecordingChannel>();
    NSmartPtr<ZVWTSVirtualChannelCallback> callback;
    std::vector<NSmartPtr<FakeAudioIn>> devices;
    std::vector<std::string> encoderTags; // made fresh for every attempt, in this order
    std::vector<NSmartPtr<NMediaType>> deviceTypes { pcm(44100, 2, 16) };
    std::function<bool(NMediaType*)> refuses;

    MicRig()
    {
        plugin->setDeviceMaker([this] {
            devices.push_back(nMake<FakeAudioIn>(deviceTypes));
            devices.back()->refuses = refuses;
            return NSmartPtr<NAudioIn>(devices.back().get());
        });
        plugin->setEncoderMaker([this] {
            std::vector<NSmartPtr<NAudioEncoder>> list;
            for (const std::string& tag : encoderTags)
                list.push_back(nMake<FakeAudioEncoder>(tag, kNMediaTypeMP4A, 44100));
            return list;
        });
        EXPECT_EQ(plugin->Initialize(manager.get()), 0u);
        EXPECT_EQ(manager->name, "AUDIO_INPUT");
        int32_t accept = 1;
        EXPECT_EQ(manager->listener->OnNewChannelConnection(channel.get(), nullptr, &accept, callback), 0u);
        EXPECT_EQ(accept, 1);
    }
    ~MicRig()
    {
        callback->OnClose();
        plugin->Terminated();
    }
    uint32_t recv(const Bytes& bytes) { return callback->OnDataReceived(uint32_t(bytes.size()), bytes.data()); }
    uint32_t formats(const std::vector<Bytes>& list, uint32_t count)
    {
        Bytes m { 0x02 };
        add32(m, count);
        add32(m, 0);
        for (const Bytes& f : list)
            m.insert(m.end(), f.begin(), f.end());
        return recv(m);
    }
    uint32_t indexed(uint8_t id, uint32_t index, bool withFrames)
    {
        Bytes m { id };
        if (withFrames)
            add32(m, 1024);
        add32(m, index);
        return recv(m);
    }
};

TEST(RdpAudinChannel, VersionAndUnknownMessages)
{
    MicRig rig;
    EXPECT_EQ(rig.recv({ 0x01, 0x01, 0x00, 0x00, 0x00 }), 0u);
    EXPECT_EQ(rig.recv({ 0x01, 0x02, 0x00, 0x00, 0x00 }), 0u);
    EXPECT_EQ(rig.channel->hexWrites(), std::vector<std::string>({ "0101000000", "0102000000" }));
    EXPECT_EQ(rig.recv({ 0x09 }), 1u);
    EXPECT_EQ(rig.recv({ 0x01, 0x01 }), 1u);
    EXPECT_TRUE(rig.channel->hexWrites().empty());
}

TEST(RdpAudinChannel, FormatsAnsweredWithWhatTheDeviceDelivers)
{
    const Bytes pcm44 = waveFormat(1, 2, 44100, 16), pcm22 = waveFormat(1, 2, 22050, 16),
                aac = waveFormat(0xA106, 2, 44100, 16, { 0x12, 0x10 });
    {
        MicRig rig;
        EXPECT_EQ(rig.formats({ pcm22, aac, pcm44 }, 3), 0u);
        const std::string reply = "02" "01000000" "1b000000" + hexText(pcm44);
        EXPECT_EQ(rig.channel->hexWrites(), std::vector<std::string>({ "05", reply }));
        EXPECT_EQ(static_cast<RDPAudinChannelCallback*>(rig.callback.get())->acceptedCount(), 1u);
    }
    {
        MicRig rig;
        EXPECT_EQ(rig.formats({ pcm22 }, 1), 0u);
        EXPECT_EQ(rig.channel->hexWrites(), std::vector<std::string>({ "05", "020000000009000000" }));
    }
    for (uint32_t bad : { 0u, 1001u }) {
        MicRig rig;
        EXPECT_EQ(rig.formats({ pcm44 }, bad), 1u) << bad;
        EXPECT_TRUE(rig.channel->hexWrites().empty());
    }
    {
        MicRig rig;
        EXPECT_EQ(rig.formats({ pcm44 }, 2), 1u) << "a format past the message";
        EXPECT_TRUE(rig.channel->hexWrites().empty());
    }
}

TEST(RdpAudinChannel, OpenDirectlyAndSendEverySample)
{
    MicRig rig;
    rig.formats({ waveFormat(1, 2, 44100, 16) }, 1);
    rig.channel->hexWrites();
    EXPECT_EQ(rig.indexed(0x03, 1, true), 1u) << "index equal to the accepted count";
    EXPECT_TRUE(rig.channel->hexWrites().empty());
    EXPECT_EQ(rig.indexed(0x03, 0, true), 0u);
    EXPECT_EQ(rig.channel->hexWrites(), std::vector<std::string>({ "0700000000", "0400000000" }));
    ASSERT_EQ(rig.devices.size(), 1u);
    EXPECT_EQ(rig.devices[0]->state, 1);
    EXPECT_FALSE(rig.plugin->encoder());
    rig.devices[0]->deliver(2);
    const std::vector<std::string> writes = rig.channel->hexWrites();
    ASSERT_EQ(writes.size(), 4u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(writes[size_t(2 * k)], "05");
        Bytes expected { 0x06 };
        for (int j = 0; j < 4096; ++j)
            expected.push_back(uint8_t((k + j) & 0xFF));
        EXPECT_EQ(writes[size_t(2 * k + 1)], hexText(expected));
    }
    // A failed DATA_INCOMING drops that sample only.
    rig.channel->failWrites = true;
    rig.devices[0]->deliver(1);
    EXPECT_EQ(rig.channel->hexWrites().size(), 1u);
}

TEST(RdpAudinChannel, OpenThroughTheFirstEncoderThatWorks)
{
    // The device delivers 44.1 kHz PCM only; the server wants 48 kHz PCM, then AAC.
    struct Case {
        const char* name;
        std::vector<std::string> encoders;
        Bytes format;
        std::string reply, encoder;
    } cases[] = {
        { "no encoder", {}, waveFormat(1, 2, 48000, 16), "0405400080", "" },
        { "first of two", { "E1", "E2" }, waveFormat(0xA106, 2, 44100, 16), "0400000000", "E1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicRig rig;
        auto typeOf = [](const Bytes& f) {
            RDPAudioFormat format;
            RDPAudioFormat::read(f.data(), f.size(), format);
            return format.mediaType();
        };
        // The device lists the wanted format (so that it is answered) but refuses all but 44.1 kHz PCM when set.
        rig.deviceTypes = { pcm(44100, 2, 16), typeOf(c.format) };
        rig.refuses = [](NMediaType* t) {
            return t->subtype() != kNMediaTypePCM || t->intForKey(kNMediaTypeSampleRate) != 44100;
        };
        rig.encoderTags = c.encoders;
        rig.formats({ c.format }, 1);
        ASSERT_EQ(static_cast<RDPAudinChannelCallback*>(rig.callback.get())->acceptedCount(), 1u);
        rig.channel->hexWrites();
        EXPECT_EQ(rig.indexed(0x03, 0, true), 0u);
        EXPECT_EQ(rig.channel->hexWrites(), std::vector<std::string>({ "0700000000", c.reply }));
        NSmartPtr<NAudioEncoder> encoder = rig.plugin->encoder();
        EXPECT_EQ(encoder ? encoder->name()->stdString() : "", c.encoder);
        EXPECT_EQ(rig.devices[0]->state, c.encoder.empty() ? 0 : 1);
        if (!c.encoder.empty()) {
            ASSERT_TRUE(rig.devices[0]->current);
            EXPECT_EQ(rig.devices[0]->current->intForKey(kNMediaTypeSampleRate), 44100);
            rig.devices[0]->deliver(1);
            const auto writes = rig.channel->hexWrites();
            ASSERT_EQ(writes.size(), 2u);
            EXPECT_EQ(writes[1].substr(0, 10), "06" + hexText({ 'E', '1' }) + "0001");
        }
    }
}

TEST(RdpAudinChannel, FormatChangeMovesCaptureToTheNewDevice)
{
    MicRig rig;
    rig.deviceTypes = { pcm(44100, 2, 16), pcm(22050, 2, 16) };
    rig.formats({ waveFormat(1, 2, 44100, 16), waveFormat(1, 2, 22050, 16) }, 2);
    rig.indexed(0x03, 0, true);
    rig.channel->hexWrites();
    EXPECT_EQ(rig.indexed(0x07, 2, false), 1u);
    EXPECT_TRUE(rig.channel->hexWrites().empty());
    EXPECT_EQ(rig.indexed(0x07, 1, false), 0u);
    EXPECT_EQ(rig.channel->hexWrites(), std::vector<std::string>({ "0701000000" }));
    ASSERT_EQ(rig.devices.size(), 2u);
    EXPECT_EQ(rig.devices[0]->state, 0);
    EXPECT_EQ(rig.devices[1]->state, 1);
    EXPECT_EQ(rig.devices[1]->current->intForKey(kNMediaTypeSampleRate), 22050);
    rig.devices[0]->deliver(1);
    EXPECT_TRUE(rig.channel->hexWrites().empty()) << "the old device no longer reaches the channel";
    rig.devices[1]->deliver(1);
    EXPECT_EQ(rig.channel->hexWrites().size(), 2u);
}

TEST(RdpAudinChannel, FormatChangeSetsTheEncoderUpAgain)
{
    MicRig rig;
    const Bytes aac44 = waveFormat(0xA106, 2, 44100, 16), aac22 = waveFormat(0xA106, 1, 22050, 16);
    RDPAudioFormat a, b;
    RDPAudioFormat::read(aac44.data(), aac44.size(), a);
    RDPAudioFormat::read(aac22.data(), aac22.size(), b);
    rig.deviceTypes = { pcm(44100, 2, 16), a.mediaType(), b.mediaType() };
    rig.encoderTags = { "E1" };
    rig.refuses = [](NMediaType* t) { return t->subtype() == kNMediaTypeMP4A; };
    rig.formats({ aac44, aac22 }, 2);
    rig.indexed(0x03, 0, true);
    ASSERT_TRUE(rig.plugin->encoder());
    NSmartPtr<NAudioEncoder> first = rig.plugin->encoder();
    rig.channel->hexWrites();
    EXPECT_EQ(rig.indexed(0x07, 1, false), 0u);
    EXPECT_EQ(rig.plugin->encoder().get(), first.get()) << "the open's encoder is set up again";
    EXPECT_EQ(rig.plugin->encoder()->outputType()->intForKey(kNMediaTypeSampleRate), 22050);
    rig.devices[1]->deliver(1);
    const auto writes = rig.channel->hexWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].substr(0, 6), "06" + hexText({ 'E', '1' }));
}

} // namespace
