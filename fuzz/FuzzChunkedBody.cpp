// Chunked response bodies. The first byte chooses how the source hands out the framing and the size
// of the reader's buffer; the rest is what the server sent. Decoding in pieces gives what decoding at
// once gives, never more data than came in, and after the last chunk nothing more is taken.
#include <string>

#include "CvShared/core/NResult.h"
#include "fuzz/FuzzSupport.h"
#include "http/NHTTPChunkedInputStream.h"

namespace {

struct Decoded {
    std::string data;
    int32_t end = 0;
    bool ended = false;
    uint64_t left = 0;
};

Decoded decode(const std::string& framed, uint64_t chunk, bool gaps, uint64_t bufferSize)
{
    auto source = nMake<test::ChunkedInputStream>(framed, chunk, gaps);
    auto stream = nMake<NHTTPChunkedInputStream>();
    stream->setSourceStream(source);
    Decoded decoded;
    std::string buffer(bufferSize, '\0');
    for (uint64_t guard = 0; guard < 4 * framed.size() + 16; ++guard) {
        uint64_t count = 0;
        int32_t result = stream->read(buffer.data(), buffer.size(), &count);
        if (result == kNResultSocketEmpty)
            continue;
        if (result < 0) {
            decoded.end = result;
            break;
        }
        decoded.data.append(buffer.data(), count);
    }
    decoded.ended = stream->isEnded();
    decoded.left = framed.size() - source->m_position;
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
    std::string framed(reinterpret_cast<const char*>(input.bytes), input.length);

    Decoded whole = decode(framed, framed.size() + 1, false, 65536);
    Decoded pieces = decode(framed, chunk, gaps, bufferSize);
    ZV_FUZZ_CHECK(whole.data.size() <= framed.size());
    ZV_FUZZ_CHECK(pieces.data == whole.data);
    ZV_FUZZ_CHECK(pieces.end == whole.end);
    ZV_FUZZ_CHECK(pieces.ended == whole.ended);
    ZV_FUZZ_CHECK(pieces.left == whole.left);
    return 0;
}
