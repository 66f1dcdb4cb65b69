// 32 MiB of text from the server to the application's clipboard: the data response cut into 1600-byte channel
// chunks, reassembled by the clipboard plug-in, handed through its worker thread and the connection's clipboard
// bridge, and converted from UTF-16 into a ZVClipboard; beside the bare UTF-16 to UTF-8 conversion of the same
// text, in the same run. Bytes of UTF-16 per second; goal within 2x of the bare conversion.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "rdp/portability/UnicodeConversion.h"
#include "tests/rdp/RdpChannelHarness.h"

namespace {

constexpr size_t kTextBytes = 32u << 20;
constexpr size_t kChunk = 1600;

struct Corpus {
    std::u16string text;
    std::string response; // the whole Format Data Response PDU
    Corpus()
    {
        std::mt19937 random(5);
        static const char16_t* const kWords[] = { u"Zwischenablage", u"\u00fcber", u"Fen\u00eatre", u"\u2713", u"copy",
            u"paste", u"\u65e5\u672c", u"line\r\n", u"\u0141\u00f3d\u017a", u"text" };
        while (text.size() * 2 < kTextBytes) {
            text += kWords[random() % 10];
            text += u' ';
        }
        text.resize(kTextBytes / 2 - 1);
        std::string body(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        body.append(2, '\0');
        response = cliprdrPdu(5, 1, body);
    }
};

const Corpus& corpus()
{
    static const Corpus c;
    return c;
}

void BM_ClipboardFromServer(benchmark::State& state)
{
    const Corpus& c = corpus();
    RdpChannelHarness harness;
    harness.pdu(cliprdrCaps(0x02));
    harness.pdu(cliprdrPdu(1, 0, ""));
    harness.settle();
    size_t stored = 0;
    harness.bridge.dataReceived = [&](RDPClipboard* clipboard, int32_t) {
        NSmartPtr<NData> data = clipboard ? clipboard->dataForType(kZVClipboardTypeUTF8Text) : nullptr;
        stored = data ? data->length() : 0;
    };
    for (auto _ : state) {
        auto request = nMake<RDPClipboard>();
        request->setRequestedFormat(13);
        harness.bridge.processRequest(request.get());
        harness.settle();
        harness.sent.clear();
        const uint32_t total = uint32_t(c.response.size());
        for (size_t at = 0; at < c.response.size(); at += kChunk) {
            const size_t n = std::min(kChunk, c.response.size() - at);
            const uint32_t flags = (at == 0 ? 1u : 0u) | (at + n == c.response.size() ? 2u : 0u);
            harness.manager->channel_data(harness.instance.get(), harness.channelId("cliprdr"),
                reinterpret_cast<const uint8_t*>(c.response.data()) + at, n, flags, total);
        }
        harness.settle(60);
        benchmark::DoNotOptimize(stored);
    }
    if (stored == 0)
        state.SkipWithError("no text stored");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}

void BM_BareUtf16ToUtf8(benchmark::State& state)
{
    const Corpus& c = corpus();
    std::vector<uint8_t> out(c.text.size() * 3);
    for (auto _ : state) {
        const char16_t* source = c.text.data();
        uint8_t* target = out.data();
        convertUTF16toUTF8(&source, source + c.text.size(), &target, out.data() + out.size(), strictConversion);
        benchmark::DoNotOptimize(target);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}

BENCHMARK(BM_ClipboardFromServer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareUtf16ToUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
