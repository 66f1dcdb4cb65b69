/*
 * Wraps a libopus encoder state and a libopus decoder state behind push and pull calls. On both
 * sides setInputType has to succeed first: it creates the library state, and until then a push
 * answers -1. The encoder collects pushed PCM in m_pending, cuts it into whole frames and queues a
 * packet for each, so one push may yield none or several. The decoder turns a pushed packet into
 * PCM at once and holds that single result for pullSample.
 */
#include "media/NOpusCodec.h"

#include <opus/opus.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"

namespace {

// Sampling rates the Opus API takes. At each of them a 20 ms frame is a whole number of samples:
// 160 at 8000 Hz, 960 at 48000 Hz.
bool opusRate(int32_t rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// The checks both sides share, in the order the types are refused.
bool opusShape(NMediaType* type, uint32_t subtype, bool pcm)
{
    // Presence is tested before a value is read, so a type without a key is refused and not judged
    // by whatever intForKey gives for it. The depth counts for PCM alone; an Opus type may leave
    // it out.
    if (type == nullptr || type->subtype() != subtype || !type->hasKey(kNMediaTypeSampleRate)
        || !type->hasKey(kNMediaTypeChannels) || (pcm && !type->hasKey(kNMediaTypeDepthBits)))
        return false;
    if (!opusRate(type->intForKey(kNMediaTypeSampleRate)))
        return false;
    const int32_t channels = type->intForKey(kNMediaTypeChannels);
    if (channels != 1 && channels != 2)
        return false;
    return !pcm || type->intForKey(kNMediaTypeDepthBits) == 16;
}

} // namespace

NOpusEncoder::NOpusEncoder()
    : m_application(OPUS_APPLICATION_AUDIO)
    , m_queue(NMutableArray::array())
{
}

NOpusEncoder::~NOpusEncoder()
{
    if (m_encoder != nullptr)
        opus_encoder_destroy(m_encoder);
}

int32_t NOpusEncoder::setInputType(NMediaType* type)
{
    if (!opusShape(type, kNMediaTypePCM, true))
        return -1;
    const int32_t rate = type->intForKey(kNMediaTypeSampleRate);
    const int32_t channels = type->intForKey(kNMediaTypeChannels);
    int error = 0;
    // The new encoder is made before the old one is given up, so a refused type leaves the running
    // encoder, its pending bytes and its output type as they were.
    OpusEncoder* encoder = opus_encoder_create(rate, channels, m_application, &error);
    if (error != OPUS_OK || encoder == nullptr) {
        if (encoder != nullptr)
            opus_encoder_destroy(encoder);
        return -1;
    }
    // The state of an earlier type goes with it; the bytes pending belong to the old format.
    if (m_encoder != nullptr)
        opus_encoder_destroy(m_encoder);
    m_encoder = encoder;
    m_pending.clear();
    m_sampleRate = uint32_t(rate);
    m_channels = uint32_t(channels);
    // Bytes in 20 ms of 16-bit PCM, which is rate * channels * 2 / 50. At 48000 Hz stereo that is
    // 3840; m_frameSamples counts per channel, as opus_encode expects, and is 960.
    m_frameBytes = m_sampleRate * m_channels / 25;
    m_frameSamples = m_sampleRate / 50;
    NSmartPtr<NMutableMediaType> output = NMutableMediaType::createAudioType(kNMediaTypeOpus);
    output->setInt(kNMediaTypeChannels, channels);
    output->setInt(kNMediaTypeSampleRate, rate);
    m_outputType = output;
    return 0;
}

int32_t NOpusEncoder::pushSample(NMediaSample* sample)
{
    if (!m_outputType || m_encoder == nullptr || sample == nullptr)
        return -1;
    const double bytesPerSecond = double(m_sampleRate) * m_channels * 2;
    double start = -1.0;
    // The pending bytes precede this sample, so the first packet starts before the sample's own
    // time. With 1920 bytes pending at 48000 Hz stereo (192000 bytes per second) it starts 0.01 s
    // earlier. This has to be worked out before the new bytes join m_pending.
    if ((sample->flags() & kNMediaSampleHasTime) != 0)
        start = sample->time() - double(m_pending.size()) / bytesPerSecond;
    if (NMediaSampleBuffer* buffer = sample->buffer(); buffer != nullptr && buffer->length() > 0)
        m_pending.insert(m_pending.end(), buffer->bytes(), buffer->bytes() + buffer->length());
    std::vector<uint8_t> packet(m_frameBytes);
    size_t used = 0;
    int32_t result = 0;
    // m_frameBytes is above zero once a type is accepted, so the loop ends. A remainder shorter
    // than a frame waits for the next push.
    while (m_pending.size() - used >= m_frameBytes) {
        const auto* pcm = reinterpret_cast<const opus_int16*>(m_pending.data() + used);
        const opus_int32 length
            = opus_encode(m_encoder, pcm, int(m_frameSamples), packet.data(), opus_int32(m_frameBytes));
        if (length < 0) {
            NLog("NOpusEncoder", this, kNLogDebug, "opus enc fail %d", int(length));
            result = -1;
            break;
        }
        m_queue->addObject(NMediaSample::createWithBytes(
            m_outputType, packet.data(), uint64_t(length), kNMediaSampleHasTime, nullptr, start));
        start += double(m_frameBytes) / bytesPerSecond;
        used += m_frameBytes;
    }
    // What was encoded leaves the front even after a failure, so the same frame is not sent twice.
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(used));
    return result;
}

NSmartPtr<NMediaSample> NOpusEncoder::pullSample()
{
    return takeFirstSample(m_queue);
}

NSmartPtr<NArray> NOpusEncoder::outputTypes()
{
    if (m_outputType)
        return NArray::arrayWithSingleObject(m_outputType);
    return NArray::arrayWithObjectRef(NMediaType::createAudioType(kNMediaTypeOpus));
}

NSmartPtr<NMediaType> NOpusEncoder::outputType()
{
    return m_outputType;
}

int32_t NOpusEncoder::setOutputType(NMediaType* type)
{
    return type != nullptr && type->subtype() == kNMediaTypeOpus ? 0 : -1;
}

void NOpusEncoder::setApplication(int32_t application)
{
    if (m_encoder == nullptr)
        m_application = application;
}

// Acts on the present encoder and is not remembered: a later setInputType creates a fresh one with
// the library's defaults, so complexity and bitrate have to be set again after it.
int32_t NOpusEncoder::setComplexity(int32_t complexity)
{
    if (m_encoder == nullptr)
        return -1;
    return opus_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(complexity)) == OPUS_OK ? 0 : -1;
}

int32_t NOpusEncoder::setBitrate(int32_t bitsPerSecond)
{
    if (m_encoder == nullptr)
        return -1;
    return opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(bitsPerSecond)) == OPUS_OK ? 0 : -1;
}

NOpusDecoder::NOpusDecoder()
    : m_scratch(NMutableData::data())
{
}

NOpusDecoder::~NOpusDecoder()
{
    if (m_decoder != nullptr)
        opus_decoder_destroy(m_decoder);
}

NSmartPtr<NString> NOpusDecoder::name()
{
    return NString::stringWithUTF8String("opus");
}

int32_t NOpusDecoder::setInputType(NMediaType* type)
{
    if (!opusShape(type, kNMediaTypeOpus, false))
        return -1;
    const int32_t rate = type->intForKey(kNMediaTypeSampleRate);
    const int32_t channels = type->intForKey(kNMediaTypeChannels);
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(rate, channels, &error);
    if (error != OPUS_OK || decoder == nullptr) {
        if (decoder != nullptr)
            opus_decoder_destroy(decoder);
        return -1;
    }
    if (m_decoder != nullptr)
        opus_decoder_destroy(m_decoder);
    m_decoder = decoder;
    m_sampleRate = uint32_t(rate);
    m_channels = uint32_t(channels);
    // Room for one second of PCM, 192000 bytes at 48000 Hz stereo. An Opus packet holds at most
    // 120 ms, so a decoded packet fits.
    m_scratch->setLength(uint64_t(m_sampleRate) * m_channels * 2);
    m_outputType = NMediaType::createPCMType(channels, rate, 16);
    return 0;
}

int32_t NOpusDecoder::pushSample(NMediaSample* sample)
{
    if (m_decoder == nullptr || sample == nullptr)
        return -1;
    NMediaSampleBuffer* buffer = sample->buffer();
    const uint8_t* bytes = buffer != nullptr ? buffer->bytes() : nullptr;
    const uint64_t length = buffer != nullptr ? buffer->length() : 0;
    auto* pcm = reinterpret_cast<opus_int16*>(m_scratch->mutableBytes());
    // opus_decode takes its capacity in samples per channel, hence the division by the channels
    // and by 2 bytes: 192000 bytes of stereo give 48000.
    const int maxSamples = int(m_scratch->length() / m_channels / 2);
    // An empty packet would ask libopus for concealment, which this decoder never does.
    const int decoded = length == 0 || length > uint64_t(INT32_MAX)
        ? -1
        : opus_decode(m_decoder, bytes, opus_int32(length), pcm, maxSamples, 0);
    if (decoded < 1) {
        NLog("NOpusDecoder", this, kNLogDebug, "opus decode failed");
        return -1;
    }
    m_pending = NMediaSample::createWithBytes(
        m_outputType, pcm, uint64_t(decoded) * m_channels * 2, kNMediaSampleHasTime, nullptr, sample->time());
    return 0;
}

NSmartPtr<NMediaSample> NOpusDecoder::pullSample()
{
    return std::move(m_pending);
}

NSmartPtr<NArray> NOpusDecoder::outputTypes()
{
    if (m_outputType)
        return NArray::arrayWithSingleObject(m_outputType);
    return NArray::arrayWithObjectRef(NMutableMediaType::createAudioType(kNMediaTypePCM));
}

NSmartPtr<NMediaType> NOpusDecoder::outputType()
{
    return m_outputType;
}

// The PCM format is fixed by setInputType, so every request is turned down, even one equal to the
// current type.
int32_t NOpusDecoder::setOutputType(NMediaType*)
{
    return -7;
}
