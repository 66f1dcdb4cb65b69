// What a server says to the control clients: the first byte picks the client, the framing of the
// server's hello and the read size; the rest is the server's byte stream. The asynchronous client runs
// its whole handshake through the transport source (answering the authentication with a password); the
// synchronous client says hello, asks for encryption and for a relay in place.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "zvp/ZVPClient.h"
#include "zvp/ZVPClientAsync.h"

namespace {

class NullOutput final : public NOutputStream {
    N_CLASS_NAME(NullOutput)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void*, uint64_t) override { return isCancelled() ? kNResultCancelled : 0; }
};

class KeyedInfo final : public NObject, public MZVPConnectionInfo {
    N_CLASS_NAME(KeyedInfo)
public:
    N_QUERY_INTERFACE(NObject, MZVPConnectionInfo)
    NSmartPtr<NData> keyData() override { return NData::dataWithBytes("fuzz-stream-key!", 16); }
    int32_t kind() override { return 2; }
    NSmartPtr<NSocketEndpoint> endpoint() override { return nullptr; }
    NSmartPtr<NSocket> createSocket() override { return nullptr; }
};

class Answerer final : public NObject {
    N_CLASS_NAME(Answerer)
public:
    N_QUERY_INTERFACE(NObject)
    ZVPClientAsyncImpl* client = nullptr;
    void onAuthTypes(NArray*)
    {
        auto credentials = nMake<ZVPClientAuthCredentials>();
        credentials->m_authType = 6;
        credentials->setCredentials(NString::stringWithUTF8String("u"), NString::stringWithUTF8String("p"));
        client->setAuthCredentials(credentials.get());
    }
    void onSessions(NArray*) { client->selectSession(NString::stringWithUTF8String("s")); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    auto stream = nMake<test::ChunkedInputStream>(
        std::string(reinterpret_cast<const char*>(input.bytes), input.length), 1 + (choice >> 2));
    auto output = nMake<NullOutput>();
    if ((choice & 1) == 0) {
        auto destination = nMake<ZVPTransportDest>();
        auto source = nMake<ZVPTransportSrc>(destination.get());
        auto client = nMake<ZVPClientAsyncImpl>();
        auto answerer = nMake<Answerer>();
        answerer->client = client.get();
        client->setStreams(stream.get(), output.get(), (choice & 2) != 0 ? nMake<KeyedInfo>().get() : nullptr);
        client->withEvents([&](ZVPClientAsyncImpl::Events& events) {
            events.authTypes.add(answerer.get(), &Answerer::onAuthTypes);
            events.sessions.add(answerer.get(), &Answerer::onSessions);
        });
        client->start(101, nullptr, source.get(), destination.get());
        const uint64_t bound = 2 * input.length + 16;
        for (uint64_t reads = 0; reads < bound; ++reads) {
            const int32_t result = source->readOnce(0);
            if (result < 0 && result != kNResultInsufficientData && result != kNResultOverflow)
                break;
        }
        client->cancel();
        source->cancel();
        destination->cancel();
        return 0;
    }
    auto client = nMake<ZVPClientImpl>();
    client->setStreams(stream.get(), output.get(), nMake<KeyedInfo>().get());
    if (client->hello((choice & 2) != 0) == 0) {
        NSmartPtr<NInputStream> relayInput;
        NSmartPtr<NOutputStream> relayOutput;
        (void)client->startRelay(5900, true, &relayInput, &relayOutput);
    }
    client->cancel();
    return 0;
}
