// Fixtures of the proxy tests: a proxy's replies handed out in chosen splits, an output stream that
// keeps what the client sends (also asynchronously, on a run loop), and one handshake run in either
// form with everything it left behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "net/NProxyClient.h"
#include "tests/CvShared/CryptoTestStreams.h"

namespace proxytest {

// Keeps every byte written; asynchronous writes finish on the loop's next pass.
class RecordingOutputStream final : public NOutputStream, public MOutputStreamAsyncWrite {
    N_CLASS_NAME(RecordingOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamAsyncWrite)

    int32_t write(const void* bytes, uint64_t length) override
    {
        m_bytes.append(static_cast<const char*>(bytes), length);
        return kNResultOK;
    }
    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) override
    {
        m_bytes.append(static_cast<const char*>(bytes), length);
        NSmartPtr<RecordingOutputStream> self(this);
        NSmartPtr<Completion> held(completion);
        runLoop->performSelector(NSelector::withFunction([self, held] {
            if (held != nullptr && !self->m_asyncCancelled)
                held->perform(self.get(), kNResultOK);
        }),
            false);
        return kNResultOK;
    }
    void cancelAsyncWrites() override { m_asyncCancelled = true; }

    std::string m_bytes;
    bool m_asyncCancelled = false;
};

struct Outcome {
    int32_t result = 1;
    std::string sent;
    // What the client's input stream still serves after the handshake.
    std::string rest;
    int completions = 0;
};

// The bytes the stream serves without waiting for more.
inline std::string drain(NInputStream* stream)
{
    std::string bytes;
    if (stream == nullptr)
        return bytes;
    char buffer[256];
    for (int guard = 0; guard < 10000; ++guard) {
        uint64_t count = 0;
        int32_t result = stream->read(buffer, sizeof buffer, &count);
        if (result != kNResultOK)
            break;
        bytes.append(buffer, count);
    }
    return bytes;
}

class CompletionProbe final : public NObject {
public:
    void done(NProxyClient*, int32_t result)
    {
        m_result = result;
        ++m_count;
    }
    int32_t m_result = 1;
    int m_count = 0;
};

struct Handshake {
    Handshake(std::string type, std::string host = "target.test", int64_t port = 5900,
        std::optional<std::string> user = std::nullopt, std::optional<std::string> password = std::nullopt)
        : type(std::move(type))
        , host(std::move(host))
        , port(port)
        , user(std::move(user))
        , password(std::move(password))
    {
    }
    std::string type;
    std::string host;
    int64_t port;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

inline NSmartPtr<NString> textOrNull(const std::optional<std::string>& text)
{
    return text ? NString::stringWithBytes(text->data(), text->size(), kNStringEncodingUTF8) : nullptr;
}

// Runs one handshake of the client over replies handed out chunk bytes at a time; the asynchronous
// form then runs a few more passes of the loop, where a second completion would show.
inline Outcome run(NProxyClient* client, const Handshake& handshake, const std::string& replies, uint64_t chunk,
    bool async, bool watchAfterwards = true)
{
    auto input = nMake<test::ChunkedInputStream>(replies, chunk == 0 ? replies.size() + 1 : chunk);
    input->setTimeout(5);
    auto output = nMake<RecordingOutputStream>();
    auto type = NString::stringWithUTF8String(handshake.type.c_str());
    auto target = NHostEndpoint::create(textOrNull(handshake.host), handshake.port);
    Outcome outcome;
    if (!async) {
        outcome.result = client->handshake(
            type, input, output, target, textOrNull(handshake.user), textOrNull(handshake.password));
    } else {
        NSmartPtr<NRunLoop> loop = NRunLoop::create();
        auto probe = nMake<CompletionProbe>();
        int32_t started = client->handshakeAsync(loop, type, input, output, target, textOrNull(handshake.user),
            textOrNull(handshake.password), NSelectorMake(probe.get(), &CompletionProbe::done));
        if (started < 0) {
            outcome.result = started;
        } else {
            double deadline = NMonotonicSeconds() + 60;
            while (probe->m_count == 0 && NMonotonicSeconds() < deadline)
                loop->runForInterval(0.001);
            for (int i = 0; watchAfterwards && i < 5; ++i)
                loop->runForInterval(0.002);
            outcome.result = probe->m_result;
        }
        outcome.completions = probe->m_count;
        client->cancelHandshake();
    }
    outcome.sent = output->m_bytes;
    outcome.rest = drain(client->inputStream());
    return outcome;
}

inline std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int value : values)
        text += char(value);
    return text;
}

} // namespace proxytest
