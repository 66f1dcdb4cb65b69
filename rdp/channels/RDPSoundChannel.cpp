#include "rdp/channels/RDPSoundChannel.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "media/NMediaTypeConverter.h"

namespace {

constexpr const char* kTag = "RDPSoundChannel";
constexpr uint16_t kWaveFormatPCM = 1;
constexpr uint16_t kWaveFormatAAC = 0xA106;
constexpr uint32_t TSSNDCAPS_ALPHA = 0x00000001;
constexpr int32_t kIntervalMs = 10;
// What the output is asked to hold ahead of what is heard.
constexpr double kOutputBufferSeconds = 0.3;
constexpr uint64_t kCloseDelayMs = 2000;
constexpr size_t kFormatsFixedBody = 20;

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

NSmartPtr<wStream> pdu(uint8_t type, size_t bodySize)
{
    auto s = nMake<wStream>(4 + bodySize);
    s->writeUInt8(type);
    s->writeUInt8(0);
    s->writeUInt16(uint16_t(bodySize));
    return s;
}

} // namespace

bool RDPAudioFormat::read(const uint8_t* bytes, size_t length, RDPAudioFormat& out)
{
    if (length < 18)
        return false;
    const size_t total = 18 + size_t(le16(bytes + 16));
    if (total > length)
        return false;
    out.wFormatTag = le16(bytes);
    out.nChannels = le16(bytes + 2);
    out.nSamplesPerSec = le32(bytes + 4);
    out.nAvgBytesPerSec = le32(bytes + 8);
    out.nBlockAlign = le16(bytes + 12);
    out.wBitsPerSample = le16(bytes + 14);
    out.record.assign(bytes, bytes + total);
    return true;
}

NSmartPtr<NMediaType> RDPAudioFormat::mediaType() const
{
    if (record.size() < 16)
        return nullptr;
    // The average byte rate is left out: no device or codec negotiates on it.
    uint8_t head[16];
    std::memcpy(head, record.data(), sizeof head);
    std::memset(head + 8, 0, 4);
    return NMediaTypeConverter::mediaTypeFromWaveFormat(head, sizeof head);
}

bool rdpSoundTypesMatch(const NMediaType* a, const NMediaType* b)
{
    if (a == nullptr || b == nullptr || a->kind() != b->kind() || a->subtype() != b->subtype())
        return false;
    if (a->subtype() != kNMediaTypePCM)
        return true;
    return a->intForKey(kNMediaTypeSampleRate) == b->intForKey(kNMediaTypeSampleRate)
        && a->intForKey(kNMediaTypeChannels) == b->intForKey(kNMediaTypeChannels)
        && a->intForKey(kNMediaTypeDepthBits) == b->intForKey(kNMediaTypeDepthBits);
}

RDPSoundChannel::RDPSoundChannel(RDPSoundHost* host, uint16_t quality)
    : m_host(host)
    , m_quality(quality)
{
}

RDPSoundChannel::~RDPSoundChannel()
{
    if (m_output)
        m_output->setState(kNAudioOutStopped);
}

uint64_t RDPSoundChannel::now() const
{
    return m_clock ? m_clock() : NUptimeMicroseconds() / 1000;
}

void RDPSoundChannel::send(NSmartPtr<wStream> stream)
{
    if (m_host != nullptr)
        m_host->sendSoundPdu(std::move(stream));
}

void RDPSoundChannel::start()
{
    NLog(kTag, this, kNLogDebug, "connecting");
    if (!m_output && !m_outputGiven) {
        m_output = NAudioOut::create();
        if (m_output && m_output->setBufferDuration(kOutputBufferSeconds) < 0)
            NLog(kTag, this, kNLogDebug, "the output keeps its own buffer.");
    }
    if (!m_output)
        NLog(kTag, this, kNLogInfo, "no sound device.");
}

void RDPSoundChannel::process(wStream* s)
{
    if (s == nullptr)
        return;
    if (m_expectingWave) {
        processWave(s);
        return;
    }
    if (s->remainingLength() < 4)
        return;
    const size_t end = s->length();
    const uint8_t type = s->readUInt8();
    s->seek(1);
    const uint16_t bodySize = s->readUInt16();
    switch (type) {
    case SNDC_FORMATS:
        processFormats(s, end);
        break;
    case SNDC_TRAINING:
        processTraining(s, end);
        break;
    case SNDC_WAVE:
        processWaveInfo(s, bodySize, end);
        break;
    case SNDC_CLOSE:
        processClose();
        break;
    case SNDC_SETVOLUME:
        processVolume(s, end);
        break;
    default:
        NLog(kTag, this, kNLogDebug, "unknown msgType %d", int(type));
        break;
    }
}

bool RDPSoundChannel::decoderAccepts(NMediaType* type)
{
    if (m_decoders) {
        for (auto& decoder : m_decoders())
            if (decoder && decoder->setInputType(type) == 0)
                return true;
        return false;
    }
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    const uint64_t count = factory->implementationCount(kNClassFactoryById, NAudioDecoder::kClassName);
    for (uint64_t i = 0; i < count; ++i) {
        auto decoder = factory->createInstance(kNClassFactoryById, NAudioDecoder::kClassName, i).as<NAudioDecoder>();
        if (decoder && decoder->setInputType(type) == 0)
            return true;
    }
    return false;
}

void RDPSoundChannel::processFormats(wStream* s, size_t end)
{
    m_formats.clear();
    m_currentFormat = -1;
    m_currentType = nullptr;
    m_decoder = nullptr;
    m_playing = false;
    if (s->remainingLength() < kFormatsFixedBody)
        return;
    s->seek(12 + 2);
    const uint16_t count = s->readUInt16();
    s->seek(1);
    const uint16_t version = s->readUInt16();
    s->seek(1);
    NLog(kTag, this, kNLogDebug, "wNumberOfFormats %d wVersion %d", int(count), int(version));
    if (count == 0) {
        NLog(kTag, this, kNLogDebug, "wNumberOfFormats is 0");
        return;
    }
    NSmartPtr<NArray> supported = m_output ? m_output->supportedTypes() : nullptr;
    for (uint16_t i = 0; i < count; ++i) {
        RDPAudioFormat format;
        if (!RDPAudioFormat::read(s->pointer(), end - s->position(), format))
            break;
        s->seek(format.record.size());
        NLog(kTag, this, kNLogDebug, "wFormatTag=%d nChannels=%d nSamplesPerSec=%d nBlockAlign=%d wBitsPerSample=%d cbSize=%d",
            int(format.wFormatTag), int(format.nChannels), int(format.nSamplesPerSec), int(format.nBlockAlign),
            int(format.wBitsPerSample), int(format.record.size() - 18));
        if (!m_output)
            continue;
        NSmartPtr<NMediaType> type = format.mediaType();
        if (!type)
            continue;
        bool playable = false;
        for (uint64_t k = 0; supported && k < supported->count() && !playable; ++k)
            playable = rdpSoundTypesMatch(supported->objectAtIndex(k).as<NMediaType>().get(), type.get());
        if (!playable && format.wFormatTag == kWaveFormatAAC)
            playable = decoderAccepts(type.get());
        if (playable) {
            NLog(kTag, this, kNLogDebug, "format supported.");
            m_formats.push_back(std::move(format));
        }
    }
    if (m_formats.empty())
        NLog(kTag, this, kNLogDebug, "no formats supported");

    size_t formatBytes = 0;
    for (const auto& format : m_formats)
        formatBytes += format.record.size();
    NSmartPtr<wStream> answer = pdu(SNDC_FORMATS, kFormatsFixedBody + formatBytes);
    answer->writeUInt32(TSSNDCAPS_ALPHA);
    answer->writeUInt32(0); // dwVolume
    answer->writeUInt32(0); // dwPitch
    answer->writeUInt16(0); // wDGramPort
    answer->writeUInt16(uint16_t(m_formats.size()));
    answer->writeUInt8(0); // cLastBlockConfirmed
    answer->writeUInt16(6); // wVersion
    answer->writeUInt8(0);
    for (const auto& format : m_formats)
        answer->writeBytes(format.record.data(), format.record.size());
    send(answer);

    if (version >= 6) {
        NSmartPtr<wStream> quality = pdu(SNDC_QUALITYMODE, 4);
        quality->writeUInt16(m_quality);
        quality->writeUInt16(0);
        send(quality);
    }
}

void RDPSoundChannel::processTraining(wStream* s, size_t end)
{
    NLog(kTag, this, kNLogDebug, "training");
    if (end - s->position() < 4)
        return;
    const uint16_t timeStamp = s->readUInt16();
    const uint16_t packSize = s->readUInt16();
    NSmartPtr<wStream> answer = pdu(SNDC_TRAINING, 4);
    answer->writeUInt16(timeStamp);
    answer->writeUInt16(packSize);
    send(answer);
}

void RDPSoundChannel::processWaveInfo(wStream* s, uint16_t bodySize, size_t end)
{
    // A body shorter than its fixed 12 bytes announces no data: nothing is expected after it.
    if (bodySize < 12 || end - s->position() < 12) {
        NLog(kTag, this, kNLogDebug, "short wave info %d", int(bodySize));
        return;
    }
    const uint16_t timeStamp = s->readUInt16();
    const uint16_t formatNo = s->readUInt16();
    const uint8_t blockNo = s->readUInt8();
    s->seek(3);
    if (formatNo >= m_formats.size()) {
        NLog(kTag, this, kNLogDebug, "bad wFormatNo %d", int(formatNo));
        return;
    }
    m_waveTimeStamp = timeStamp;
    m_blockNo = blockNo;
    s->readBytes(m_firstBytes, 4);
    m_expectedLength = uint16_t(bodySize - 8);
    m_waveArrival = now();
    m_expectingWave = true;
    m_closeTime = 0;
    if (!m_output || (m_playing && int32_t(formatNo) == m_currentFormat))
        return;
    m_currentType = m_formats[formatNo].mediaType();
    m_decoder = nullptr;
    m_playing = true;
    m_currentFormat = formatNo;
    if (!m_currentType)
        return;
    if (m_formats[formatNo].wFormatTag == kWaveFormatPCM) {
        NLog(kTag, this, kNLogDebug, "latency is %d", -1);
        m_output->setInputType(m_currentType.get());
        m_output->setState(kNAudioOutPlaying);
        return;
    }
    std::vector<NSmartPtr<NAudioDecoder>> candidates;
    if (m_decoders) {
        candidates = m_decoders();
    } else {
        NSmartPtr<NClassFactory> factory = NClassFactory::shared();
        const uint64_t count = factory->implementationCount(kNClassFactoryById, NAudioDecoder::kClassName);
        for (uint64_t i = 0; i < count; ++i)
            candidates.push_back(
                factory->createInstance(kNClassFactoryById, NAudioDecoder::kClassName, i).as<NAudioDecoder>());
    }
    for (auto& decoder : candidates) {
        if (decoder && decoder->setInputType(m_currentType.get()) == 0) {
            m_decoder = decoder;
            break;
        }
    }
    if (m_decoder) {
        if (NSmartPtr<NMediaType> decoded = m_decoder->outputType())
            m_output->setInputType(decoded.get());
        m_output->setState(kNAudioOutPlaying);
    }
}

void RDPSoundChannel::processWave(wStream* s)
{
    m_expectingWave = false;
    s->setPosition(0);
    const size_t length = s->length();
    if (length != m_expectedLength || length < 4) {
        NLog(kTag, this, kNLogDebug, "size error");
        return;
    }
    std::memcpy(s->buffer(), m_firstBytes, 4);
    double buffered = 0.0;
    if (m_output) {
        if (m_currentType) {
            NSmartPtr<NMediaSampleBufferPooled> buffer = m_pool->buffer();
            if (buffer->setBytes(s->buffer(), length) == 0) {
                NSmartPtr<NMediaSample> sample
                    = NMediaSample::create(m_currentType.get(), buffer.get(), 0, nullptr, m_waveTimeStamp / 1000.0);
                if (m_decoder) {
                    if (m_decoder->pushSample(sample.get()) >= 0)
                        while (NSmartPtr<NMediaSample> decoded = m_decoder->pullSample())
                            m_output->pushSample(decoded.get());
                } else if (m_formats[size_t(m_currentFormat)].wFormatTag == kWaveFormatPCM) {
                    m_output->pushSample(sample.get());
                }
            }
        }
        buffered = std::max(0.0, m_output->queuedDuration());
    }
    const uint64_t delay = (now() - m_waveArrival) + uint64_t(buffered * 1000.0);
    NSmartPtr<wStream> confirm = pdu(SNDC_WAVECONFIRM, 4);
    confirm->writeUInt16(uint16_t(m_waveTimeStamp + delay));
    confirm->writeUInt8(m_blockNo);
    confirm->writeUInt8(0);
    m_confirmations.push_back({ confirm, m_waveArrival + delay });
    if (m_host != nullptr)
        m_host->setSoundInterval(kIntervalMs);
}

void RDPSoundChannel::processVolume(wStream* s, size_t end)
{
    if (end - s->position() < 4)
        return;
    const uint32_t volume = s->readUInt32();
    NLog(kTag, this, kNLogDebug, "dwVolume 0x%X", volume);
    // The low word is the left channel, the high word the right; the output has one volume for both.
    const uint32_t loudest = std::max(volume & 0xFFFF, volume >> 16);
    if (m_output)
        m_output->setVolume(float(double(loudest) / 65535.0));
}

void RDPSoundChannel::processClose()
{
    NLog(kTag, this, kNLogDebug, "server closes.");
    if (m_output) {
        m_output->setState(kNAudioOutStopped);
        m_output->setState(kNAudioOutPlaying);
    }
    m_closeTime = now() + kCloseDelayMs;
    if (m_host != nullptr)
        m_host->setSoundInterval(kIntervalMs);
}

void RDPSoundChannel::onInterval()
{
    const uint64_t t = now();
    while (!m_confirmations.empty() && m_confirmations.front().due <= t) {
        NSmartPtr<wStream> confirm = m_confirmations.front().pdu;
        m_confirmations.pop_front();
        send(confirm);
    }
    if (m_playing && m_closeTime != 0 && m_closeTime <= t) {
        if (m_output)
            m_output->setState(kNAudioOutStopped);
        m_playing = false;
        m_closeTime = 0;
        NLog(kTag, this, kNLogDebug, "processed close");
    }
    if (m_confirmations.empty() && !m_playing && m_host != nullptr)
        m_host->setSoundInterval(0);
}
