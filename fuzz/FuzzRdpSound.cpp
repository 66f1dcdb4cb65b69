// What a server sends on the sound channels: records of a selector (u8: even for rdpsnd, odd for AUDIO_INPUT), a
// length (u16) and that many bytes, handed whole to the audio output channel (fake output, fake clock stepped by
// each record) and to the microphone channel (fake capture device that delivers a sample after each message).
// Every PDU the client writes must state its own length, and the confirmations may never outnumber the waves.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPAudinPlugin.h"
#include "rdp/channels/RDPSoundChannel.h"
#include "tests/rdp/RdpSoundFakes.h"

namespace {

class Host : public RDPSoundHost {
public:
    int32_t sendSoundPdu(NSmartPtr<wStream> stream) override
    {
        ZV_FUZZ_CHECK(stream->position() >= 4);
        const uint8_t* b = stream->buffer();
        ZV_FUZZ_CHECK(size_t(b[2] | b[3] << 8) + 4 == stream->position());
        if (b[0] == 0x05)
            ++confirmations;
        return 0;
    }
    void setSoundInterval(int32_t) override { }
    size_t confirmations = 0;
};

class Channel final : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(Channel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)
    uint32_t Write(uint32_t size, const uint8_t* data, void*) override
    {
        ZV_FUZZ_CHECK(size >= 1 && data != nullptr);
        return 0;
    }
    uint32_t Close() override { return 0; }
    uint32_t GetChannelId() override { return 3; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Host host;
    uint64_t now = 0;
    auto output = nMake<FakeSoundOutput>(std::vector<NSmartPtr<NMediaType>> {
        NMediaType::createPCMType(2, 44100, 16), NMediaType::createPCMType(1, 22050, 8) });
    output->buffered = 0.05;
    auto sound = nMake<RDPSoundChannel>(&host, 2);
    sound->setClock([&now] { return now; });
    sound->setOutput(output);
    sound->setDecoderMaker([] {
        return std::vector<NSmartPtr<NAudioDecoder>> { nMake<FakeAudioDecoder>(
            kNMediaTypeMP4A, NMediaType::createPCMType(2, 44100, 16)) };
    });
    sound->start();

    std::vector<NSmartPtr<FakeAudioIn>> devices;
    auto plugin = nMake<RDPAudinPlugin>();
    plugin->setDeviceMaker([&devices] {
        devices.push_back(nMake<FakeAudioIn>(std::vector<NSmartPtr<NMediaType>> {
            NMediaType::createPCMType(2, 44100, 16), NMediaType::createPCMType(1, 22050, 16) }));
        devices.back()->refuses = [](NMediaType* t) { return t->intForKey(kNMediaTypeChannels) == 1; };
        return NSmartPtr<NAudioIn>(devices.back().get());
    });
    plugin->setEncoderMaker([] {
        return std::vector<NSmartPtr<NAudioEncoder>> { nMake<FakeAudioEncoder>("E", kNMediaTypePCM, 44100) };
    });
    auto manager = nMake<FakeListenerManager>();
    plugin->Initialize(manager.get());
    auto channel = nMake<Channel>();
    NSmartPtr<ZVWTSVirtualChannelCallback> callback;
    int32_t accept = 1;
    manager->listener->OnNewChannelConnection(channel.get(), nullptr, &accept, callback);

    size_t waves = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t selector = data[at];
        const size_t length = std::min(size_t(data[at + 1] | data[at + 2] << 8), size - at - 3);
        const uint8_t* body = data + at + 3;
        at += 3 + length;
        if ((selector & 1) == 0) {
            const bool wasExpecting = sound->expectingWave();
            auto s = nMake<wStream>(length);
            s->writeBytes(body, length);
            s->sealLength();
            s->setPosition(0);
            const size_t pending = sound->pendingConfirmations();
            sound->process(s.get());
            if (wasExpecting && sound->pendingConfirmations() > pending)
                ++waves;
            now += selector >> 1;
            sound->onInterval();
        } else if (length > 0) {
            callback->OnDataReceived(uint32_t(length), body);
            if (!devices.empty())
                devices.back()->deliver(1);
        }
        ZV_FUZZ_CHECK(host.confirmations + sound->pendingConfirmations() == waves);
    }
    callback->OnClose();
    plugin->Terminated();
    return 0;
}
