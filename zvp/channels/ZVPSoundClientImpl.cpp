#include "zvp/channels/ZVPSoundClientImpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pthread.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NDeviceInfo.h"
#include "net/MMultichannel.h"
#include "zvp/wire/ZVPRecording.h"

N_REGISTER_CLASS(ZVPSoundClientImpl, ZVPSoundClient)

namespace {

constexpr const char* kTag = "ZVPSoundClient";
constexpr int32_t kChannelClosed = -103;

bool containsType(const NArray* types, const NMediaType* type)
{
    if (types == nullptr || type == nullptr)
        return false;
    for (uint64_t i = 0; i < types->count(); ++i) {
        if (type->isEqual(types->rawObjectAtIndex(i)))
            return true;
    }
    return false;
}

int64_t microseconds(double seconds)
{
    return static_cast<int64_t>(seconds * 1000000.0);
}

} // namespace

ZVPSoundClientImpl::ZVPSoundClientImpl()
{
    // The base reports undecodable messages to its own listeners; the session listens to `failed`.
    addChannelErrorListener(this, &ZVPSoundClientImpl::forwardFailure);
}

ZVPSoundClientImpl::~ZVPSoundClientImpl()
{
    stop();
    NLog(kTag, this, kNLogDebug, "destroyed.");
}

void ZVPSoundClientImpl::forwardFailure(ZVPClientModule*, int32_t code, NString* text)
{
    failed.fire(this, code, text);
}

void ZVPSoundClientImpl::configure(bool recording)
{
    NRecursiveLock lock(m_moduleMutex);
    m_record = recording;
}

void ZVPSoundClientImpl::setRate(int64_t numerator, int64_t denominator)
{
    NRecursiveLock lock(m_moduleMutex);
    m_speedNumerator = numerator;
    m_speedDenominator = denominator;
    m_muted = !(numerator == 1 && denominator == 1) || m_paused;
}

void ZVPSoundClientImpl::setVolume(double volume)
{
    NRecursiveLock lock(m_moduleMutex);
    m_volume = volume;
    if (m_output)
        (void)m_output->setVolume(static_cast<float>(volume));
}

double ZVPSoundClientImpl::volume()
{
    NRecursiveLock lock(m_moduleMutex);
    // An output without its stream yet has no volume of its own (-1): the one it is to get stands.
    if (m_output) {
        if (const float current = m_output->volume(); current >= 0)
            m_volume = current;
    }
    return m_volume;
}

int32_t ZVPSoundClientImpl::startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPRecording* recording)
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "starting sound");
    m_recorder = recording;
    if (recording != nullptr)
        m_record = true;
    int64_t channel = -1;
    const int32_t result = openChannel(source, destination, NData::dataWithBytes("SOUND", 5).get(), &channel);
    if (result < 0)
        return result;
    if (m_recorder)
        return m_recorder->writeChannelOpen(channel, NData::dataWithBytes("SOUND", 5).get());
    return kNResultOK;
}

int32_t ZVPSoundClientImpl::startRecorded(ZVPTransportSrc* source, int64_t channel)
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "starting recorded audio");
    m_channel = channel;
    m_source = source;
    m_recordedAudio = true;
    if (source != nullptr)
        source->addChannelHandler(channel, this, NData::dataWithBytes("SOUND", 5).get());
    return kNResultOK;
}

void ZVPSoundClientImpl::stop()
{
    Lock lock(m_moduleMutex);
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_recorder && m_channel >= 0)
        (void)m_recorder->writeChannelClose(m_channel);
    if (m_recordedAudio) {
        if (m_source)
            m_source->removeHandlerForChannel(m_channel);
    } else {
        lock.unlock();
        closeOwnChannel();
        lock.lock();
    }
    stopAudio(lock);
}

void ZVPSoundClientImpl::timingInfo(int64_t* encodingDelay, int64_t* buffered)
{
    NRecursiveLock lock(m_moduleMutex);
    if (encodingDelay != nullptr)
        *encodingDelay = m_encodingDelay;
    if (buffered != nullptr)
        *buffered = m_bufferedTime;
}

double ZVPSoundClientImpl::jitter()
{
    NRecursiveLock lock(m_moduleMutex);
    return double(m_targetLatency) / 1000000.0;
}

NSmartPtr<NString> ZVPSoundClientImpl::encoderName()
{
    return m_encoderName;
}

NSmartPtr<NString> ZVPSoundClientImpl::decoderName()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_decoder ? m_decoder->name() : nullptr;
}

void ZVPSoundClientImpl::setOutputFactory(std::function<NSmartPtr<NAudioOut>()> factory)
{
    NRecursiveLock lock(m_moduleMutex);
    m_outputFactory = std::move(factory);
}

void ZVPSoundClientImpl::setClock(std::function<int64_t()> clock)
{
    NRecursiveLock lock(m_moduleMutex);
    m_clock = std::move(clock);
}

void ZVPSoundClientImpl::setPipeObserver(std::function<void(NString*)> observer)
{
    NRecursiveLock lock(m_moduleMutex);
    m_pipeObserver = std::move(observer);
}

NSmartPtr<NArray> ZVPSoundClientImpl::serverFormats()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverFormats;
}

NSmartPtr<NArray> ZVPSoundClientImpl::acceptedFormats()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_acceptedFormats;
}

int64_t ZVPSoundClientImpl::targetLatency()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_targetLatency;
}

uint64_t ZVPSoundClientImpl::jitterEntryCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_jitter.size();
}

bool ZVPSoundClientImpl::isMuted()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_muted;
}

bool ZVPSoundClientImpl::isIdle()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_idle;
}

bool ZVPSoundClientImpl::isPlaying()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_playing;
}

uint64_t ZVPSoundClientImpl::receivedCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_received->count();
}

uint64_t ZVPSoundClientImpl::droppedCount()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_dropped;
}

NSmartPtr<NMediaType> ZVPSoundClientImpl::currentInputType()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_currentType;
}

NSmartPtr<NAudioOut> ZVPSoundClientImpl::audioOutput()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_output;
}

int64_t ZVPSoundClientImpl::now()
{
    return m_clock ? m_clock() : static_cast<int64_t>(NUptimeMicroseconds());
}

void ZVPSoundClientImpl::onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status)
{
    if (status < 0) {
        failed.fire(this, static_cast<int32_t>(status), nullptr);
        return;
    }
    NRecursiveLock lock(m_moduleMutex);
    NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
    NSmartPtr<NOutputStream> stream = channels ? channels->openChannel(channel) : nullptr;
    setChannelStream(stream.get());
    ZVPSoundMessageClientHello hello;
    (void)m_sender.send(this, &hello);
}

void ZVPSoundClientImpl::onChannelClosed(int64_t)
{
    failed.fire(this, kChannelClosed, NString::stringWithUTF8String("channel closed").get());
}

int32_t ZVPSoundClientImpl::onMessage(const uint8_t* bytes, uint64_t length)
{
    std::vector<Failure> failures;
    int32_t result = kNResultOK;
    {
        Lock lock(m_moduleMutex);
        NBinaryDecoder decoder;
        uint8_t type = 0;
        result = ZVPScheme::readType(&decoder, bytes, length, &type);
        if (result < 0)
            return result;
        if (m_recorder)
            (void)m_recorder->writeData(m_channel, bytes, length);
        result = handleMessage(type, &decoder, bytes, length, &failures, lock);
    }
    // Fired without the client's lock: the session calls back in under its own.
    for (const Failure& failure : failures)
        failed.fire(this, failure.code, failure.text.get());
    return result;
}

int32_t ZVPSoundClientImpl::handleMessage(
    uint8_t type, NBinaryDecoder* decoder, const uint8_t*, uint64_t, std::vector<Failure>* failures, Lock& lock)
{
    switch (type) {
    case kZVPSoundServerFormats: {
        stopAudio(lock);
        ZVPSoundMessageServerFormats formats;
        const int32_t result = formats.decodeWithDecoder(decoder);
        m_serverFormats = formats.m_formats;
        if (const int32_t session = setUpAudioOutput(); session < 0) {
            NLog(kTag, this, kNLogWarn, "audio session fail");
            failures->push_back({ session, NString::stringWithUTF8String("audio session fail") });
            return kNResultOK;
        }
        m_acceptedFormats = computeAcceptedFormats();
        ZVPSoundMessageClientFormats reply;
        reply.m_formats = m_acceptedFormats;
        if (!m_recordedAudio)
            (void)m_sender.send(this, &reply);
        if (m_recorder) {
            auto encoder = nMake<NBinaryEncoder>();
            if (reply.encodeWithEncoder(encoder.get()) >= 0)
                (void)m_recorder->writeData(m_channel, encoder->buffer()->bytes(), encoder->buffer()->length());
        }
        return result;
    }
    case kZVPSoundClientFormats:
        NLog(kTag, this, kNLogDebug, "Got client formats");
        return kNResultOK;
    case kZVPSoundSample: {
        ZVPSoundMessageSample message;
        const int32_t result = message.decodeWithDecoder(decoder);
        NSmartPtr<NMediaSample> sample = message.m_sample;
        if (result < 0 || !sample) {
            NLog(kTag, this, kNLogDebug, "failed to decode");
            return result;
        }
        m_encodingDelay = message.m_encodingDelay;
        m_bufferedTime = microseconds(m_decoded->duration());
        if (sample->type() == nullptr) {
            // The index comes from the server: one outside the accepted list names no format.
            auto* mutableSample = queryInterfaceAs<NMutableMediaSample>(sample.get());
            const int64_t index = message.m_formatIndex;
            if (mutableSample == nullptr || index < 0 || uint64_t(index) >= m_acceptedFormats->count()) {
                NLog(kTag, this, kNLogDebug, "failed to decode");
                return kNResultOK;
            }
            mutableSample->setType(queryInterfaceAs<NMediaType>(m_acceptedFormats->rawObjectAtIndex(uint64_t(index))));
        }
        addJitterEntry(sample);
        if (!m_muted)
            m_received->addObject(sample.get());
        else
            NLog(kTag, this, kNLogDebug, "muted, skipping");
        if (m_stopped)
            return result;
        if (!m_thread.joinable()) {
            const uint64_t generation = m_generation;
            m_thread = std::thread([this, generation] { playbackThread(generation); });
        }
        m_idle = false;
        m_wake.notify_all();
        return result;
    }
    case kZVPSoundTraining: {
        ZVPSoundMessageTraining training;
        const int32_t result = training.decodeWithDecoder(decoder);
        if (result < 0)
            return result;
        ZVPSoundMessageTrainingAck ack;
        ack.m_id = training.m_id;
        ack.m_received = training.m_payload ? int64_t(training.m_payload->length()) : 0;
        if (!m_recordedAudio)
            (void)m_sender.send(this, &ack);
        return result;
    }
    case kZVPSoundError: {
        ZVPSoundMessageError error;
        const int32_t result = error.decodeWithDecoder(decoder);
        if (result >= 0)
            failures->push_back({ int32_t(error.m_code), error.m_text });
        return result;
    }
    default:
        return kNResultFail;
    }
}

int32_t ZVPSoundClientImpl::setUpAudioOutput()
{
    const int32_t result = NDeviceAudioSession::create()->activate(NDeviceAudioSession::kModePlayback, 0);
    if (result < 0)
        return result;
    if (!m_output) {
        m_output = m_outputFactory ? m_outputFactory() : NAudioOut::create();
        if (m_output)
            (void)m_output->setVolume(static_cast<float>(m_volume));
    }
    return result;
}

NSmartPtr<NAudioDecoder> ZVPSoundClientImpl::findDecoder(NMediaType* type)
{
    NClassFactory* factory = NClassFactory::shared();
    const uint64_t count = factory->implementationCount(kNClassFactoryById, NAudioDecoder::kClassName);
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NAudioDecoder> decoder
            = factory->createInstance(kNClassFactoryById, NAudioDecoder::kClassName, i).as<NAudioDecoder>();
        if (decoder && decoder->setInputType(type) >= 0)
            return decoder;
    }
    return nullptr;
}

NSmartPtr<NMutableArray> ZVPSoundClientImpl::computeAcceptedFormats()
{
    NSmartPtr<NMutableArray> accepted = NMutableArray::array();
    for (uint64_t i = 0; i < m_serverFormats->count(); ++i) {
        auto* format = queryInterfaceAs<NMediaType>(m_serverFormats->rawObjectAtIndex(i));
        if (format == nullptr)
            continue;
        bool take = false;
        if (format->subtype() == kNMediaTypePCM)
            take = true;
        else if (format->subtype() == kNMediaTypeOpus)
            take = bool(findDecoder(format));
        // AAC is not offered while recording or playing back a recording.
        else if (format->subtype() == kNMediaTypeMP4A && !m_record && !m_recordedAudio)
            take = bool(findDecoder(format));
        if (take)
            accepted->addObject(format);
    }
    return accepted;
}

void ZVPSoundClientImpl::addJitterEntry(NMediaSample* sample)
{
    const int64_t arrival = now();
    // The peer's time stamp can be anything: it is held to about a century either way, where differences of two
    // stay within range, and one that is no number counts as zero.
    constexpr double kTimeLimit = 4.0e15;
    const double micros = sample->time() * 1000000.0;
    const auto sampleTime
        = static_cast<int64_t>(std::isnan(micros) ? 0.0 : std::clamp(micros, -kTimeLimit, kTimeLimit));
    int64_t jitter = 0;
    if (!m_jitter.empty()) {
        const JitterEntry& last = m_jitter.back();
        jitter = std::abs((arrival - last.arrival) - (sampleTime - last.sampleTime));
    }
    m_jitter.push_back({ arrival, sampleTime, jitter });
    while (!m_jitter.empty() && arrival - m_jitter.front().arrival > kJitterWindow)
        m_jitter.erase(m_jitter.begin());
    int64_t largest = 0;
    for (const JitterEntry& entry : m_jitter)
        largest = std::max(largest, entry.jitter);
    m_targetLatency = std::clamp(largest, kMinLatency, kMaxLatency);
}

void ZVPSoundClientImpl::playbackThread(uint64_t generation)
{
    pthread_setname_np(pthread_self(), "ZVPSoundClient");
    Lock lock(m_moduleMutex);
    while (m_generation == generation) {
        feedOutput(lock, generation);
        if (m_generation != generation)
            break;
        bool decoded = false;
        if (decodeNextSample(&decoded) < 0)
            NLog(kTag, this, kNLogDebug, "decode sample fail");
        // Samples that came while the thread was busy are taken up, and fed, before it sleeps.
        if (m_idle && !decoded && m_received->count() == 0)
            m_wake.wait(lock, [&] { return m_generation != generation || !m_idle; });
        else if (!decoded)
            m_wake.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void ZVPSoundClientImpl::feedOutput(Lock& lock, uint64_t generation)
{
    while (m_generation == generation) {
        if (!m_output)
            return;
        const double queued = m_output->queuedDuration();
        const bool haveDecoded = m_decoded->count() > 0;
        if (!haveDecoded) {
            if (queued >= kFeedThreshold)
                return;
            if (queued < kUnderrunThreshold) {
                m_underrun = true;
                if (m_converter)
                    m_converter->reset();
            }
            const int64_t time = now();
            if (m_silenceStart < 0)
                m_silenceStart = time;
            if (time - m_silenceStart > kSilencePause) {
                NLog(kTag, this, kNLogDebug, "silence for 2 sec, pausing");
                (void)m_output->setState(kNAudioOutPaused);
                if (m_converter)
                    m_converter->reset();
                m_playing = false;
                m_idle = true;
            }
            return;
        }
        if (m_underrun) {
            const double decodedDuration = m_decoded->duration();
            if (decodedDuration < kRestartDuration)
                return;
            NLog(kTag, this, kNLogDebug, "has enough samples %f, restarting playback", decodedDuration);
            m_underrun = false;
        }
        m_silenceStart = -1000000;
        m_idle = false;
        NSmartPtr<NMediaSample> sample = m_decoded->popSample();
        if (playSample(sample, lock) < 0) {
            // A stop woke the push: nothing to rebuild.
            if (m_generation != generation)
                return;
            NLog(kTag, this, kNLogDebug, "process sample fail, scheduling pipe reinit");
            m_playing = false;
            m_output = nullptr;
            (void)setUpAudioOutput();
            m_currentType = nullptr;
            return;
        }
    }
}

int32_t ZVPSoundClientImpl::playSample(NMediaSample* sample, Lock& lock)
{
    if (sample == nullptr || !m_output)
        return kNResultOK;
    const int64_t queued = microseconds(m_output->queuedDuration());
    const int64_t decoded = microseconds(m_decoded->duration());
    if (queued > kDropMargin && queued + decoded > m_targetLatency + kDropMargin) {
        m_written = 0;
        ++m_dropped;
        return kNResultOK;
    }
    NSmartPtr<NAudioOut> output = m_output;
    // The push may wait for room in the output; a stop wakes it through the output's own stop.
    lock.unlock();
    const int32_t result = output->pushSample(sample);
    lock.lock();
    if (result < 0)
        return result;
    ++m_written;
    if (!m_playing && m_output == output) {
        (void)m_output->setState(kNAudioOutPlaying);
        m_playing = true;
    }
    return kNResultOK;
}

int32_t ZVPSoundClientImpl::decodeNextSample(bool* decoded)
{
    NSmartPtr<NMediaSample> sample = takeFirstSample(m_received);
    if (!sample)
        return kNResultOK;
    *decoded = true;
    if (!m_recordedAudio) {
        ZVPSoundMessageSampleAck ack;
        ack.m_time = sample->time();
        // Nothing is queued while there is no output.
        ack.m_queued = m_output ? microseconds(m_output->queuedDuration()) : 0;
        (void)m_sender.send(this, &ack);
    }
    if (setMediaType(sample->type()) < 0) {
        NLog(kTag, this, kNLogDebug, "Failed to reinit pipe");
        return kNResultOK;
    }
    if (!m_decoder) {
        appendDecoded(sample);
        return kNResultOK;
    }
    const int32_t result = m_decoder->pushSample(sample);
    while (NSmartPtr<NMediaSample> output = m_decoder->pullSample())
        appendDecoded(output);
    return result;
}

void ZVPSoundClientImpl::appendDecoded(NMediaSample* sample)
{
    NSmartPtr<NMediaSample> converted = m_converter ? m_converter->convert(sample) : NSmartPtr<NMediaSample>(sample);
    if (converted)
        m_decoded->addSample(converted.get());
}

void ZVPSoundClientImpl::stopAudio(Lock& lock)
{
    if (m_output) {
        NLog(kTag, this, kNLogDebug, "stopping audio out");
        (void)m_output->setState(kNAudioOutStopped);
    }
    ++m_generation;
    m_wake.notify_all();
    if (m_thread.joinable()) {
        NLog(kTag, this, kNLogDebug, "stopping thread");
        std::thread thread = std::move(m_thread);
        lock.unlock();
        thread.join();
        lock.lock();
    }
    m_playing = false;
    m_currentType = nullptr;
    m_decoder = nullptr;
    m_converter = nullptr;
    m_output = nullptr;
    m_decoded->removeAllSamples();
}

int32_t ZVPSoundClientImpl::setUpPath(NMediaType* type, const NArray* supported)
{
    if (containsType(supported, type))
        return m_output->setInputType(type);
    auto converter = nMake<NPCMConverter>();
    if (const int32_t result = converter->setInputType(type); result < 0)
        return result;
    NSmartPtr<NMutableArray> offered = converter->outputTypes();
    for (uint64_t i = 0; offered && i < offered->count(); ++i) {
        auto* candidate = queryInterfaceAs<NMediaType>(offered->rawObjectAtIndex(i));
        if (!containsType(supported, candidate))
            continue;
        if (m_output->setInputType(candidate) >= 0 && converter->setOutputType(candidate) >= 0) {
            m_converter = converter;
            return kNResultOK;
        }
    }
    return kNResultFail;
}

int32_t ZVPSoundClientImpl::setMediaType(NMediaType* type)
{
    if (type == nullptr)
        return kNResultFail;
    if (m_currentType && m_currentType->isEqual(type))
        return kNResultOK;
    NLog(kTag, this, kNLogDebug, "new or changing media type %N", type);
    if (m_playing) {
        NLog(kTag, this, kNLogDebug, "stopping playback");
        if (m_output)
            (void)m_output->setState(kNAudioOutStopped);
        m_playing = false;
    }
    m_converter = nullptr;
    m_decoder = nullptr;
    if (!m_output)
        return kNResultFail;
    NSmartPtr<NArray> supported = m_output->supportedTypes();
    int32_t result = kNResultFail;
    if (type->subtype() == kNMediaTypePCM) {
        result = setUpPath(type, supported);
    } else if (type->subtype() == kNMediaTypeOpus || type->subtype() == kNMediaTypeMP4A) {
        NSmartPtr<NAudioDecoder> decoder = findDecoder(type);
        if (!decoder)
            return kNResultFail;
        NSmartPtr<NArray> outputs = decoder->outputTypes();
        for (uint64_t i = 0; outputs && i < outputs->count(); ++i) {
            result = setUpPath(queryInterfaceAs<NMediaType>(outputs->rawObjectAtIndex(i)), supported);
            if (result >= 0)
                break;
        }
        if (result >= 0)
            m_decoder = decoder;
    }
    if (result < 0) {
        m_converter = nullptr;
        return result;
    }
    m_currentType = type;
    // The output's stream exists from its input type on: a volume set before it goes to the stream now.
    (void)m_output->setVolume(static_cast<float>(m_volume));
    (void)m_output->setState(kNAudioOutPaused);
    if (m_pipeObserver)
        m_pipeObserver(m_decoder ? m_decoder->name().get() : nullptr);
    return result;
}
