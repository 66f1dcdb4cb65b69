#include "media/linux/NOpenH264Decoder.h"

#include <cstring>
#include <wels/codec_api.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "media/NMediaTypeConverter.h"

namespace {

constexpr const char kTag[] = "NOpenH264Decoder";
constexpr int32_t kTraceLevelOption = DECODER_OPTION_TRACE_LEVEL;

bool sameAttributes(const NMediaType* type, uint32_t subtype, const std::pair<uint32_t, int64_t>* values, size_t count)
{
    if (type == nullptr || type->subtype() != subtype)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (!type->hasKey(values[i].first) || type->int64ForKey(values[i].first) != values[i].second)
            return false;
    }
    return true;
}

} // namespace

NOpenH264Decoder::NOpenH264Decoder()
    : m_pool(NMediaSampleBufferPool::create())
{
}

NObject* NOpenH264Decoder::creator()
{
    return new NOpenH264Decoder();
}

NOpenH264Decoder::~NOpenH264Decoder()
{
    destroyDecoder();
    if (m_planesDecoder != nullptr) {
        m_planesDecoder->Uninitialize();
        WelsDestroyDecoder(m_planesDecoder);
    }
}

int32_t NOpenH264Decoder::decodePlanes(const uint8_t* data, uint64_t length, uint32_t slot, NVideoPlanes* out)
{
    if (out == nullptr || slot > 1)
        return kNVideoPlanesUnsupported;
    *out = NVideoPlanes {};
    if (m_planesDecoder == nullptr) {
        if (WelsCreateDecoder(&m_planesDecoder) != 0 || m_planesDecoder == nullptr) {
            m_planesDecoder = nullptr;
            NLog(kTag, this, kNLogDebug, "Failed to create OpenH264 decoder");
            return kNVideoPlanesNoDecoder;
        }
        SDecodingParam parameters;
        std::memset(&parameters, 0, sizeof parameters);
        parameters.uiTargetDqLayer = 255;
        parameters.eEcActiveIdc = ERROR_CON_FRAME_COPY_CROSS_IDR;
        parameters.sVideoProperty.size = 8;
        parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
        const long status = m_planesDecoder->Initialize(&parameters);
        if (status != 0) {
            NLog(kTag, this, kNLogDebug, "Failed to initialize OpenH264 decoder (status=%ld)", status);
            WelsDestroyDecoder(m_planesDecoder);
            m_planesDecoder = nullptr;
            return kNVideoPlanesNoDecoder;
        }
        int32_t traceLevel = 2;
        m_planesDecoder->SetOption(DECODER_OPTION(kTraceLevelOption), &traceLevel);
    }
    if (length > uint64_t(INT32_MAX))
        return kNVideoPlanesError;
    uint8_t* planes[3] = {};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    DECODING_STATE state = m_planesDecoder->DecodeFrame2(data, int(length), planes, &info);
    if (info.iBufferStatus != 1) {
        if (state != dsErrorFree && state != dsNoParamSets) {
            NLog(kTag, this, kNLogDebug, "DecodeFrame2 state: 0x%02X iBufferStatus: %d", unsigned(state),
                info.iBufferStatus);
            return kNVideoPlanesError;
        }
        // A picture held back comes out of a call without input.
        std::memset(&info, 0, sizeof info);
        state = m_planesDecoder->DecodeFrame2(nullptr, 0, planes, &info);
    }
    if (info.iBufferStatus != 1)
        return 0;
    if (state != dsErrorFree) {
        NLog(kTag, this, kNLogDebug, "DecodeFrame2 state: 0x%02X", unsigned(state));
        return kNVideoPlanesErrorWithPicture;
    }
    if (info.UsrData.sSystemBuffer.iFormat != videoFormatI420)
        return kNVideoPlanesNotI420;
    if (!planes[0] || !planes[1] || !planes[2] || info.UsrData.sSystemBuffer.iStride[0] <= 0
        || info.UsrData.sSystemBuffer.iStride[1] <= 0)
        return kNVideoPlanesMissingPlane;
    for (int i = 0; i < 3; ++i)
        out->planes[i] = planes[i];
    out->strides[0] = uint32_t(info.UsrData.sSystemBuffer.iStride[0]);
    out->strides[1] = out->strides[2] = uint32_t(info.UsrData.sSystemBuffer.iStride[1]);
    out->width = uint32_t(info.UsrData.sSystemBuffer.iWidth);
    out->height = uint32_t(info.UsrData.sSystemBuffer.iHeight);
    return 1;
}

void NOpenH264Decoder::destroyDecoder()
{
    if (m_decoder == nullptr)
        return;
    m_decoder->Uninitialize();
    WelsDestroyDecoder(m_decoder);
    m_decoder = nullptr;
}

int32_t NOpenH264Decoder::flush()
{
    // Streams above Baseline may have a picture held for reordering at the end: it is fetched here instead of
    // lost, and pulled after the pending one.
    for (int held = 0; m_decoder != nullptr && held < 16; ++held) {
        uint8_t* planes[3] = {};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        if (m_decoder->FlushFrame(planes, &info) != 0 || info.iBufferStatus != 1)
            break;
        const double time = info.uiOutYuvTimeStamp != 0 ? double(info.uiOutYuvTimeStamp - 1) / 6000 : -1.0;
        if (NSmartPtr<NMediaSample> out = picture(planes, info, time))
            m_flushed.push_back(out);
    }
    return 0;
}

NSmartPtr<NString> NOpenH264Decoder::name()
{
    return NString::stringWithUTF8String("OpenH264");
}

bool NOpenH264Decoder::acceptsAnnexB()
{
    return true;
}

int32_t NOpenH264Decoder::setInputType(NMediaType* type)
{
    NLog(kTag, this, kNLogDebug, "applying type: %N.", type);
    if (type == nullptr)
        return -1;
    m_inputIsAnnexB = type->subtype() == kNMediaTypeH264;
    if (type->kind() != kNMediaKindVideo || (type->subtype() != kNMediaTypeH264 && type->subtype() != kNMediaTypeAVCC)
        || !type->hasKey(kNMediaTypeWidth) || !type->hasKey(kNMediaTypeHeight))
        return -1;
    const int64_t width = type->int64ForKey(kNMediaTypeWidth);
    const int64_t height = type->int64ForKey(kNMediaTypeHeight);
    if (width < 1 || height < 1 || ((width + 15) & ~15LL) * ((height + 15) & ~15LL) >= 9437440) {
        NLog(kTag, this, kNLogDebug, "Decoder fails: frame size too big (%dx%d)", int32_t(width), int32_t(height));
        return -1;
    }
    destroyDecoder();
    if (WelsCreateDecoder(&m_decoder) != 0 || m_decoder == nullptr) {
        m_decoder = nullptr;
        NLog(kTag, this, kNLogDebug, "Create Decoder failed.\n");
        return -1;
    }
    SDecodingParam parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.uiTargetDqLayer = 255;
    parameters.eEcActiveIdc = ERROR_CON_FRAME_COPY;
    parameters.sVideoProperty.size = 8;
    parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (m_decoder->Initialize(&parameters) != 0) {
        NLog(kTag, this, kNLogDebug, "Decoder initialization failed.\n");
        WelsDestroyDecoder(m_decoder);
        m_decoder = nullptr;
        return -1;
    }
    int32_t traceLevel = 1;
    if (m_decoder->SetOption(DECODER_OPTION(kTraceLevelOption), &traceLevel) != 0) {
        NLog(kTag, this, kNLogDebug, "SetOption() failed, opt_id : %d  ..\n", kTraceLevelOption);
        destroyDecoder();
        return -1;
    }
    m_width = uint32_t(width);
    m_height = uint32_t(height);
    if (m_inputIsAnnexB) {
        m_parameterSets = type->dataForKey(kNMediaTypeExtraDataAnnexB);
    } else if (NSmartPtr<NData> record = type->dataForKey(kNMediaTypeExtraDataAVCC)) {
        uint8_t size = 0;
        NSmartPtr<NMutableData> sets = NMediaTypeConverter::annexBFromAVCC(record->bytes(), record->length(), &size);
        if (!sets)
            return -1;
        m_parameterSets = sets;
        m_nalLengthSize = size;
    } else {
        NLog(kTag, this, kNLogDebug, "No extradata!");
    }
    if (!m_parameterSets || m_parameterSets->length() == 0)
        return 0;
    uint8_t* planes[3] = {};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    const DECODING_STATE state
        = m_decoder->DecodeFrame2(m_parameterSets->bytes(), int(m_parameterSets->length()), planes, &info);
    NLog(kTag, this, kNLogDebug, "decstate %d", int32_t(state));
    return state == 0 ? 0 : -1;
}

bool NOpenH264Decoder::annexBFromAVCC(
    uint8_t* bytes, uint64_t length, uint8_t nalLengthSize, NMediaSampleBuffer* out, bool* inPlace)
{
    if (nalLengthSize != 1 && nalLengthSize != 2 && nalLengthSize != 4)
        return false;
    // Every length is checked before anything is rewritten.
    uint64_t units = 0;
    for (uint64_t at = 0; at < length;) {
        if (length - at < nalLengthSize)
            return false;
        uint64_t unit = 0;
        for (uint8_t i = 0; i < nalLengthSize; ++i)
            unit = unit << 8 | bytes[at + i];
        at += nalLengthSize;
        if (unit > length - at)
            return false;
        at += unit;
        ++units;
    }
    if (units == 0)
        return false;
    static const uint8_t kStartCode[4] = { 0, 0, 0, 1 };
    if (nalLengthSize == 4 && inPlace != nullptr && *inPlace) {
        for (uint64_t at = 0; at < length;) {
            const uint64_t unit = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16
                | uint64_t(bytes[at + 2]) << 8 | bytes[at + 3];
            std::memcpy(bytes + at, kStartCode, 4);
            at += 4 + unit;
        }
        return true;
    }
    if (inPlace != nullptr)
        *inPlace = false;
    if (out->setLength(length + units * (4 - nalLengthSize)) < 0)
        return false;
    uint8_t* to = out->mutableBytes();
    for (uint64_t at = 0; at < length;) {
        uint64_t unit = 0;
        for (uint8_t i = 0; i < nalLengthSize; ++i)
            unit = unit << 8 | bytes[at + i];
        at += nalLengthSize;
        std::memcpy(to, kStartCode, 4);
        std::memcpy(to + 4, bytes + at, unit);
        to += 4 + unit;
        at += unit;
    }
    return true;
}

int32_t NOpenH264Decoder::pushSample(NMediaSample* sample)
{
    if (m_decoder == nullptr || sample == nullptr || sample->buffer() == nullptr)
        return -1;
    NMediaSampleBuffer* buffer = sample->buffer();
    const uint8_t* bytes = buffer->bytes();
    uint64_t length = buffer->length();
    NSmartPtr<NMediaSampleBufferPooled> rewritten;
    if (!m_inputIsAnnexB) {
        // 4-byte lengths become start codes in the sample's own bytes; other sizes (or a buffer that cannot be
        // written) go through a pool buffer.
        const uint8_t size = m_nalLengthSize != 0 ? m_nalLengthSize : 4;
        bool inPlace = buffer->mutableBytes() == bytes && bytes != nullptr;
        rewritten = m_pool->buffer();
        if (bytes == nullptr || !annexBFromAVCC(const_cast<uint8_t*>(bytes), length, size, rewritten, &inPlace)) {
            NLog(kTag, this, kNLogDebug, "malformed sample of %llu bytes", (unsigned long long)length);
            return -1;
        }
        if (!inPlace) {
            bytes = rewritten->bytes();
            length = rewritten->length();
        }
    }
    if (bytes == nullptr || length == 0 || length > uint64_t(INT32_MAX))
        return -1;
    uint8_t* planes[3] = {};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    // The time travels with the picture (in 1/6000 s, 0 for none) for the pictures a flush hands out.
    const double time = sample->time();
    info.uiInBsTimeStamp = time >= 0 && time < 1e12 ? (unsigned long long)(time * 6000) + 1 : 0;
    // Whole access units come in: the picture is finished within the call instead of at the next unit's start.
    const DECODING_STATE state = m_decoder->DecodeFrameNoDelay(bytes, int(length), planes, &info);
    if (state != 0) {
        NLog(kTag, this, kNLogDebug, "decode fail %d", int32_t(state));
        return 0;
    }
    if (info.iBufferStatus != 1)
        return 0;
    if (NSmartPtr<NMediaSample> out = picture(planes, info, sample->time()))
        m_pending = out;
    return 0;
}

NSmartPtr<NMediaSample> NOpenH264Decoder::picture(uint8_t* planes[3], const SBufferInfo& info, double time)
{
    const int64_t width = info.UsrData.sSystemBuffer.iWidth;
    const int64_t height = info.UsrData.sSystemBuffer.iHeight;
    const int64_t yPitch = info.UsrData.sSystemBuffer.iStride[0];
    const int64_t cPitch = info.UsrData.sSystemBuffer.iStride[1];
    if (width < 2 || height < 2 || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr
        || yPitch < width || cPitch < width / 2)
        return nullptr;
    if (uint64_t((width + 15) / 16) * uint64_t((height + 15) / 16) > kMaxMacroblocks) {
        NLog(kTag, this, kNLogDebug, "picture of %lldx%lld refused", (long long)width, (long long)height);
        return nullptr;
    }
    // Everything is sized and copied from the decoder's picture, whatever the input type said.
    const int64_t chromaRows = (height + 1) / 2;
    NSmartPtr<NMediaSampleBufferPooled> buffer = m_pool->buffer();
    std::vector<std::pair<uint32_t, int64_t>> attributes;
    switch (m_outputSubtype) {
    case kNMediaTypeNV12: {
        if (buffer->setLength(uint64_t(height * yPitch + chromaRows * cPitch * 2)) < 0)
            return nullptr;
        uint8_t* out = buffer->mutableBytes();
        for (int64_t row = 0; row < height; ++row)
            std::memcpy(out + row * yPitch, planes[0] + row * yPitch, size_t(width));
        uint8_t* uv = out + height * yPitch;
        for (int64_t row = 0; row < chromaRows; ++row) {
            const uint8_t* u = planes[1] + row * cPitch;
            const uint8_t* v = planes[2] + row * cPitch;
            uint8_t* to = uv + row * cPitch * 2;
            for (int64_t k = 0; k < width / 2; ++k) {
                to[2 * k] = u[k];
                to[2 * k + 1] = v[k];
            }
        }
        attributes = { { kNMediaTypeYOffset, 0 }, { kNMediaTypeYPitch, yPitch },
            { kNMediaTypeUVOffset, height * yPitch }, { kNMediaTypeUVPitch, cPitch } };
        break;
    }
    case kNMediaTypeYV12: {
        const int64_t chromaBytes = chromaRows * cPitch;
        if (buffer->setLength(uint64_t(height * yPitch + 2 * chromaBytes)) < 0)
            return nullptr;
        uint8_t* out = buffer->mutableBytes();
        for (int64_t row = 0; row < height; ++row)
            std::memcpy(out + row * yPitch, planes[0] + row * yPitch, size_t(width));
        for (int64_t row = 0; row < chromaRows; ++row) {
            std::memcpy(out + height * yPitch + row * cPitch, planes[1] + row * cPitch, size_t(width / 2));
            std::memcpy(
                out + height * yPitch + chromaBytes + row * cPitch, planes[2] + row * cPitch, size_t(width / 2));
        }
        attributes = { { kNMediaTypeYOffset, 0 }, { kNMediaTypeYPitch, yPitch },
            { kNMediaTypeUOffset, height * yPitch }, { kNMediaTypeUPitch, cPitch },
            { kNMediaTypeVOffset, height * yPitch + chromaBytes }, { kNMediaTypeVPitch, cPitch } };
        break;
    }
    default: {
        if (buffer->setLength(uint64_t(height * 2 * width)) < 0)
            return nullptr;
        if (!m_converter)
            m_converter = NRawVideoConverter::create();
        m_converter->planarToPacked(int32_t(width), int32_t(height), planes[0], int32_t(yPitch), planes[1], planes[2],
            int32_t(cPitch), buffer->mutableBytes(), int32_t(2 * width));
        attributes = { { kNMediaTypeYOffset, 0 }, { kNMediaTypeYPitch, yPitch },
            { kNMediaTypeUOffset, height * yPitch }, { kNMediaTypeUPitch, cPitch }, { kNMediaTypePitch, 2 * width } };
        break;
    }
    }
    attributes.push_back({ kNMediaTypeWidth, width });
    attributes.push_back({ kNMediaTypeHeight, height });
    if (!sameAttributes(m_outputType, m_outputSubtype, attributes.data(), attributes.size())) {
        auto type = NMediaType::createVideoType(m_outputSubtype);
        for (const auto& [key, value] : attributes)
            type->setInt(key, int32_t(value));
        m_outputType = type;
    }
    return NMediaSample::create(m_outputType, buffer, kNMediaSampleHasTime, nullptr, time);
}

NSmartPtr<NMediaSample> NOpenH264Decoder::pullSample()
{
    NSmartPtr<NMediaSample> out = m_pending;
    m_pending = nullptr;
    if (!out && !m_flushed.empty()) {
        out = m_flushed.front();
        m_flushed.erase(m_flushed.begin());
    }
    return out;
}

NSmartPtr<NArray> NOpenH264Decoder::outputTypes()
{
    auto types = NMutableArray::array();
    for (uint32_t subtype : { kNMediaTypeYV12, kNMediaType2VUY, kNMediaTypeNV12 })
        types->addObject(NMediaType::createVideoType(subtype));
    return types;
}

NSmartPtr<NMediaType> NOpenH264Decoder::outputType()
{
    if (m_outputType)
        return m_outputType;
    return NMediaType::createVideoType(m_outputSubtype);
}

int32_t NOpenH264Decoder::setOutputType(NMediaType* type)
{
    if (type == nullptr)
        return -1;
    const uint32_t subtype = type->subtype();
    if (subtype != kNMediaTypeYV12 && subtype != kNMediaType2VUY && subtype != kNMediaTypeNV12)
        return -1;
    m_outputSubtype = subtype;
    return 0;
}

int32_t NOpenH264Decoder::reserved()
{
    return 0;
}

int32_t NOpenH264Decoder::profileAndLevel(uint32_t* profile, uint32_t* level)
{
    if (profile != nullptr)
        *profile = 1;
    if (level != nullptr)
        *level = 52;
    return 0;
}

int32_t NOpenH264Decoder::maxSize(NIntSize* size)
{
    if (size != nullptr)
        *size = NIntSize { 1920, 1080 };
    return 0;
}

int32_t NOpenH264Decoder::maxMacroblocks(uint64_t* count)
{
    if (count != nullptr)
        *count = 8100;
    return 0;
}
