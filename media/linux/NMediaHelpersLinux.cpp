#include "media/linux/NMediaHelpersLinux.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "media/NRawVideoConverter.h"
#include "media/linux/NMediaSampleBufferShm.h"

namespace {

constexpr const char kTag[] = "NMediaHelpersLinux";

uint16_t readBE16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

int32_t roundUp4(int64_t value)
{
    return int32_t((value + 3) / 4 * 4);
}

AVCodecParameters* parametersWithExtradata(AVCodecID codec, const std::vector<uint8_t>& extradata)
{
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (parameters == nullptr)
        return nullptr;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = codec;
    parameters->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters->extradata == nullptr) {
        avcodec_parameters_free(&parameters);
        return nullptr;
    }
    std::memcpy(parameters->extradata, extradata.data(), extradata.size());
    parameters->extradata_size = int(extradata.size());
    return parameters;
}

void releaseSample(void* opaque, uint8_t*)
{
    MObject::release(static_cast<NMediaSample*>(opaque));
}

void logLibraryMessage(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_INFO)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n')
        text[--length] = '\0';
    NLog("libav", nullptr, kNLogDebug, "%s", text);
}

} // namespace

void NMediaHelpersLinux::routeLibraryLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logLibraryMessage); });
}

NMediaSampleBufferAVFrame::NMediaSampleBufferAVFrame(const AVFrame* frame)
    : m_frame(frame != nullptr ? av_frame_clone(frame) : nullptr)
{
}

NMediaSampleBufferAVFrame::~NMediaSampleBufferAVFrame()
{
    av_frame_free(&m_frame);
}

const uint8_t* NMediaSampleBufferAVFrame::bytes() const
{
    return m_frame != nullptr ? m_frame->data[0] : nullptr;
}

NSmartPtr<NString> NMediaSampleBufferAVFrame::description() const
{
    return NString::stringWithUTF8String("NMediaSampleBufferAVFrame: ");
}

double NMediaHelpersLinux::secondsFromTime(int64_t value, AVRational timeBase)
{
    return timeBase.den != 0 ? double(value) * timeBase.num / timeBase.den : 0.0;
}

int64_t NMediaHelpersLinux::timeFromSeconds(double seconds)
{
    const double scaled = std::trunc(seconds * kTimeScale);
    if (!(scaled > -9.2e18 && scaled < 9.2e18))
        return 0;
    return int64_t(scaled);
}

double NMediaHelpersLinux::rateFromTime(int64_t value, AVRational timeBase)
{
    if (value == 0 || timeBase.num == 0)
        return 0.0;
    return double(timeBase.den) / (double(value) * timeBase.num);
}

AVCodecParameters* NMediaHelpersLinux::codecParametersFromAVCC(const void* record, uint64_t length)
{
    const auto* p = static_cast<const uint8_t*>(record);
    if (p == nullptr || length < 8 || p[0] != 1)
        return nullptr;
    const uint64_t spsLength = readBE16(p + 6);
    if (spsLength == 0 || spsLength > length - 8)
        return nullptr;
    uint64_t at = 8 + spsLength;
    // The PPS count byte, then the first PPS.
    if (length - at < 3)
        return nullptr;
    at += 1;
    const uint64_t ppsLength = readBE16(p + at);
    at += 2;
    if (ppsLength == 0 || ppsLength > length - at)
        return nullptr;
    std::vector<uint8_t> out(p, p + 5);
    out.push_back(0xE1);
    out.insert(out.end(), p + 6, p + 8 + spsLength);
    out.push_back(1);
    out.insert(out.end(), p + at - 2, p + at + ppsLength);
    return parametersWithExtradata(AV_CODEC_ID_H264, out);
}

AVCodecParameters* NMediaHelpersLinux::codecParametersFromHVCC(const void* record, uint64_t length)
{
    const auto* p = static_cast<const uint8_t*>(record);
    if (p == nullptr || length < 23 || p[0] != 1)
        return nullptr;
    const uint8_t arrays = p[22];
    if (arrays > 3)
        return nullptr;
    std::vector<uint8_t> out(p, p + 23);
    uint64_t at = 23;
    for (uint8_t i = 0; i < arrays; ++i) {
        // Type byte, NAL count, then the first unit's length and bytes; the array is taken as that one unit.
        if (length - at < 5)
            return nullptr;
        const uint64_t unit = readBE16(p + at + 3);
        if (unit > length - at - 5)
            return nullptr;
        out.push_back(p[at]);
        out.push_back(0);
        out.push_back(1);
        out.insert(out.end(), p + at + 3, p + at + 5 + unit);
        at += 5 + unit;
    }
    return parametersWithExtradata(AV_CODEC_ID_HEVC, out);
}

NSmartPtr<NMutableMediaType> NMediaHelpersLinux::mediaTypeFromCodecParameters(const AVCodecParameters* parameters)
{
    if (parameters == nullptr)
        return nullptr;
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
        int32_t bits = 0;
        switch (parameters->codec_id) {
        case AV_CODEC_ID_PCM_S16LE:
            bits = 16;
            break;
        case AV_CODEC_ID_PCM_S24LE:
            bits = 24;
            break;
        case AV_CODEC_ID_PCM_S32LE:
            bits = 32;
            break;
        case AV_CODEC_ID_PCM_U8:
            bits = 8;
            break;
        default:
            return nullptr;
        }
        NSmartPtr<NMediaType> pcm
            = NMediaType::createPCMType(parameters->ch_layout.nb_channels, parameters->sample_rate, bits);
        return pcm ? pcm->mutableTypeCopy() : nullptr;
    }
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return nullptr;
    NSmartPtr<NMutableMediaType> type;
    uint32_t recordKey = 0;
    if (parameters->codec_id == AV_CODEC_ID_HEVC) {
        type = NMutableMediaType::createVideoType(kNMediaTypeHVCC);
        recordKey = kNMediaTypeExtraDataHVCC;
    } else if (parameters->codec_id == AV_CODEC_ID_H264) {
        type = NMutableMediaType::createVideoType(kNMediaTypeAVCC);
        recordKey = kNMediaTypeExtraDataAVCC;
    } else {
        return nullptr;
    }
    type->setInt(kNMediaTypeWidth, parameters->width);
    type->setInt(kNMediaTypeHeight, parameters->height);
    if (parameters->sample_aspect_ratio.num >= 1 && parameters->sample_aspect_ratio.den >= 1) {
        type->setInt(kNMediaTypeAspectWidth, parameters->sample_aspect_ratio.num);
        type->setInt(kNMediaTypeAspectHeight, parameters->sample_aspect_ratio.den);
    }
    // Only a record (version 1) is kept; Annex B extra data is no record.
    if (parameters->extradata != nullptr && parameters->extradata_size > 0 && parameters->extradata[0] == 1)
        type->setData(recordKey, NData::dataWithBytes(parameters->extradata, uint64_t(parameters->extradata_size)));
    return type;
}

NSmartPtr<NMediaSample> NMediaHelpersLinux::sampleFromFrame(
    const AVFrame* frame, NMediaType* type, bool wrap, const NDictionary* attachments, double time)
{
    if (frame == nullptr || type == nullptr || frame->width < 1 || frame->height < 1 || frame->data[0] == nullptr)
        return nullptr;
    NSmartPtr<NMutableMediaType> copy = type->mutableTypeCopy();
    copy->setInt(kNMediaTypeWidth, frame->width);
    copy->setInt(kNMediaTypeHeight, frame->height);
    if (wrap && type->subtype() != kNMediaTypeYV12) {
        auto buffer = nMake<NMediaSampleBufferAVFrame>(frame);
        return NMediaSample::create(copy, buffer, 0, attachments, time);
    }
    auto buffer = nMake<NMediaSampleBuffer>();
    if (type->subtype() != kNMediaTypeYV12) {
        const uint64_t size = uint64_t(frame->linesize[0]) * uint64_t(frame->height);
        if (frame->linesize[0] < 1 || buffer->setBytes(frame->data[0], size) < 0)
            return nullptr;
        copy->setInt(kNMediaTypePitch, frame->linesize[0]);
        return NMediaSample::create(copy, buffer, 0, attachments, time);
    }
    const int64_t width = frame->width, height = frame->height;
    const int32_t yPitch = roundUp4(width), chromaPitch = roundUp4(width / 2);
    const int64_t uOffset = yPitch * height;
    const int64_t vOffset = uOffset + height * chromaPitch / 2;
    const int64_t chromaRows = (height + 1) / 2;
    const int64_t size = std::max(uOffset + uOffset / 2, vOffset + chromaPitch * chromaRows);
    if (buffer->setLength(uint64_t(size)) < 0)
        return nullptr;
    std::memset(buffer->mutableBytes(), 0, size_t(size));
    uint8_t* out = buffer->mutableBytes();
    if (frame->format == AV_PIX_FMT_UYVY422) {
        NRawVideoConverter::create()->packedToPlanar(frame->data[0], frame->linesize[0], int32_t(width),
            int32_t(height), 0, yPitch, int32_t(uOffset), int32_t(vOffset), chromaPitch, out);
    } else if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
        for (int64_t row = 0; row < height; ++row)
            std::memcpy(out + row * yPitch, frame->data[0] + row * frame->linesize[0], size_t(width));
        for (int64_t row = 0; row < chromaRows; ++row) {
            std::memcpy(
                out + uOffset + row * chromaPitch, frame->data[1] + row * frame->linesize[1], size_t(width / 2));
            std::memcpy(
                out + vOffset + row * chromaPitch, frame->data[2] + row * frame->linesize[2], size_t(width / 2));
        }
    } else {
        NLog(kTag, nullptr, kNLogInfo, "no planar form of pixel format %d.", frame->format);
        return nullptr;
    }
    copy->setInt(kNMediaTypeYOffset, 0);
    copy->setInt(kNMediaTypeYPitch, yPitch);
    copy->setInt(kNMediaTypeUOffset, int32_t(uOffset));
    copy->setInt(kNMediaTypeUPitch, chromaPitch);
    copy->setInt(kNMediaTypeVOffset, int32_t(vOffset));
    copy->setInt(kNMediaTypeVPitch, chromaPitch);
    return NMediaSample::create(copy, buffer, 0, attachments, time);
}

NSmartPtr<NMediaSample> NMediaHelpersLinux::sampleFromPacket(
    const AVPacket* packet, NMediaType* type, const NDictionary* attachments, double time)
{
    if (packet == nullptr)
        return nullptr;
    auto buffer = nMake<NMediaSampleBuffer>();
    if (packet->size > 0 && buffer->setBytes(packet->data, uint64_t(packet->size)) < 0)
        return nullptr;
    return NMediaSample::create(type, buffer, 0, attachments, time);
}

AVFrame* NMediaHelpersLinux::frameFromSample(const NMediaSample* sample)
{
    if (sample == nullptr || sample->buffer() == nullptr)
        return nullptr;
    auto* wrapped = queryInterfaceAs<NMediaSampleBufferAVFrame>(sample->buffer());
    if (wrapped == nullptr || wrapped->frame() == nullptr)
        return nullptr;
    return av_frame_clone(wrapped->frame());
}

AVFrame* NMediaHelpersLinux::frameForShmSample(NMediaSample* sample)
{
    if (sample == nullptr || sample->type() == nullptr)
        return nullptr;
    auto* shm = queryInterfaceAs<NMediaSampleBufferShm>(sample->buffer());
    if (shm == nullptr || shm->lock() != 0)
        return nullptr;
    const NMediaType* type = sample->type();
    const int64_t width = type->intForKey(kNMediaTypeWidth), height = type->intForKey(kNMediaTypeHeight);
    const int64_t yOffset = type->intForKey(kNMediaTypeYOffset);
    const int64_t yPitch = type->hasKey(kNMediaTypeYPitch) ? type->intForKey(kNMediaTypeYPitch) : width;
    const int64_t uvOffset
        = type->hasKey(kNMediaTypeUVOffset) ? type->intForKey(kNMediaTypeUVOffset) : yOffset + yPitch * height;
    // The UV pitch is counted in pairs.
    const int64_t uvPitch
        = type->hasKey(kNMediaTypeUVPitch) ? 2 * int64_t(type->intForKey(kNMediaTypeUVPitch)) : yPitch;
    const int64_t length = int64_t(shm->length());
    if (width < 2 || height < 2 || length > INT32_MAX || yOffset < 0 || uvOffset < 0 || yPitch < width
        || uvPitch < width || yOffset + yPitch * (height - 1) + width > length
        || uvOffset + uvPitch * ((height + 1) / 2 - 1) + width > length)
        return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr)
        return nullptr;
    MObject::retain(sample);
    frame->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(shm->bytes()), int(length), releaseSample, sample, AV_BUFFER_FLAG_READONLY);
    if (frame->buf[0] == nullptr) {
        MObject::release(sample);
        av_frame_free(&frame);
        return nullptr;
    }
    frame->format = AV_PIX_FMT_NV12;
    frame->width = int(width);
    frame->height = int(height);
    frame->data[0] = const_cast<uint8_t*>(shm->bytes()) + yOffset;
    frame->data[1] = const_cast<uint8_t*>(shm->bytes()) + uvOffset;
    frame->linesize[0] = int(yPitch);
    frame->linesize[1] = int(uvPitch);
    frame->color_range = type->subtype() == kNMediaTypeBiPlanarFullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return frame;
}
