#include "CvShared/io/NZLibHelper.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <zlib.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"

namespace {

constexpr const char* kTag = "NZLibHelper";

uInt clampToZLib(uint64_t length)
{
    return uInt(std::min<uint64_t>(length, UINT_MAX));
}

const char* messageOf(const z_stream& stream)
{
    return stream.msg != nullptr ? stream.msg : "";
}

// Lends the caller's 64-bit positions and counts to a z_stream for one step, and takes them back.
class StepBuffers {
public:
    StepBuffers(
        z_stream& stream, const uint8_t** input, uint64_t* inputLength, uint8_t** output, uint64_t* outputLength)
        : m_stream(stream)
        , m_input(input)
        , m_inputLength(inputLength)
        , m_output(output)
        , m_outputLength(outputLength)
    {
        bool hasInput = input != nullptr && inputLength != nullptr;
        m_stream.next_in = hasInput ? const_cast<Bytef*>(*input) : nullptr;
        m_stream.avail_in = hasInput ? clampToZLib(*inputLength) : 0;
        m_stream.next_out = *output;
        m_stream.avail_out = clampToZLib(*outputLength);
        m_givenIn = m_stream.avail_in;
        m_givenOut = m_stream.avail_out;
    }
    void storeBack()
    {
        if (m_input != nullptr && m_inputLength != nullptr) {
            uint64_t consumed = m_givenIn - m_stream.avail_in;
            *m_input += consumed;
            *m_inputLength -= consumed;
        }
        uint64_t produced = m_givenOut - m_stream.avail_out;
        *m_output += produced;
        *m_outputLength -= produced;
    }

private:
    z_stream& m_stream;
    const uint8_t** m_input;
    uint64_t* m_inputLength;
    uint8_t** m_output;
    uint64_t* m_outputLength;
    uInt m_givenIn = 0;
    uInt m_givenOut = 0;
};

} // namespace

struct NZLibHelper::Streams {
    z_stream inflateStream {};
    bool inflateReady = false;
    // The inflate stream reached its end: only a further gzip member may follow.
    bool inflateEnded = false;
    z_stream deflateStream {};
    bool deflateReady = false;
};

NZLibHelper::NZLibHelper()
    : m_streams(std::make_unique<Streams>())
{
}

NZLibHelper::~NZLibHelper()
{
    if (m_streams->inflateReady)
        inflateEnd(&m_streams->inflateStream);
    if (m_streams->deflateReady)
        deflateEnd(&m_streams->deflateStream);
}

int NZLibHelper::windowBits(int32_t format)
{
    switch (format) {
    case kNZLibFormatRaw:
        return -15;
    case kNZLibFormatGZip:
        return 31;
    default:
        return 15;
    }
}

int32_t NZLibHelper::decompressBuffer(
    const void* source, uint64_t sourceLength, void* destination, uint64_t destinationLength)
{
    z_stream& stream = m_streams->inflateStream;
    if (!m_streams->inflateReady) {
        int status = inflateInit2(&stream, windowBits(kNZLibFormatZLib));
        if (status != Z_OK) {
            NLog(kTag, this, kNLogInfo, "decompressBuffer(): init error %d %s", status, messageOf(stream));
            return kNResultZLibError;
        }
        m_streams->inflateReady = true;
    }
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = clampToZLib(sourceLength);
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = clampToZLib(destinationLength);
    int status = inflate(&stream, Z_SYNC_FLUSH);
    if (status == Z_OK)
        return kNResultOK;
    NLog(kTag, this, kNLogInfo, "decompressBuffer(): inflate error %d %s.", status, messageOf(stream));
    NLog(kTag, this, kNLogInfo, "decompressBuffer(): initial src: %p %d dst: %p %d.", source, sourceLength, destination,
        destinationLength);
    NLog(kTag, this, kNLogInfo, "decompressBuffer(): now in: %p %d, out: %p %d.",
        static_cast<const void*>(stream.next_in), stream.avail_in, static_cast<const void*>(stream.next_out),
        stream.avail_out);
    return kNResultZLibError;
}

int32_t NZLibHelper::decompressBufferPart(const uint8_t** input, uint64_t* inputLength, uint8_t** output,
    uint64_t* outputLength, bool syncFlush, int32_t format)
{
    z_stream& stream = m_streams->inflateStream;
    if (!m_streams->inflateReady) {
        int status = inflateInit2(&stream, windowBits(format));
        if (status != Z_OK) {
            NLog(kTag, this, kNLogInfo, "decompressBufferPart(): init error %d %s", status, messageOf(stream));
            return kNResultZLibError;
        }
        if (m_skipInflateCheck)
            inflateValidate(&stream, 0);
        m_streams->inflateReady = true;
    }
    bool hasInput = input != nullptr && inputLength != nullptr && *inputLength > 0;
    if (m_streams->inflateEnded) {
        if (!hasInput)
            return kNResultEOF;
        if (int32_t result = startNextMember(format); result != kNResultOK)
            return result;
    }
    StepBuffers buffers(stream, input, inputLength, output, outputLength);
    int status = inflate(&stream, syncFlush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    buffers.storeBack();
    switch (status) {
    case Z_OK:
        return kNResultOK;
    case Z_STREAM_END:
        m_streams->inflateEnded = true;
        // gzip -dc reads every member; after a zlib or raw stream nothing may follow.
        if (inputLength != nullptr && *inputLength > 0)
            return startNextMember(format);
        return kNResultEOF;
    case Z_BUF_ERROR:
        return kNResultZLibBufError;
    default:
        NLog(kTag, this, kNLogInfo, "decompressBufferPart(): inflate error %d %s", status, messageOf(stream));
        return kNResultZLibError;
    }
}

int32_t NZLibHelper::startNextMember(int32_t format)
{
    if (format != kNZLibFormatGZip) {
        NLog(kTag, this, kNLogInfo, "decompressBufferPart(): data after the end of the stream");
        return kNResultZLibError;
    }
    if (inflateReset(&m_streams->inflateStream) != Z_OK)
        return kNResultZLibError;
    m_streams->inflateEnded = false;
    return kNResultOK;
}

int32_t NZLibHelper::compressBufferPart(const uint8_t** input, uint64_t* inputLength, uint8_t** output,
    uint64_t* outputLength, int flush, int32_t format, int level)
{
    z_stream& stream = m_streams->deflateStream;
    if (!m_streams->deflateReady) {
        int status = deflateInit2(&stream, level, Z_DEFLATED, windowBits(format), 8, Z_DEFAULT_STRATEGY);
        if (status != Z_OK) {
            NLog(kTag, this, kNLogInfo, "compressBufferPart(): init error %d %s", status, messageOf(stream));
            return kNResultZLibError;
        }
        m_streams->deflateReady = true;
    }
    StepBuffers buffers(stream, input, inputLength, output, outputLength);
    int status = deflate(&stream, flush);
    buffers.storeBack();
    switch (status) {
    case Z_OK:
        return kNResultOK;
    case Z_STREAM_END:
        NLog(kTag, this, kNLogDebug, "compressBufferPart(): deflate stream finish");
        return kNResultEOF;
    case Z_BUF_ERROR:
        return kNResultZLibBufError;
    default:
        NLog(kTag, this, kNLogDebug, "compressBufferPart(): deflate error %d %s", status, messageOf(stream));
        return kNResultZLibError;
    }
}

int32_t NZLibHelper::uncompress(
    const void* source, uint64_t sourceLength, void* destination, uint64_t* destinationLength)
{
    if (sourceLength > UINT_MAX)
        return kNResultFail;
    uLongf size = uLongf(*destinationLength);
    int status
        = ::uncompress(static_cast<Bytef*>(destination), &size, static_cast<const Bytef*>(source), uLong(sourceLength));
    if (status == Z_BUF_ERROR)
        return kNResultZLibBufError;
    if (status != Z_OK)
        return kNResultFail;
    *destinationLength = size;
    return kNResultOK;
}

NSmartPtr<NMutableData> NZLibHelper::inflateData(const NData* data, int32_t format, uint64_t outputLimit)
{
    auto result = NMutableData::data();
    if (data == nullptr)
        return result;
    z_stream stream {};
    if (inflateInit2(&stream, windowBits(format)) != Z_OK)
        return result;
    const uint8_t* in = data->bytes();
    uint64_t inLength = data->length();
    constexpr uint64_t kPiece = 65536;
    for (;;) {
        uint64_t start = result->length();
        result->setLength(start + kPiece);
        uint8_t* out = result->mutableBytes() + start;
        uint64_t outLength = kPiece;
        StepBuffers buffers(stream, &in, &inLength, &out, &outLength);
        int status = inflate(&stream, Z_FINISH);
        buffers.storeBack();
        uint64_t produced = kPiece - outLength;
        result->setLength(start + produced);
        if (result->length() > outputLimit) {
            inflateEnd(&stream);
            return nullptr;
        }
        // The members of a gzip file follow one another; each is inflated in turn.
        if (status == Z_STREAM_END && format == kNZLibFormatGZip && inLength > 0) {
            if (inflateReset(&stream) != Z_OK)
                break;
            continue;
        }
        bool moreCanCome = outLength == 0 || inLength > 0;
        if (status != Z_BUF_ERROR || !moreCanCome || produced == 0)
            break;
    }
    inflateEnd(&stream);
    return result;
}
