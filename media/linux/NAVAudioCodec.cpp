#include "media/linux/NAVAudioCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "media/linux/NMediaHelpersLinux.h"

namespace {

constexpr const char kDecoderTag[] = "NAVAudioDecoder";
constexpr const char kEncoderTag[] = "NAVAudioEncoder";
// Bytes of PCM converted per step, as the codec hands out frames.
constexpr size_t kScratchBytes = 16384;

// The status as a number and as four characters, the way codec errors are logged.
void logStatus(const char* tag, const void* object, const char* what, int status)
{
    const uint32_t code = uint32_t(-status);
    auto ch = [code](int shift) {
        const char c = char((code >> shift) & 0xFF);
        return c >= 0x20 && c < 0x7F ? c : '?';
    };
    NLog(tag, object, kNLogInfo, "%s %d, '%c%c%c%c'", what, status, ch(0), ch(8), ch(16), ch(24));
}

int16_t clip16(float value)
{
    const float scaled = std::nearbyint(value * 32768.0f);
    return int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
}

// One value of a decoded frame as 16 bits, whatever the codec's sample format.
int16_t frameValue(const AVFrame* frame, int channel, int index)
{
    const int channels = frame->ch_layout.nb_channels;
    switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
        return clip16(reinterpret_cast<const float*>(frame->extended_data[channel])[index]);
    case AV_SAMPLE_FMT_FLT:
        return clip16(reinterpret_cast<const float*>(frame->extended_data[0])[index * channels + channel]);
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const int16_t*>(frame->extended_data[channel])[index];
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(frame->extended_data[0])[index * channels + channel];
    case AV_SAMPLE_FMT_S32P:
        return int16_t(reinterpret_cast<const int32_t*>(frame->extended_data[channel])[index] >> 16);
    case AV_SAMPLE_FMT_S32:
        return int16_t(reinterpret_cast<const int32_t*>(frame->extended_data[0])[index * channels + channel] >> 16);
    default:
        return 0;
    }
}

NMediaSampleBuffer* appendTarget(
    NMediaSample* pending, NMediaSampleBufferPool* pool, NSmartPtr<NMediaSampleBuffer>* started)
{
    if (pending != nullptr && pending->buffer() != nullptr)
        return pending->buffer();
    if (!*started)
        *started = pool->buffer();
    return started->get();
}

} // namespace

std::vector<uint8_t> NAVAudioDecoder::audioSpecificConfig(int32_t sampleRate, int32_t channels)
{
    static const int32_t kRates[]
        = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };
    int32_t index = 15;
    for (int32_t i = 0; i < int32_t(std::size(kRates)); ++i) {
        if (kRates[i] == sampleRate)
            index = i;
    }
    // Object type 2 (LC), the rate by index or escaped as 24 bits, the channel configuration, then the
    // GASpecificConfig bits (frame length 1024, no core coder, no extension) as zeros.
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint64_t value, int width) {
        bits = bits << width | (value & ((uint64_t(1) << width) - 1));
        count += width;
    };
    put(2, 5);
    put(uint64_t(index), 4);
    if (index == 15)
        put(uint64_t(sampleRate), 24);
    put(uint64_t(std::clamp(channels, 0, 7)), 4);
    put(0, 3);
    while (count % 8 != 0)
        put(0, 1);
    std::vector<uint8_t> bytes(size_t(count / 8));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(bits >> (count - 8 * int(i + 1)));
    return bytes;
}

NAVAudioDecoder::NAVAudioDecoder()
    : m_packet(av_packet_alloc())
    , m_frame(av_frame_alloc())
    , m_scratch(kScratchBytes / 2)
    , m_pool(NMediaSampleBufferPool::create())
{
    NMediaHelpersLinux::routeLibraryLogs();
}

NAVAudioDecoder::~NAVAudioDecoder()
{
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

NSmartPtr<NString> NAVAudioDecoder::name()
{
    return m_name;
}

int32_t NAVAudioDecoder::setInputType(NMediaType* type)
{
    if (type == nullptr || !type->hasKey(kNMediaTypeChannels) || !type->hasKey(kNMediaTypeSampleRate))
        return -1;
    if (type->subtype() != kNMediaTypeMP4A && type->subtype() != kNMediaTypeMP3)
        return -1;
    const int32_t channels = type->intForKey(kNMediaTypeChannels);
    const int32_t rate = type->intForKey(kNMediaTypeSampleRate);
    if (channels < 1 || channels > 8 || rate < 1 || rate > 384000)
        return -1;
    const bool aac = type->subtype() == kNMediaTypeMP4A;
    const char* codecName = aac ? "aac" : "mp3float";
    m_name = NString::stringWithUTF8String(codecName);
    NLog(kDecoderTag, this, kNLogDebug, "checking %N", m_name.get());
    const AVCodec* codec = avcodec_find_decoder_by_name(codecName);
    if (codec == nullptr)
        return -1;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr)
        return -1;
    context->sample_rate = rate;
    av_channel_layout_default(&context->ch_layout, channels);
    context->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (aac) {
        const std::vector<uint8_t> config = audioSpecificConfig(rate, channels);
        context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata != nullptr) {
            std::memcpy(context->extradata, config.data(), config.size());
            context->extradata_size = int(config.size());
        }
    }
    const int status = avcodec_open2(context, codec, nullptr);
    if (status < 0) {
        NLog(kDecoderTag, this, kNLogDebug, "audio codec init fail %d", status);
        avcodec_free_context(&context);
        return -1;
    }
    avcodec_free_context(&m_context);
    m_context = context;
    m_channels = channels;
    m_sampleRate = rate;
    m_framesPerPacket = aac ? 1024 : (rate >= 32000 ? 1152 : 576);
    m_outputType = NMediaType::createPCMType(channels, rate, 16);
    m_pending = nullptr;
    return 0;
}

int32_t NAVAudioDecoder::pushSample(NMediaSample* sample)
{
    if (m_context == nullptr || sample == nullptr)
        return -1;
    if ((sample->flags() & kNMediaSampleReset) != 0)
        avcodec_flush_buffers(m_context);
    const double time = sample->time();
    NMediaSampleBuffer* input = sample->buffer();
    if (input != nullptr && input->length() > 0 && input->length() <= uint64_t(INT32_MAX)) {
        av_packet_unref(m_packet);
        int status = av_new_packet(m_packet, int(input->length()));
        if (status >= 0) {
            std::memcpy(m_packet->data, input->bytes(), input->length());
            status = avcodec_send_packet(m_context, m_packet);
        }
        if (status < 0)
            logStatus(kDecoderTag, this, "err", status);
    }
    NSmartPtr<NMediaSampleBuffer> started;
    for (;;) {
        const int status = avcodec_receive_frame(m_context, m_frame);
        if (status < 0) {
            if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
                logStatus(kDecoderTag, this, "err2", status);
            break;
        }
        // Converted in scratch-sized steps into the pending sample's buffer, or a pooled one.
        const int frames = m_frame->nb_samples;
        const int frameChannels = std::max(1, m_frame->ch_layout.nb_channels);
        const int perStep = int(m_scratch.size() / size_t(m_channels));
        NMediaSampleBuffer* target = appendTarget(m_pending, m_pool, &started);
        for (int first = 0; first < frames; first += perStep) {
            const int count = std::min(perStep, frames - first);
            size_t at = 0;
            for (int i = 0; i < count; ++i) {
                for (int c = 0; c < int(m_channels); ++c)
                    m_scratch[at++] = frameValue(m_frame, std::min(c, frameChannels - 1), first + i);
            }
            target->appendBytes(m_scratch.data(), at * 2);
        }
        av_frame_unref(m_frame);
    }
    if (started && !m_pending)
        m_pending = NMediaSample::create(m_outputType, started, kNMediaSampleHasTime, nullptr, time);
    return 0;
}

NSmartPtr<NMediaSample> NAVAudioDecoder::pullSample()
{
    return std::move(m_pending);
}

NSmartPtr<NArray> NAVAudioDecoder::outputTypes()
{
    if (!m_outputType)
        return NMutableArray::array();
    return NArray::arrayWithSingleObject(m_outputType);
}

NSmartPtr<NMediaType> NAVAudioDecoder::outputType()
{
    return m_outputType;
}

int32_t NAVAudioDecoder::setOutputType(NMediaType*)
{
    return -1;
}

NAVAudioEncoder::NAVAudioEncoder()
    : m_packet(av_packet_alloc())
    , m_frame(av_frame_alloc())
    , m_pool(NMediaSampleBufferPool::create())
{
    NMediaHelpersLinux::routeLibraryLogs();
}

NAVAudioEncoder::~NAVAudioEncoder()
{
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

NSmartPtr<NString> NAVAudioEncoder::name()
{
    return m_name;
}

int32_t NAVAudioEncoder::setInputType(NMediaType* type)
{
    if (type == nullptr || type->subtype() != kNMediaTypePCM || !type->hasKey(kNMediaTypeChannels)
        || !type->hasKey(kNMediaTypeSampleRate) || !type->hasKey(kNMediaTypeDepthBits))
        return -1;
    const int32_t channels = type->intForKey(kNMediaTypeChannels);
    const int32_t rate = type->intForKey(kNMediaTypeSampleRate);
    const int32_t bits = type->intForKey(kNMediaTypeDepthBits);
    // The input is read as 16-bit values; another depth would be read as noise.
    if (channels < 1 || channels > 8 || rate < 1 || rate > 384000 || bits != 16)
        return -1;
    m_name = NString::stringWithUTF8String("aac");
    NLog(kEncoderTag, this, kNLogDebug, "checking %N", m_name.get());
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr)
        return -1;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr)
        return -1;
    context->sample_rate = rate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&context->ch_layout, channels);
    context->time_base = AVRational { 1, rate };
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int status = avcodec_open2(context, codec, nullptr);
    if (status < 0) {
        NLog(kEncoderTag, this, kNLogDebug, "audio codec init fail %d", status);
        avcodec_free_context(&context);
        return -1;
    }
    NLog(kEncoderTag, this, kNLogDebug, "audio codec initialized");
    avcodec_free_context(&m_context);
    m_context = context;
    m_channels = channels;
    m_sampleRate = rate;
    m_bits = bits;
    m_input.clear();
    m_pending = nullptr;
    NSmartPtr<NMutableMediaType> output = NMutableMediaType::createAudioType(kNMediaTypeMP4A);
    output->setInt(kNMediaTypeChannels, channels);
    output->setInt(kNMediaTypeSampleRate, rate);
    m_outputType = output;
    return 0;
}

std::vector<uint8_t> NAVAudioEncoder::extraData() const
{
    if (m_context == nullptr || m_context->extradata == nullptr)
        return {};
    return std::vector<uint8_t>(m_context->extradata, m_context->extradata + m_context->extradata_size);
}

uint64_t NAVAudioEncoder::pendingFrames() const
{
    return m_channels > 0 ? m_input.size() / uint64_t(m_channels) : 0;
}

void NAVAudioEncoder::collect(double time, NMediaSampleBuffer** started)
{
    NSmartPtr<NMediaSampleBuffer> fresh;
    for (;;) {
        const int status = avcodec_receive_packet(m_context, m_packet);
        if (status < 0) {
            if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
                logStatus(kEncoderTag, this, "err2", status);
            break;
        }
        NMediaSampleBuffer* target = m_pending ? m_pending->buffer() : *started;
        if (target == nullptr) {
            fresh = m_pool->buffer();
            target = fresh.get();
        }
        target->appendBytes(m_packet->data, uint64_t(m_packet->size));
        av_packet_unref(m_packet);
        if (!m_pending) {
            m_pending = NMediaSample::create(m_outputType, target, kNMediaSampleHasTime, nullptr, time);
            *started = target;
        }
    }
}

int32_t NAVAudioEncoder::pushSample(NMediaSample* sample)
{
    if (m_context == nullptr || sample == nullptr)
        return -1;
    if ((sample->flags() & kNMediaSampleReset) != 0) {
        avcodec_flush_buffers(m_context);
        m_input.clear();
    }
    const double time = sample->time();
    NMediaSampleBuffer* input = sample->buffer();
    if (input == nullptr || input->length() == 0)
        return 0;
    const auto* values = reinterpret_cast<const int16_t*>(input->bytes());
    m_input.insert(m_input.end(), values, values + input->length() / 2);
    const size_t frameSize = size_t(m_context->frame_size > 0 ? m_context->frame_size : 1024);
    const size_t channels = size_t(m_channels);
    size_t used = 0;
    NMediaSampleBuffer* started = nullptr;
    int32_t result = 0;
    while (m_input.size() - used >= frameSize * channels) {
        av_frame_unref(m_frame);
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->nb_samples = int(frameSize);
        m_frame->sample_rate = int(m_sampleRate);
        av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout);
        if (av_frame_get_buffer(m_frame, 0) < 0) {
            result = -1;
            break;
        }
        for (size_t c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(m_frame->extended_data[c]);
            for (size_t i = 0; i < frameSize; ++i)
                plane[i] = float(m_input[used + i * channels + c]) / 32768.0f;
        }
        used += frameSize * channels;
        const int status = avcodec_send_frame(m_context, m_frame);
        if (status < 0) {
            logStatus(kEncoderTag, this, "err", status);
            result = -1;
            break;
        }
        collect(time, &started);
    }
    m_input.erase(m_input.begin(), m_input.begin() + std::ptrdiff_t(used));
    return result;
}

NSmartPtr<NMediaSample> NAVAudioEncoder::pullSample()
{
    return std::move(m_pending);
}

NSmartPtr<NArray> NAVAudioEncoder::outputTypes()
{
    return NArray::arrayWithObjectRef(NMediaType::createAudioType(kNMediaTypeMP4A));
}

NSmartPtr<NMediaType> NAVAudioEncoder::outputType()
{
    return m_outputType;
}

int32_t NAVAudioEncoder::setOutputType(NMediaType* type)
{
    return type != nullptr && type->subtype() == kNMediaTypeMP4A ? 0 : -1;
}
