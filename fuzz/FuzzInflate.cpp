// Compressed bodies and streams in raw deflate, zlib and gzip format. The first byte chooses the format
// and how the source hands out its bytes. Inflating a whole buffer stays under its output limit; the
// stream, read to its end, gives the same bytes; and what inflated deflates and inflates back unchanged.
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NGZipStream.h"
#include "CvShared/io/NZLibHelper.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr uint64_t kOutputLimit = 1024 * 1024;

std::string readStream(int32_t format, const std::string& compressed, uint64_t chunk, bool gaps, int32_t& endResult)
{
    auto source = nMake<test::ChunkedInputStream>(compressed, chunk, gaps);
    auto stream = nMake<NGUnZipStream>(format);
    ZV_FUZZ_CHECK(stream->setInputStream(source) == 0);
    return zvFuzzReadToEnd(stream, source, kOutputLimit, endResult);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    int32_t format = choice % 3;
    uint64_t chunk = 1 + (choice >> 2 & 0x1F) * 97;
    bool gaps = (choice & 0x80) != 0;
    std::string compressed(reinterpret_cast<const char*>(input.bytes), input.length);

    auto whole
        = NZLibHelper::inflateData(NData::dataWithBytes(compressed.data(), compressed.size()), format, kOutputLimit);
    if (whole)
        ZV_FUZZ_CHECK(whole->length() <= kOutputLimit);
    int32_t endResult = 0;
    std::string streamed = readStream(format, compressed, chunk, gaps, endResult);
    if (whole && endResult == kNResultEOF)
        ZV_FUZZ_CHECK(streamed == std::string(reinterpret_cast<const char*>(whole->bytes()), whole->length()));
    if (!whole || whole->length() == 0)
        return 0;

    auto sink = nMake<test::CollectingOutputStream>();
    auto deflater = nMake<NGZipStream>(format);
    ZV_FUZZ_CHECK(deflater->setOutputStream(sink) == 0);
    ZV_FUZZ_CHECK(deflater->setLevel(choice % 10) == 0);
    ZV_FUZZ_CHECK(deflater->write(whole->bytes(), whole->length()) == 0);
    ZV_FUZZ_CHECK(deflater->finish() == 0);
    auto again = NZLibHelper::inflateData(
        NData::dataWithBytes(sink->m_bytes.data(), sink->m_bytes.size()), format, kOutputLimit);
    ZV_FUZZ_CHECK(zvFuzzSameBytes(again, whole));
    return 0;
}
