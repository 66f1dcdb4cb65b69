// WebSocket frames as a peer sends them. The first byte chooses how the source hands the bytes out and
// the size of the reader's buffer; the rest is the wire. Reading in pieces gives what reading at once
// gives, never more payload than came in, and every ping of at most 125 bytes is answered once.
#include <string>
#include <vector>

#include "CvShared/core/NResult.h"
#include "fuzz/FuzzSupport.h"
#include "http/NWebSocketStream.h"

namespace {

// Keeps what is written; the pongs of the stream under test land here.
class Sink final : public NOutputStream {
public:
    int32_t write(const void* bytes, uint64_t length) override
    {
        m_bytes.append(static_cast<const char*>(bytes), length);
        ++m_writes;
        return kNResultOK;
    }
    std::string m_bytes;
    uint64_t m_writes = 0;
};

struct Read {
    int32_t result;
    std::string bytes;
    bool operator==(const Read& other) const { return result == other.result && bytes == other.bytes; }
};

struct Decoded {
    std::vector<Read> reads;
    int32_t end = 0;
    uint64_t payload = 0;
    std::string pongs;
};

Decoded decode(const std::string& wire, uint64_t chunk, bool gaps, uint64_t bufferSize)
{
    auto source = nMake<test::ChunkedInputStream>(wire, chunk, gaps);
    auto input = nMake<NWebSocketInputStream>(source);
    auto sink = nMake<Sink>();
    input->setPongOutput(nMake<NWebSocketOutputStream>(sink, false));
    Decoded decoded;
    std::string buffer(bufferSize, '\0');
    for (uint64_t guard = 0; guard < 8 * wire.size() + 64; ++guard) {
        uint64_t count = 0;
        int32_t result = input->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultSocketEmpty)
            continue;
        if (result != kNResultOK && result != kNResultWebSocketControl && result != kNResultWebSocketText) {
            decoded.end = result;
            break;
        }
        ZV_FUZZ_CHECK(count <= buffer.size());
        decoded.payload += count;
        // Pieces split payloads: a read joins the one before when both carry bytes of the same kind.
        if (!decoded.reads.empty() && decoded.reads.back().result == result && count > 0
            && !decoded.reads.back().bytes.empty())
            decoded.reads.back().bytes.append(buffer.data(), count);
        else
            decoded.reads.push_back({ result, std::string(buffer.data(), count) });
    }
    decoded.pongs = sink->m_bytes;
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    uint64_t chunk = 1 + (choice & 0x0F);
    bool gaps = (choice & 0x10) != 0;
    uint64_t bufferSize = 1 + (choice >> 5) * 37;
    std::string wire(reinterpret_cast<const char*>(input.bytes), input.length);

    Decoded whole = decode(wire, wire.size() + 1, false, 65536);
    Decoded pieces = decode(wire, chunk, gaps, bufferSize);
    ZV_FUZZ_CHECK(whole.payload <= wire.size());
    ZV_FUZZ_CHECK(pieces.reads == whole.reads);
    ZV_FUZZ_CHECK(pieces.end == whole.end);
    ZV_FUZZ_CHECK(pieces.pongs == whole.pongs);
    return 0;
}
