/*
 * Turns compressed video into pictures along two separate routes, each with its own libavcodec
 * context. On the queued route setInputType opens the context from the type's codec record,
 * pushSample feeds it, and queueFrame converts each decoded picture and queues it until pullSample
 * takes it. On the direct route decodePlanes hands out pointers into a decoded I420 picture held
 * in one of two slots, with no conversion and no queue. Both routes use the same packet and the
 * class takes no lock, so calls must not overlap.
 */
#include "media/linux/NAVDecoder.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "media/linux/NMediaHelpersLinux.h"

namespace {

constexpr const char kTag[] = "NAVDecoder";

// These are the subtypes queueFrame can produce: 2VUY through packed, the two NV12 ranges through
// biPlanar. Any other subtype let in here would fall into the biPlanar branch.
bool validOutputSubtype(uint32_t subtype)
{
    return subtype == kNMediaType2VUY || subtype == kNMediaTypeBiPlanarVideoRange
        || subtype == kNMediaTypeBiPlanarFullRange;
}

// Lengths are compared first, so memcmp runs only over buffers of equal size.
bool sameData(const NData* a, const AVCodecParameters* b)
{
    return a != nullptr && b != nullptr && a->length() == uint64_t(b->extradata_size)
        && std::memcmp(a->bytes(), b->extradata, a->length()) == 0;
}

// The J formats imply full range by themselves, so such a frame counts as full range even when its
// color_range is not set.
bool fullRangeFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// Whether an Annex B piece holds a coded slice (NAL types 1 to 5) rather than parameter sets and SEI only.
bool hasSlice(const uint8_t* data, uint64_t length)
{
    // The bound guarantees that the NAL header byte behind the start code exists. Written as an
    // addition, it also holds for inputs under four bytes, where subtracting from the unsigned
    // length would wrap.
    for (uint64_t i = 0; i + 3 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // The low five bits are the NAL type: 0x65 gives 5, an IDR slice, while 0x67 gives 7,
            // a parameter set.
            const int type = data[i + 3] & 0x1F;
            if (type >= 1 && type <= 5)
                return true;
            // Together with the loop's increment this steps over the three bytes of the start
            // code.
            i += 2;
        }
    return false;
}

} // namespace

// Keeps one conversion context for both packed and biPlanar, rebuilt only when the size, a pixel
// format or a range changes. Source and destination have the same size, so only layout and range
// are converted. The context stays owned by the decoder, and null means it could not be made.
SwsContext* NAVDecoder::scaler(const AVFrame* frame, int format, bool fullIn, bool fullOut)
{
    const ScalerKey key { frame->width, frame->height, frame->format, format, fullIn, fullOut };
    if (m_scaler != nullptr && key.width == m_scalerKey.width && key.height == m_scalerKey.height
        && key.from == m_scalerKey.from && key.to == m_scalerKey.to && key.fullIn == m_scalerKey.fullIn
        && key.fullOut == m_scalerKey.fullOut)
        return m_scaler;
    sws_freeContext(m_scaler);
    m_scaler = sws_alloc_context();
    if (m_scaler == nullptr)
        return nullptr;
    m_scalerKey = key;
    // The ranges are given before initialisation: a planar-to-planar converter chosen without them never changes
    // the range afterwards.
    av_opt_set_int(m_scaler, "srcw", frame->width, 0);
    av_opt_set_int(m_scaler, "srch", frame->height, 0);
    av_opt_set_int(m_scaler, "src_format", frame->format, 0);
    av_opt_set_int(m_scaler, "dstw", frame->width, 0);
    av_opt_set_int(m_scaler, "dsth", frame->height, 0);
    av_opt_set_int(m_scaler, "dst_format", format, 0);
    av_opt_set_int(m_scaler, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(m_scaler, "src_range", fullIn ? 1 : 0, 0);
    av_opt_set_int(m_scaler, "dst_range", fullOut ? 1 : 0, 0);
    if (sws_init_context(m_scaler, nullptr, nullptr) < 0) {
        // Clearing the pointer empties the cache. The key was already stored, so without this the
        // next frame would match it and use a freed context.
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
    }
    return m_scaler;
}

// The packet and frame are allocated once and reused by later calls. The codec contexts come
// later, one with setInputType and the other with the first decodePlanes.
NAVDecoder::NAVDecoder()
    : m_outputType(NMutableMediaType::createVideoType(kNMediaType2VUY))
    , m_queue(NMutableArray::array())
    , m_packet(av_packet_alloc())
    , m_frame(av_frame_alloc())
    , m_pool(NMediaSampleBufferPool::create())
{
    NMediaHelpersLinux::routeLibraryLogs();
}

NAVDecoder::~NAVDecoder()
{
    closeContext();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    sws_freeContext(m_scaler);
    avcodec_free_context(&m_planesContext);
    av_frame_free(&m_planesFrames[0]);
    av_frame_free(&m_planesFrames[1]);
    av_frame_free(&m_planesNext);
}

void NAVDecoder::closeContext()
{
    avcodec_free_context(&m_context);
}

// Opens a context for the type, or keeps the running one when neither the record nor the size has
// changed. Keeping it matters because a new context loses its reference pictures and can only
// start again at a key frame.
int32_t NAVDecoder::setInputType(NMediaType* type)
{
    if (type == nullptr || !acceptsInputType(type))
        return -1;
    NLog(kTag, this, kNLogDebug, "%N", type);
    const int32_t width = type->intForKey(kNMediaTypeWidth);
    const int32_t height = type->intForKey(kNMediaTypeHeight);
    AVCodecParameters* parameters = nullptr;
    if (NSmartPtr<NData> extraData = type->dataForKey(extraDataKey()))
        parameters = createCodecParameters(extraData);
    if (m_context != nullptr) {
        // A running context takes the same record again at the same size; another record needs a new context.
        const bool accepted = parameters == nullptr || sameData(m_extraData, parameters);
        if (accepted && uint32_t(width) == m_width && uint32_t(height) == m_height) {
            // A record that could not be parsed answers -1 here, yet the running context stays
            // open and goes on decoding.
            const int32_t answer = parameters != nullptr ? 0 : -1;
            avcodec_parameters_free(&parameters);
            return answer;
        }
    } else if (parameters == nullptr) {
        return -1;
    }
    // From here the old context is gone, so a failure below leaves pushSample answering -1 until a
    // later setInputType succeeds.
    closeContext();
    if (parameters != nullptr)
        m_extraData = NData::dataWithBytes(parameters->extradata, uint64_t(parameters->extradata_size));
    m_width = uint32_t(width);
    m_height = uint32_t(height);
    if (!validOutputSubtype(m_outputType->subtype()) || !m_extraData) {
        avcodec_parameters_free(&parameters);
        return -1;
    }
    const AVCodec* codec = parameters != nullptr ? avcodec_find_decoder(parameters->codec_id) : nullptr;
    // This starting value stands when no codec is found or no context can be allocated, so the one
    // check below covers those cases too.
    int status = AVERROR_DECODER_NOT_FOUND;
    if (codec != nullptr && (m_context = avcodec_alloc_context3(codec)) != nullptr) {
        status = avcodec_parameters_to_context(m_context, parameters);
        if (status >= 0) {
            // Frame threads would hold pictures back by several packets; slice threads let a push
            // return with its own picture. A count of zero lets the library choose by processor.
            m_context->thread_type = FF_THREAD_SLICE;
            m_context->thread_count = 0;
            m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
            // Packets are stamped in this time base in pushSample, and queueFrame reads the
            // timestamps back in the same one.
            m_context->pkt_timebase = NMediaHelpersLinux::timeBase();
            // A stream's own SPS cannot make the decoder allocate pictures beyond the largest level's.
            m_context->max_pixels = int64_t(kMaxMacroblocks) * 256;
            status = avcodec_open2(m_context, codec, nullptr);
        }
    }
    // The context holds its own copy of the record by now, so the parameters are freed on success
    // and failure alike.
    avcodec_parameters_free(&parameters);
    if (status < 0) {
        NLog(kTag, this, kNLogDebug, "decoder fail %d", status);
        closeContext();
        return kNAVDecoderFailed;
    }
    return 0;
}

int32_t NAVDecoder::pushSample(NMediaSample* sample)
{
    if (sample == nullptr)
        return -1;
    // Samples with this flag bit are dropped with success before the context is looked at, so they
    // are accepted even when no decoder is open.
    if ((sample->flags() & 0x80) != 0)
        return 0;
    if (m_context == nullptr || sample->buffer() == nullptr)
        return -1;
    const uint64_t length = sample->buffer()->length();
    // av_new_packet takes an int and adds the padding itself, so the length plus the padding has
    // to stay within INT32_MAX.
    if (length == 0 || length > uint64_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return -1;
    // The decoder reads past the end of its input: the bytes go into a padded packet.
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, int(length)) < 0) {
        NLog(kTag, this, kNLogDebug, "error create block buffer of size %d status %d", int32_t(length), -1);
        return -1;
    }
    std::memcpy(m_packet->data, sample->buffer()->bytes(), length);
    m_packet->pts = NMediaHelpersLinux::timeFromSeconds(sample->time());
    m_packet->time_base = NMediaHelpersLinux::timeBase();
    const int status = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (status < 0) {
        NLog(kTag, this, kNLogDebug, "decoder fail status %d", status);
        NLog(kTag, this, kNLogDebug, "decoder fail %d", status);
        // AVERROR_EOF means the context was already drained and EINVAL that it cannot take packets
        // in its state; both ask the caller for a new context. Other errors concern the data or
        // the decoder itself.
        return status == AVERROR(EINVAL) || status == AVERROR_EOF ? kNAVDecoderInvalidSession : kNAVDecoderFailed;
    }
    // Taking out every ready picture now leaves the decoder room for the next packet. A failure in
    // here is remembered, so later pushes return it even if their own packet decodes.
    receiveFrames();
    return m_lastError;
}

int32_t NAVDecoder::receiveFrames()
{
    for (;;) {
        const int status = avcodec_receive_frame(m_context, m_frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return 0;
        if (status < 0) {
            NLog(kTag, this, kNLogDebug, "frame decode error %d", status);
            NLog(kTag, this, kNLogDebug, "decoder fail %d", status);
            m_lastError = status == AVERROR(EINVAL) ? kNAVDecoderInvalidSession : kNAVDecoderFailed;
            return m_lastError;
        }
        queueFrame(m_frame);
        av_frame_unref(m_frame);
    }
}

void NAVDecoder::queueFrame(AVFrame* frame)
{
    // The best-effort timestamp is preferred because the library fills it in when the frame's own
    // pts is missing or unreliable. With neither, the sample gets the time -1.
    const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const double time
        = pts != AV_NOPTS_VALUE ? NMediaHelpersLinux::secondsFromTime(pts, NMediaHelpersLinux::timeBase()) : -1.0;
    // Time that stands still or runs back is only logged; the picture is queued all the same.
    if (time <= m_lastOutputTime)
        NLog(kTag, this, kNLogDebug, "TIMESKEW - prev %f curr %f!", m_lastOutputTime, time);
    m_lastOutputTime = time;
    NSmartPtr<NMediaSample> sample
        = m_outputType->subtype() == kNMediaType2VUY ? packed(frame, time) : biPlanar(frame, time);
    if (sample)
        m_queue->addObject(sample);
}

NSmartPtr<NMediaSample> NAVDecoder::packed(AVFrame* frame, double time)
{
    const int32_t width = frame->width, height = frame->height;
    if (width < 1 || height < 1)
        return nullptr;
    // 2VUY takes two bytes a pixel with no row padding: 1920 x 1080 gives a pitch of 3840 and a
    // buffer of 4147200 bytes.
    const int32_t pitch = 2 * width;
    NSmartPtr<NMediaSampleBufferPooled> buffer = m_pool->buffer();
    if (buffer->setLength(uint64_t(pitch) * uint64_t(height)) < 0)
        return nullptr;
    // The usual 4:2:0 case takes the direct converter, made on first use. It is given one chroma
    // pitch for both chroma planes.
    if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
        if (!m_converter)
            m_converter = NRawVideoConverter::create();
        m_converter->planarToPacked(width, height, frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
            frame->linesize[1], buffer->mutableBytes(), pitch);
    } else {
        // Other chroma layouts of the High profiles go through libswscale.
        const bool full = frame->color_range == AVCOL_RANGE_JPEG || fullRangeFormat(frame->format);
        // The same range goes in and out, so the samples change layout but keep their levels.
        SwsContext* context = scaler(frame, AV_PIX_FMT_UYVY422, full, full);
        uint8_t* planes[4] = { buffer->mutableBytes(), nullptr, nullptr, nullptr };
        int pitches[4] = { pitch, 0, 0, 0 };
        if (context == nullptr || sws_scale(context, frame->data, frame->linesize, 0, height, planes, pitches) < 0)
            return nullptr;
    }
    auto type = NMediaType::createVideoType(kNMediaType2VUY);
    type->setInt(kNMediaTypeWidth, width);
    type->setInt(kNMediaTypeHeight, height);
    type->setInt(kNMediaTypePitch, pitch);
    return NMediaSample::create(type, buffer, 0, nullptr, time);
}

// Converts into a fresh NV12 frame and wraps that as a sample. Unlike packed, it changes levels
// when the decoded range differs from the chosen one: a full-range picture is compressed when the
// output type is the video-range subtype.
NSmartPtr<NMediaSample> NAVDecoder::biPlanar(AVFrame* frame, double time)
{
    const bool fullOut = m_outputType->subtype() == kNMediaTypeBiPlanarFullRange;
    const bool fullIn = frame->color_range == AVCOL_RANGE_JPEG || fullRangeFormat(frame->format);
    AVFrame* out = av_frame_alloc();
    if (out == nullptr)
        return nullptr;
    out->format = AV_PIX_FMT_NV12;
    out->width = frame->width;
    out->height = frame->height;
    out->color_range = fullOut ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    NSmartPtr<NMediaSample> sample;
    SwsContext* context = scaler(frame, AV_PIX_FMT_NV12, fullIn, fullOut);
    if (context != nullptr && av_frame_get_buffer(out, 0) >= 0) {
        if (sws_scale(context, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize) >= 0) {
            auto type = NMutableMediaType::createVideoType(m_outputType->subtype());
            // av_frame_get_buffer may pad rows for alignment, so the pitches come from the frame
            // and not from the width.
            type->setInt(kNMediaTypeYPitch, out->linesize[0]);
            // The UV pitch counts byte pairs, one Cb and one Cr: a row of 1920 bytes gives 960.
            type->setInt(kNMediaTypeUVPitch, out->linesize[1] / 2);
            sample = NMediaHelpersLinux::sampleFromFrame(out, type, true, nullptr, time);
        }
    }
    av_frame_free(&out);
    return sample;
}

// Answers 1 with the planes filled in, 0 when the data held no picture, or one of the
// kNVideoPlanes codes. The planes are borrowed from the slot's frame, so the caller must stop
// reading them before it decodes into that slot again or calls flush.
int32_t NAVDecoder::decodePlanes(const uint8_t* data, uint64_t length, uint32_t slot, NVideoPlanes* out)
{
    if (out == nullptr || slot > 1)
        return kNVideoPlanesUnsupported;
    *out = NVideoPlanes {};
    if (m_planesContext == nullptr) {
        const AVCodec* codec = planesCodec() != AV_CODEC_ID_NONE ? avcodec_find_decoder(planesCodec()) : nullptr;
        if (codec == nullptr)
            return kNVideoPlanesUnsupported;
        // Only missing frames are allocated, so a retry after a failed open does not leak the ones
        // already made.
        for (AVFrame** frame : { &m_planesFrames[0], &m_planesFrames[1], &m_planesNext })
            if (*frame == nullptr)
                *frame = av_frame_alloc();
        m_planesContext = avcodec_alloc_context3(codec);
        if (m_planesContext == nullptr || !m_planesFrames[0] || !m_planesFrames[1] || !m_planesNext)
            return kNVideoPlanesNoDecoder;
        m_planesContext->thread_type = FF_THREAD_SLICE;
        m_planesContext->thread_count = 0;
        m_planesContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
        m_planesContext->max_pixels = int64_t(kMaxMacroblocks) * 256;
        if (avcodec_open2(m_planesContext, codec, nullptr) < 0) {
            avcodec_free_context(&m_planesContext);
            return kNVideoPlanesNoDecoder;
        }
    }
    if (length == 0 || length > uint64_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return length == 0 ? 0 : kNVideoPlanesError;
    // The decoder reads past the end of its input: the compressed bytes go into a padded packet.
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, int(length)) < 0)
        return kNVideoPlanesError;
    std::memcpy(m_packet->data, data, length);
    int status = avcodec_send_packet(m_planesContext, m_packet);
    av_packet_unref(m_packet);
    if (status < 0) {
        // libavcodec takes parameter sets alone but answers that no picture came with them.
        if (status == AVERROR_INVALIDDATA && !hasSlice(data, length))
            return 0;
        NLog(kTag, this, kNLogDebug, "decoder fail status %d", status);
        return kNVideoPlanesError;
    }
    // The stream's latest picture is kept; an earlier one of the same call is given up.
    bool got = false;
    for (;;) {
        status = avcodec_receive_frame(m_planesContext, m_planesNext);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            break;
        if (status < 0) {
            NLog(kTag, this, kNLogDebug, "frame decode error %d", status);
            return got ? kNVideoPlanesErrorWithPicture : kNVideoPlanesError;
        }
        // The slot's old picture is released only once a new one is in hand. Moving the reference
        // hands over the buffers without copying pixels and leaves m_planesNext empty for the next
        // round.
        av_frame_unref(m_planesFrames[slot]);
        av_frame_move_ref(m_planesFrames[slot], m_planesNext);
        got = true;
    }
    if (!got)
        return 0;
    const AVFrame* frame = m_planesFrames[slot];
    // Without a conversion step only 4:2:0 in three planes can be handed out; other layouts are
    // left to the caller.
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
        return kNVideoPlanesNotI420;
    // Strides are handed out unsigned, so a negative one, as in a bottom-up picture, is refused.
    if (!frame->data[0] || !frame->data[1] || !frame->data[2] || frame->width < 1 || frame->height < 1
        || frame->linesize[0] <= 0 || frame->linesize[1] <= 0 || frame->linesize[2] <= 0)
        return kNVideoPlanesMissingPlane;
    for (int i = 0; i < 3; ++i) {
        out->planes[i] = frame->data[i];
        out->strides[i] = uint32_t(frame->linesize[i]);
    }
    out->width = uint32_t(frame->width);
    out->height = uint32_t(frame->height);
    return 1;
}

NSmartPtr<NMediaSample> NAVDecoder::pullSample()
{
    return takeFirstSample(m_queue);
}

NSmartPtr<NArray> NAVDecoder::outputTypes()
{
    return nullptr;
}

NSmartPtr<NMediaType> NAVDecoder::outputType()
{
    return m_outputType;
}

// A new subtype takes effect with the next decoded picture; samples already queued keep the format
// they were made in.
int32_t NAVDecoder::setOutputType(NMediaType* type)
{
    if (type == nullptr || !validOutputSubtype(type->subtype()))
        return -1;
    m_outputType = type->mutableTypeCopy();
    return 0;
}

int32_t NAVDecoder::flush()
{
    if (m_planesContext != nullptr) {
        // This drops the reference pictures, so the direct route needs a key frame next. Plane
        // pointers handed out earlier end with the two frames below.
        avcodec_flush_buffers(m_planesContext);
        av_frame_unref(m_planesFrames[0]);
        av_frame_unref(m_planesFrames[1]);
    }
    if (m_context == nullptr)
        return 0;
    // A null packet starts draining: pictures the decoder still holds come out and join the queue.
    if (avcodec_send_packet(m_context, nullptr) >= 0)
        receiveFrames();
    // A drained context refuses packets with AVERROR_EOF until its buffers are flushed, so without
    // this the next push would report an invalid session.
    avcodec_flush_buffers(m_context);
    return 0;
}

NObject* NAVH264Decoder::creator()
{
    return new NAVH264Decoder();
}

NSmartPtr<NString> NAVH264Decoder::name()
{
    return NString::stringWithUTF8String("AVH264");
}

uint32_t NAVH264Decoder::extraDataKey()
{
    return kNMediaTypeExtraDataAVCC;
}

bool NAVH264Decoder::acceptsInputType(NMediaType* type)
{
    return type->kind() == kNMediaKindVideo && type->subtype() == kNMediaTypeAVCC
        && type->hasKey(kNMediaTypeExtraDataAVCC);
}

AVCodecParameters* NAVH264Decoder::createCodecParameters(NData* extraData)
{
    return NMediaHelpersLinux::codecParametersFromAVCC(extraData->bytes(), extraData->length());
}

// Levels are given in tenths, 52 for 5.2 and 42 for 4.2. Either pointer may be null when the
// caller wants only the other value.
int32_t NAVH264Decoder::profileAndLevel(uint32_t* profile, uint32_t* level)
{
    const bool high = NVTIsHighCapacityModel();
    if (profile != nullptr)
        *profile = 2;
    if (level != nullptr)
        *level = high ? 52 : 42;
    return 0;
}

int32_t NAVH264Decoder::maxSize(NIntSize* size)
{
    if (size != nullptr)
        *size = NVTIsHighCapacityModel() ? NIntSize { 4096, 2160 } : NIntSize { 1920, 1080 };
    return 0;
}

// Both counts are the largest frame size the H.264 levels above allow. A 1920 x 1080 picture is
// 120 x 68 = 8160 macroblocks and fits the smaller one.
int32_t NAVH264Decoder::maxMacroblocks(uint64_t* count)
{
    if (count != nullptr)
        *count = NVTIsHighCapacityModel() ? 36864 : 8704;
    return 0;
}
