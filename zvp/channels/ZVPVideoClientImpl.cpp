#include "zvp/channels/ZVPVideoClientImpl.h"

#include <algorithm>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "media/NCodecParams.h"
#include "net/MChannelStream.h"
#include "session/ZVRemoteConnectionInfo.h"
#include "settings/RFBServerSettings.h"
#include "settings/protocols/ZVPSettings.h"

N_REGISTER_CLASS(ZVPVideoClientImpl, ZVPVideoClient)

namespace {
constexpr const char* kTag = "ZVPVideoClient";
// Frames that may wait in playback before the player is held back.
constexpr size_t kPlaybackPendingFrames = 2;
constexpr uint64_t kRateInterval = 1000001;
constexpr int64_t kCappedWidth = 1920;
constexpr int64_t kCappedHeight = 1080;
} // namespace

ZVPVideoClientImpl::ZVPVideoClientImpl()
    : m_recordEncoder(nMake<NBinaryEncoder>())
{
    setMessageLimit(kMessageLimit);
    for (CursorSlot& slot : m_cursors)
        slot = CursorSlot {};
    // The base reports undecodable messages to its own listeners; the session listens to `failed`.
    addChannelErrorListener(this, &ZVPVideoClientImpl::forwardFailure);
}

ZVPVideoClientImpl::~ZVPVideoClientImpl()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
    stop();
}

void ZVPVideoClientImpl::forwardFailure(ZVPClientModule*, int32_t code, NString* text)
{
    failed.fire(this, code, text);
}

void ZVPVideoClientImpl::configure(bool hardwareDecodingOff, bool hevcOff, bool additionalDisplay, ZVPRecording* recording)
{
    NRecursiveLock lock(m_moduleMutex);
    m_noHardware = hardwareDecodingOff;
    m_hevcDisabled = hevcOff;
    m_additionalDisplay = additionalDisplay;
    m_recording = recording;
}

bool ZVPVideoClientImpl::setting(const char* key)
{
    if (!m_settings)
        return false;
    NSmartPtr<NObject> value = m_settings->valueForKey(NString::stringWithUTF8String(key).get());
    const NNumber* number = value ? queryInterfaceAs<NNumber>(value.get()) : nullptr;
    return number != nullptr && number->boolValue();
}

int32_t ZVPVideoClientImpl::startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPSettings* settings)
{
    return start(source, destination, settings);
}

int32_t ZVPVideoClientImpl::start(ZVPTransportSrc* source, ZVPTransportDest* destination, RFBServerSettings* settings)
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "starting video client");
    m_settings = settings;
    int64_t channel = -1;
    NSmartPtr<NData> name = NData::dataWithBytes("VIDEO", 5);
    const int32_t result = openChannel(source, destination, name.get(), &channel);
    if (result < 0)
        return result;
    if (m_recording)
        return m_recording->writeChannelOpen(channel, name.get());
    return kNResultOK;
}

int32_t ZVPVideoClientImpl::startRecorded(ZVPTransportSrc* source, int64_t channel)
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "starting recorded video chan %d", channel);
    m_playback = true;
    m_source = source;
    m_channel = channel;
    if (source)
        source->addChannelHandler(channel, this, NData::dataWithBytes("VIDEO", 5).get());
    return kNResultOK;
}

void ZVPVideoClientImpl::onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status)
{
    NRecursiveLock lock(m_moduleMutex);
    NSmartPtr<MMultichannelDest> channels = destination ? destination->multichannelDest() : nullptr;
    NSmartPtr<NOutputStream> stream = channels && status >= 0 ? channels->openChannel(channel) : nullptr;
    NLog(kTag, this, kNLogDebug, "video dest %p", static_cast<const void*>(stream.get()));
    if (status < 0) {
        NLog(kTag, this, kNLogWarn, "video open failed");
        lock.unlock();
        reportChannelError(static_cast<int32_t>(status), static_cast<NString*>(nullptr));
        return;
    }
    setChannelStream(stream.get());
    m_channelOpened = true;
    NLog(kTag, this, kNLogDebug, "video opened");
    ZVPVideoMessageClientHello hello;
    (void)send(&hello);
}

void ZVPVideoClientImpl::onChannelClosed(int64_t)
{
    reportChannelError(kNResultEOF, static_cast<NString*>(nullptr));
}

int32_t ZVPVideoClientImpl::send(MDataCoding* message)
{
    NRecursiveLock lock(m_moduleMutex);
    return m_sender.send(this, message);
}

void ZVPVideoClientImpl::record(MDataCoding* message)
{
    if (!m_recording)
        return;
    NMutableData* buffer = m_recordEncoder->buffer();
    (void)buffer->setLength(0);
    if (message->encodeWithEncoder(m_recordEncoder.get()) >= 0)
        (void)m_recording->writeData(m_channel, buffer->bytes(), buffer->length());
}

void ZVPVideoClientImpl::decoderCapabilities(ZVPDecoderCapability* h264, ZVPDecoderCapability* hevc)
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "calculating decoder info");
    *h264 = {};
    *hevc = {};
    for (uint64_t alternative = 0;; ++alternative) {
        NSmartPtr<NVideoDecoder> decoder = NClassFactory::create<NVideoDecoder>(alternative);
        if (!decoder)
            break;
        auto* params = queryInterfaceAs<MH264DecoderParams>(decoder.get());
        if (params == nullptr)
            continue;
        // No decoder here answers an HEVC parameter interface, so HEVC is never offered.
        ZVPDecoderCapability found;
        NIntSize size;
        uint64_t macroblocks = 0;
        (void)params->profileAndLevel(&found.profile, &found.level);
        (void)params->maxSize(&size);
        (void)params->maxMacroblocks(&macroblocks);
        found.maxWidth = size.width;
        found.maxHeight = size.height;
        found.maxMacroblocks = static_cast<int64_t>(macroblocks);
        if (found.maxMacroblocks > h264->maxMacroblocks)
            *h264 = found;
    }
    if (m_h264Capped) {
        if (h264->maxWidth >= kCappedWidth + 1) {
            NLog(kTag, this, kNLogDebug, "forcing max H.264 width to 1920");
            h264->maxWidth = kCappedWidth;
        }
        if (h264->maxHeight >= kCappedHeight + 1) {
            NLog(kTag, this, kNLogDebug, "forcing max H.264 height to 1080");
            h264->maxHeight = kCappedHeight;
        }
    }
}

std::vector<int64_t> ZVPVideoClientImpl::codecList(const ZVPDecoderCapability& h264, const ZVPDecoderCapability& hevc)
{
    NRecursiveLock lock(m_moduleMutex);
    std::vector<int64_t> codecs;
    if (h264.maxWidth >= 1 && setting("zvp.enableH264"))
        codecs.push_back(kZVPCodecH264);
    if (hevc.maxWidth >= 1 && setting("zvp.enableHEVC"))
        codecs.push_back(kZVPCodecHEVC);
    codecs.push_back(kZVPCodecNVS);
    return codecs;
}

void ZVPVideoClientImpl::sendClientInfo()
{
    ZVPVideoMessageClientInfo info;
    decoderCapabilities(&info.m_h264, &info.m_hevc);
    info.m_codecs = codecList(info.m_h264, info.m_hevc);
    if (setting("zvp.disableH264HWEnc"))
        info.m_options.push_back(kZVPVideoOptionNoH264HWEnc);
    if (setting("zvp.disableHEVCHWEnc"))
        info.m_options.push_back(kZVPVideoOptionNoHEVCHWEnc);
    if (m_additionalDisplay)
        info.m_options.push_back(kZVPVideoOptionAdditionalDisplay);
    info.m_cursorSlots = kCursorSlots;
    NLog(kTag, this, kNLogDebug, "max h264 res %d:%d", info.m_h264.maxWidth, info.m_h264.maxHeight);
    NLog(kTag, this, kNLogDebug, "max HEVC res %d:%d", info.m_hevc.maxWidth, info.m_hevc.maxHeight);
    (void)send(&info);
}

void ZVPVideoClientImpl::enqueue(NObject* message)
{
    m_queue.emplace_back(message);
    m_deepestQueue = std::max<uint64_t>(m_deepestQueue, m_queue.size());
    m_workAvailable.notify_all();
}

int32_t ZVPVideoClientImpl::onMessage(const uint8_t* bytes, uint64_t length)
{
    NRecursiveLock lock(m_moduleMutex);
    if (m_stopping || m_channelFailed)
        return kNResultOK;
    NBinaryDecoder decoder;
    uint8_t type = 0;
    if (int32_t result = ZVPScheme::readType(&decoder, bytes, length, &type); result < 0)
        return result;
    if (m_recording)
        (void)m_recording->writeData(m_channel, bytes, length);
    NSmartPtr<NObject> object;
    switch (type) {
    case kZVPVideoServerInfo: {
        if (int32_t result = m_serverInfo.decodeWithDecoder(&decoder); result < 0)
            return result;
        m_serverInfoReceived = true;
        if (!m_playback)
            sendClientInfo();
        return kNResultOK;
    }
    case kZVPVideoDisplayInfo:
        object = nMake<ZVPVideoMessageDisplayInfo>();
        break;
    case kZVPVideoStartVideo:
        object = nMake<ZVPVideoMessageStartVideo>();
        break;
    case kZVPVideoMediaType:
        object = nMake<ZVPVideoMessageMediaType>();
        break;
    case kZVPVideoFrameData:
        object = nMake<ZVPVideoMessageFrameData>();
        break;
    case kZVPVideoError:
        object = nMake<ZVPVideoMessageError>();
        break;
    case kZVPVideoLockScreenStatus:
        object = nMake<ZVPVideoLockScreenStatus>();
        break;
    case kZVPVideoCursorLocation:
        object = nMake<ZVPVideoMessageCursorLocation>();
        break;
    case kZVPVideoNewCursorImage:
        object = nMake<ZVPVideoMessageNewCursorImage>();
        break;
    case kZVPVideoUseCachedCursor:
        object = nMake<ZVPVideoMessageUseCachedCursor>();
        break;
    case kZVPVideoCursorVisibility:
        object = nMake<ZVPVideoMessageCursorVisibility>();
        break;
    case kZVPVideoStateChange:
        object = nMake<ZVPVideoStateChange>();
        break;
    case kZVPVideoBeep:
        enqueue(nMake<ZVPVideoMessageBeep>().get());
        return kNResultOK;
    case kZVPVideoFrameMarker:
        return kNResultOK;
    default:
        NLog(kTag, this, kNLogDebug, "unknown message %d, ignoring", type);
        return kNResultOK;
    }
    auto* message = queryInterfaceAs<MDataCoding>(object.get());
    if (int32_t result = message->decodeWithDecoder(&decoder); result < 0)
        return result;
    if (auto* frame = queryInterfaceAs<ZVPVideoMessageFrameData>(object.get())) {
        PendingFrame pending;
        pending.receiptTime = NUptimeMicroseconds();
        pending.captureDelay = frame->m_captureDelay;
        pending.encodingDelay = frame->m_encodingDelay;
        pending.extra = frame->m_extra;
        pending.hasQuality = frame->m_hasQuality;
        pending.quality = frame->m_quality;
        pending.hasRate = frame->m_hasRate;
        pending.rate = frame->m_rate;
        pending.encoderName = frame->m_encoderName;
        pending.encoderFrameDelay = frame->m_encoderFrameDelay;
        pending.videoInputName = frame->m_videoInputName;
        if (NSmartPtr<NMutableDictionary> attachments = frame->m_sample->attachments()) {
            pending.debugInfo = attachments->objectForKey(NSTR("debugInfo"));
            NSmartPtr<NObject> ori = attachments->objectForKey(NSTR("ori"));
            if (const auto* number = ori ? queryInterfaceAs<NNumber>(ori.get()) : nullptr)
                pending.ori = number->int64Value();
        }
        pending.bytes = frame->m_sample->buffer() ? frame->m_sample->buffer()->length() : 0;
        // What waits undecoded is bounded: a server that outruns the decoder fails the channel.
        if (m_queuedFrameBytes + pending.bytes > kQueueLimit) {
            m_channelFailed = true;
            NLog(kTag, this, kNLogWarn, "video queue overflow");
            lock.unlock();
            reportChannelError(kNResultFail, "video queue overflow");
            return kNResultOK;
        }
        m_queuedFrameBytes += pending.bytes;
        m_pending.push_back(std::move(pending));
        enqueue(object.get());
        if (m_playback) {
            while (m_pending.size() >= kPlaybackPendingFrames && !m_stopping)
                m_queueSpace.wait(lock);
        }
        return kNResultOK;
    }
    enqueue(object.get());
    if (type == kZVPVideoDisplayInfo && !m_thread && !m_stopping) {
        // The thread keeps its client alive: a stop that cannot wait for it (below) lets it end on its own.
        retain();
        m_thread = NThread::threadWithSelector(NSelector::withFunction([this] { threadMain(); }), kTag, false);
        m_thread->start();
    }
    return kNResultOK;
}

// ---- the session's calls ----

int32_t ZVPVideoClientImpl::requestVideo(RFBFramebuffer* framebuffer, uint32_t displayId, int64_t displayIndex,
    const NIntRect& rect, int64_t physicalWidth, int64_t physicalHeight, int32_t quality, MZVPRenderer* renderer)
{
    NRecursiveLock lock(m_moduleMutex);
    NLog(kTag, this, kNLogDebug, "sending startvideo lgl %d:%d phys %d:%d display %x", rect.width, rect.height,
        physicalWidth, physicalHeight, displayId);
    if (!m_renderer && renderer != nullptr)
        m_renderer = renderer;
    if (!m_videoOut)
        m_videoOut = nMake<ZVPVideoOut>();
    m_framebuffer = framebuffer;
    m_displayId = displayId;
    m_displayIndex = displayIndex;
    auto start = nMake<ZVPVideoMessageStartVideo>();
    start->m_displayId = displayId;
    start->m_logicalRect = rect;
    start->m_physicalSize = { physicalWidth, physicalHeight };
    start->m_quality = quality;
    decoderCapabilities(&start->m_h264, &start->m_hevc);
    start->m_codecs = codecList(start->m_h264, start->m_hevc);
    m_startVideo = start;
    (void)send(start.get());
    record(start.get());
    ++m_answers;
    m_sessionAnswered.notify_all();
    return kNResultOK;
}

int32_t ZVPVideoClientImpl::renderRecordedVideo(RFBFramebuffer* framebuffer, MZVPRenderer* renderer)
{
    NRecursiveLock lock(m_moduleMutex);
    if (!m_renderer && renderer != nullptr)
        m_renderer = renderer;
    if (!m_videoOut)
        m_videoOut = nMake<ZVPVideoOut>();
    m_framebuffer = framebuffer;
    ++m_answers;
    m_sessionAnswered.notify_all();
    return kNResultOK;
}

void ZVPVideoClientImpl::wake()
{
    NRecursiveLock lock(m_moduleMutex);
    ++m_answers;
    m_sessionAnswered.notify_all();
}

void ZVPVideoClientImpl::setDisplayRect(const NIntRect& rect)
{
    NRecursiveLock lock(m_moduleMutex);
    m_viewRect = rect;
    if (m_videoLayer) {
        m_videoLayer->setContentRect(rect);
        m_videoLayer->setFrame(rect);
    }
}

void ZVPVideoClientImpl::recordCursorLocation(double x, double y)
{
    NRecursiveLock lock(m_moduleMutex);
    ZVPVideoMessageCursorLocation location;
    location.m_x = x;
    location.m_y = y;
    record(&location);
}

int32_t ZVPVideoClientImpl::setScreenSize(int64_t width, int64_t height)
{
    ZVPVideoSetScreenSize message;
    message.m_width = width;
    message.m_height = height;
    return send(&message);
}

int32_t ZVPVideoClientImpl::lockScreen(bool lock, NString* text)
{
    NLog(kTag, this, kNLogDebug, "Sending lock %d screen message", lock ? 1 : 0);
    ZVPVideoLockScreen message;
    message.m_lock = lock;
    message.m_text = text;
    return send(&message);
}

int32_t ZVPVideoClientImpl::setDisplayMode(uint32_t displayId, uint32_t modeId)
{
    NLog(kTag, this, kNLogDebug, "setDisplayMode %x", modeId);
    ZVPVideoMessageSetDisplayMode message;
    message.m_displayId = displayId;
    message.m_modeId = modeId;
    return send(&message);
}

std::vector<int64_t> ZVPVideoClientImpl::serverCodecs()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverInfo.m_codecs;
}

std::vector<int64_t> ZVPVideoClientImpl::serverExtraCodes()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_serverInfo.m_extraCodes;
}

ZVPVideoStatistics ZVPVideoClientImpl::statistics()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_statistics;
}

NSmartPtr<NString> ZVPVideoClientImpl::decoderName()
{
    NRecursiveLock lock(m_moduleMutex);
    if (!m_stream)
        return nullptr;
    if (m_stream->decoder)
        return m_stream->decoder->name();
    return m_stream->tileDecoder ? m_stream->tileDecoder->name() : nullptr;
}

double ZVPVideoClientImpl::framesPerSecond()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_statistics.framesPerSecond;
}

NIntSize ZVPVideoClientImpl::layerSize()
{
    NRecursiveLock lock(m_moduleMutex);
    ZVPLayer* layer = m_videoLayer ? m_videoLayer.get() : m_frameBufferLayer.get();
    if (layer == nullptr)
        return {};
    const NIntRect rect = layer->contentRect();
    return { rect.width, rect.height };
}

uint64_t ZVPVideoClientImpl::deepestQueue()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_deepestQueue;
}

bool ZVPVideoClientImpl::hasThread()
{
    NRecursiveLock lock(m_moduleMutex);
    return m_thread != nullptr;
}

bool ZVPVideoClientImpl::waitUntilIdle(double seconds)
{
    NRecursiveLock lock(m_moduleMutex);
    const double deadline = NMonotonicSeconds() + seconds;
    while (!m_queue.empty() && m_thread && !m_threadEnded && !m_stopping) {
        const double left = deadline - NMonotonicSeconds();
        if (left <= 0)
            return false;
        (void)condWaitSeconds(m_queueSpace, lock, std::min(left, 0.5));
    }
    return true;
}

void ZVPVideoClientImpl::setPictureObserver(std::function<void(NMediaSample*)> observer)
{
    NRecursiveLock lock(m_moduleMutex);
    m_pictureObserver = std::move(observer);
}

NSmartPtr<NObject> ZVPVideoClientImpl::takeLayer()
{
    NRecursiveLock lock(m_moduleMutex);
    if (m_videoLayer) {
        NSmartPtr<NObject> layer = m_videoLayer.get();
        m_videoLayer = nullptr;
        if (m_videoOut)
            m_videoOut->setTarget(nullptr);
        return layer;
    }
    NSmartPtr<NObject> layer = m_frameBufferLayer.get();
    m_frameBufferLayer = nullptr;
    return layer;
}

void ZVPVideoClientImpl::detachLayers()
{
    NRecursiveLock lock(m_moduleMutex);
    if (m_renderer) {
        if (m_videoLayer)
            m_renderer->removeLayer(m_videoLayer.get());
        if (m_frameBufferLayer)
            m_renderer->removeLayer(m_frameBufferLayer.get());
    }
    if (m_videoOut)
        m_videoOut->setTarget(nullptr);
}

void ZVPVideoClientImpl::reset()
{
    // A new connection of the same session: the next DisplayInfo starts over.
    NRecursiveLock lock(m_moduleMutex);
    m_serverInfoReceived = false;
}

void ZVPVideoClientImpl::stop()
{
    NRecursiveLock lock(m_moduleMutex);
    if (m_stopping)
        return;
    NLog(kTag, this, kNLogDebug, "stop");
    m_stopping = true;
    detachLayers();
    if (m_recording && m_channel >= 0)
        (void)m_recording->writeChannelClose(m_channel);
    if (m_channelOpened || (!m_playback && m_channel >= 0)) {
        lock.unlock();
        closeOwnChannel();
        lock.lock();
    } else if (m_playback && m_source) {
        m_source->removeHandlerForChannel(m_channel);
    }
    if (NSmartPtr<NThread> thread = m_thread) {
        m_threadCancelled = true;
        thread->cancel();
        m_workAvailable.notify_all();
        m_sessionAnswered.notify_all();
        m_queueSpace.notify_all();
        // A thread that stops its own client cannot wait for itself; nor can a stop that comes while the
        // thread is inside an event, whose handler may wait for a lock of the caller's. The thread then ends
        // on its own as the handler returns.
        if (NThread::currentThread().get() != thread.get() && !m_inEvent) {
            lock.unlock();
            thread->join();
            lock.lock();
            m_thread = nullptr;
        }
    }
    m_queueSpace.notify_all();
    NLog(kTag, this, kNLogDebug, "stopped");
}

// ---- the decoding thread ----

template <class Fire> bool ZVPVideoClientImpl::fireAndWait(NRecursiveLock& lock, bool awaitAnswer, Fire fire)
{
    const uint64_t answers = m_answers;
    if (!fireUnlocked(lock, fire))
        return false;
    while (awaitAnswer && m_answers == answers && !m_stopping)
        m_sessionAnswered.wait(lock);
    return !m_stopping;
}

void ZVPVideoClientImpl::threadMain()
{
    {
        NRecursiveLock lock(m_moduleMutex);
        runThread(lock);
        m_threadEnded = true;
        m_queueSpace.notify_all();
    }
    // May be the last reference: nothing of the client is touched after it.
    release();
}

template <class Fire> bool ZVPVideoClientImpl::fireUnlocked(NRecursiveLock& lock, Fire fire)
{
    if (m_stopping)
        return false;
    m_inEvent = true;
    lock.unlock();
    fire();
    lock.lock();
    m_inEvent = false;
    return !m_stopping;
}

void ZVPVideoClientImpl::runThread(NRecursiveLock& lock)
{
    for (;;) {
        while (m_queue.empty() && !m_stopping)
            m_workAvailable.wait(lock);
        if (m_stopping)
            return;
        NSmartPtr<NObject> message = m_queue.front();
        bool end = false;
        const int32_t result = handleQueued(lock, message.get(), &end);
        if (end || m_stopping)
            return;
        if (result < 0) {
            NLog(kTag, this, kNLogWarn, "video thread failed %d", result);
            m_threadEnded = true;
            (void)fireUnlocked(lock, [&] { reportChannelError(result, static_cast<NString*>(nullptr)); });
            return;
        }
        m_queue.pop_front();
        m_queueSpace.notify_all();
    }
}

int32_t ZVPVideoClientImpl::handleQueued(NRecursiveLock& lock, NObject* message, bool* end)
{
    if (auto* frame = queryInterfaceAs<ZVPVideoMessageFrameData>(message))
        return decodeFrame(lock, frame, end);
    if (auto* media = queryInterfaceAs<ZVPVideoMessageMediaType>(message)) {
        NSmartPtr<NMediaType> type = media->m_type;
        NLog(kTag, this, kNLogDebug, "handling format change %N", type->description().get());
        const int64_t width = type->int64ForKey(kNMediaTypeWidth);
        const int64_t height = type->int64ForKey(kNMediaTypeHeight);
        if (!fireAndWait(lock, true, [&] {
                mediaTypeReceived.fire(this, type.get());
                videoSizeChanged.fire(this, width, height);
            })) {
            *end = true;
            return kNResultOK;
        }
        const int32_t result = setUpStream(type.get());
        if (result < 0) {
            NLog(kTag, this, kNLogWarn, "reinit pipe failed");
            return fallBack(type.get()) ? kNResultOK : result;
        }
        NLog(kTag, this, kNLogDebug, "pipe was reinitialized");
        return kNResultOK;
    }
    if (auto* display = queryInterfaceAs<ZVPVideoMessageDisplayInfo>(message)) {
        NLog(kTag, this, kNLogDebug, "di message");
        auto info = nMake<ZVPVideoDisplayInfo>();
        info->mainDisplayId = display->m_mainDisplayId;
        info->physicalRect = display->m_physicalRect;
        info->logicalRect = display->m_logicalRect;
        info->displays = display->m_displays.get();
        info->customSize = display->m_serverFlag;
        *end = !fireAndWait(lock, true, [&] { displayInfoReceived.fire(this, info.get()); });
        return kNResultOK;
    }
    if (auto* error = queryInterfaceAs<ZVPVideoMessageError>(message)) {
        NLog(kTag, this, kNLogWarn, "error from server %d (%N)", error->m_code, error->m_text.get());
        NSmartPtr<NString> text = error->m_text;
        const int32_t code = static_cast<int32_t>(error->m_code);
        *end = !fireUnlocked(lock, [&] { reportChannelError(code, text.get()); });
        return kNResultOK;
    }
    if (auto* location = queryInterfaceAs<ZVPVideoMessageCursorLocation>(message)) {
        const double x = location->m_x;
        const double y = location->m_y;
        *end = !fireAndWait(lock, false, [&] { cursorLocation.fire(this, x, y); });
        return kNResultOK;
    }
    if (auto* image = queryInterfaceAs<ZVPVideoMessageNewCursorImage>(message)) {
        // Only the cache's own slots are stored; the image is shown either way.
        if (image->m_slot >= 0 && image->m_slot < kCursorSlots)
            m_cursors[image->m_slot] = { image->m_bitmap, image->m_hotspotX, image->m_hotspotY, image->m_scale };
        NSmartPtr<NBitmap> bitmap = image->m_bitmap;
        const int32_t hx = image->m_hotspotX;
        const int32_t hy = image->m_hotspotY;
        const double scale = image->m_scale;
        *end = !fireAndWait(lock, false, [&] { cursorImage.fire(this, bitmap.get(), hx, hy, scale); });
        return kNResultOK;
    }
    if (auto* cached = queryInterfaceAs<ZVPVideoMessageUseCachedCursor>(message)) {
        if (cached->m_slot < 0 || cached->m_slot >= kCursorSlots)
            return kNResultOK;
        const CursorSlot slot = m_cursors[cached->m_slot];
        *end = !fireAndWait(
            lock, false, [&] { cursorImage.fire(this, slot.bitmap.get(), slot.hotspotX, slot.hotspotY, slot.scale); });
        return kNResultOK;
    }
    if (auto* visibility = queryInterfaceAs<ZVPVideoMessageCursorVisibility>(message)) {
        const bool visible = visibility->m_visible;
        NLog(kTag, this, kNLogDebug, "didUpdateCursorVisibility %d", visible ? 1 : 0);
        *end = !fireAndWait(lock, false, [&] { cursorVisibility.fire(this, visible); });
        return kNResultOK;
    }
    if (queryInterfaceAs<ZVPVideoMessageBeep>(message) != nullptr) {
        *end = !fireAndWait(lock, false, [&] { beep.fire(this); });
        return kNResultOK;
    }
    if (auto* status = queryInterfaceAs<ZVPVideoLockScreenStatus>(message)) {
        const bool locked = status->m_locked == 1;
        const bool available = status->m_available;
        NLog(kTag, this, kNLogDebug, "got lock screen status: locked %d avail %d", locked ? 1 : 0, available ? 1 : 0);
        *end = !fireAndWait(lock, false, [&] { lockScreenStatus.fire(this, locked, available); });
        return kNResultOK;
    }
    if (auto* state = queryInterfaceAs<ZVPVideoStateChange>(message)) {
        const bool resizeable = state->m_resizeable;
        *end = !fireAndWait(lock, false, [&] { stateChanged.fire(resizeable); });
        return kNResultOK;
    }
    if (auto* start = queryInterfaceAs<ZVPVideoMessageStartVideo>(message)) {
        const uint32_t displayId = start->m_displayId;
        *end = !fireAndWait(lock, true, [&] { recordedStartVideo.fire(this, displayId); });
        return kNResultOK;
    }
    NLog(kTag, this, kNLogDebug, "Unknown message");
    return kNResultOK;
}

void ZVPVideoClientImpl::sendAck(NMediaSample* sample, uint64_t receipt, uint64_t end)
{
    ZVPVideoMessageFrameAck ack;
    ack.m_sampleTime = sample ? sample->time() : -1.0;
    ack.m_receiptTime = static_cast<double>(receipt) / 1e6;
    ack.m_processingTime = static_cast<double>(end - receipt) / 1e6;
    (void)send(&ack);
}

int32_t ZVPVideoClientImpl::decodeFrame(NRecursiveLock& lock, ZVPVideoMessageFrameData* frame, bool* end)
{
    NSmartPtr<ZVPVideoClientStreamInfo> stream = m_stream;
    NSmartPtr<NMutableMediaSample> sample = frame->m_sample;
    if (stream && sample)
        sample->setType(stream->mediaType.get());
    PendingFrame pending;
    if (!m_pending.empty()) {
        pending = std::move(m_pending.front());
        m_pending.pop_front();
        m_queuedFrameBytes -= std::min(m_queuedFrameBytes, pending.bytes);
    }
    m_queueSpace.notify_all();
    const uint64_t start = NUptimeMicroseconds();
    const bool acknowledge = frame->m_ackRequested && !m_playback;
    int32_t result = kNResultOK;
    if (stream && stream->decoder) {
        NSmartPtr<NVideoDecoder> decoder = stream->decoder;
        lock.unlock();
        result = decoder->pushSample(sample.get());
        lock.lock();
        if (m_stopping) {
            *end = true;
            return kNResultOK;
        }
        if (result < 0) {
            NLog(kTag, this, kNLogWarn, "video dec fail %d", result);
        } else {
            while (NSmartPtr<NMediaSample> picture = decoder->pullSample()) {
                const int32_t written = m_videoOut ? m_videoOut->pushSample(picture.get()) : kNResultOK;
                if (written < 0) {
                    NLog(kTag, this, kNLogWarn, "video out write sample fail");
                    result = written;
                    break;
                }
            }
        }
        if (acknowledge)
            sendAck(sample.get(), pending.receiptTime, NUptimeMicroseconds());
    } else if (stream && stream->tileDecoder) {
        NSmartPtr<ZVPDecoder> decoder = stream->tileDecoder;
        lock.unlock();
        result = decoder->pushSample(sample.get());
        lock.lock();
        if (m_stopping) {
            *end = true;
            return kNResultOK;
        }
        if (result < 0)
            NLog(kTag, this, kNLogWarn, "zvp dec fail");
        if (acknowledge)
            sendAck(sample.get(), pending.receiptTime, NUptimeMicroseconds());
        if (result >= 0 && m_frameBufferLayer && m_framebuffer) {
            // The layer shows the whole framebuffer, whose size the stream's first frame may only now have set, at
            // the display's place on the desktop (a further display stands beside the main one).
            const NIntSize size = m_framebuffer->size();
            const NIntRect whole { 0, 0, size.width, size.height };
            const NIntRect place { m_viewRect.x, m_viewRect.y, size.width, size.height };
            const NIntRect shown = m_frameBufferLayer->sourceRect();
            const NIntRect placed = m_frameBufferLayer->frame();
            // The tile decoder sets the layer's source itself: its place is checked apart from it.
            const bool resized
                = shown.x != 0 || shown.y != 0 || shown.width != whole.width || shown.height != whole.height;
            const bool moved = placed.x != place.x || placed.y != place.y || placed.width != place.width
                || placed.height != place.height;
            if (resized || moved) {
                m_frameBufferLayer->setContentRect(whole);
                m_frameBufferLayer->setFrame(place);
            }
            NRecursiveLock layerLock(m_frameBufferLayer->mutex());
            m_framebuffer->setValid(true);
        }
    } else {
        NLog(kTag, this, kNLogDebug, "skipping old frame, waiting for new media type");
        if (acknowledge)
            sendAck(sample.get(), pending.receiptTime, NUptimeMicroseconds());
    }
    if (result < 0)
        return result;
    const uint64_t finish = NUptimeMicroseconds();
    if (stream && stream->firstFrame && (stream->decoder || stream->tileDecoder)) {
        stream->firstFrame = false;
        if (!fireAndWait(lock, true, [&] { newFrame.fire(this); })) {
            *end = true;
            return kNResultOK;
        }
    }
    ++m_framesCounted;
    if (m_rateSince == 0)
        m_rateSince = finish;
    if (finish - m_rateSince >= kRateInterval) {
        m_statistics.framesPerSecond
            = static_cast<double>(m_framesCounted) / (static_cast<double>(finish - m_rateSince) / 1e6);
        m_framesCounted = 0;
        m_rateSince = finish;
    }
    m_statistics.captureDelay = pending.captureDelay;
    m_statistics.encodingDelay = pending.encodingDelay;
    m_statistics.extra = pending.extra;
    m_statistics.bufferDelay = static_cast<int64_t>(start - std::min(start, pending.receiptTime));
    m_statistics.decodingDelay = static_cast<int64_t>(finish - start);
    m_statistics.hasQuality = pending.hasQuality;
    m_statistics.quality = pending.quality;
    m_statistics.hasRate = pending.hasRate;
    m_statistics.rate = pending.rate;
    m_statistics.encoderName = pending.encoderName;
    m_statistics.encoderFrameDelay = pending.encoderFrameDelay;
    m_statistics.videoInputName = pending.videoInputName;
    m_statistics.debugInfo = pending.debugInfo;
    m_statistics.receiptTime = pending.receiptTime;
    m_statistics.ori = pending.ori;
    return kNResultOK;
}

int32_t ZVPVideoClientImpl::setUpStream(NMediaType* type)
{
    NLog(kTag, this, kNLogDebug, "new stream");
    NSmartPtr<ZVPDecoder> reusable;
    if (m_stream && m_stream->tileDecoder && m_stream->tileDecoder->isReusable())
        reusable = m_stream->tileDecoder;
    auto stream = nMake<ZVPVideoClientStreamInfo>();
    stream->mediaType = type;
    m_stream = stream;
    if (!m_videoOut)
        m_videoOut = nMake<ZVPVideoOut>();
    if (m_videoOut->setInputType(type) == kNResultOK) {
        NLog(kTag, this, kNLogDebug, "video renderer accepted direct type");
        return kNResultOK;
    }
    const bool noHardwareH264 = setting("zvp.disableH264HWDec") || m_noHardware;
    const bool noHardwareHEVC = setting("zvp.disableHEVCHWDec") || m_noHardware;
    NLog(kTag, this, kNLogDebug, "disableHWH264 %d, disableHWHEVC %d", noHardwareH264 ? 1 : 0, noHardwareHEVC ? 1 : 0);
    NSmartPtr<NVideoDecoder> hardware;
    NSmartPtr<NVideoDecoder> software;
    for (uint64_t alternative = 0;; ++alternative) {
        NSmartPtr<NVideoDecoder> decoder = NClassFactory::create<NVideoDecoder>(alternative);
        if (!decoder)
            break;
        auto* params = queryInterfaceAs<MHardwareCodecParams>(decoder.get());
        const bool isHardware = params != nullptr && params->isHardwareCodec();
        if (isHardware && queryInterfaceAs<MH264DecoderParams>(decoder.get()) != nullptr && noHardwareH264) {
            NLog(kTag, this, kNLogDebug, "Skipping hw decoder %s, explicitly disabled", decoder->className());
            continue;
        }
        if (decoder->setInputType(type) < 0)
            continue;
        (isHardware ? hardware : software) = decoder;
    }
    if (NSmartPtr<NVideoDecoder> chosen = hardware ? hardware : software) {
        NLog(kTag, this, kNLogDebug, "video decoder found %N", chosen->name().get());
        NSmartPtr<NMediaType> output = chosen->outputType();
        if (const int32_t accepted = m_videoOut->setInputType(output.get()); accepted < 0) {
            NLog(kTag, this, kNLogWarn, "but renderer does not support %N",
                output ? output->description().get() : nullptr);
            return accepted;
        }
        useVideoOutput();
        stream->decoder = chosen;
        stream->firstFrame = true;
        return kNResultOK;
    }
    auto takeTileDecoder = [&](ZVPDecoder* decoder) {
        useFrameBufferOutput();
        stream->tileDecoder = decoder;
        decoder->setFrameBufferLayer(m_frameBufferLayer.get());
        stream->firstFrame = true;
    };
    if (reusable && reusable->setInputType(type) == kNResultOK) {
        takeTileDecoder(reusable.get());
        return kNResultOK;
    }
    NSmartPtr<ZVPDecoder> accepted;
    for (uint64_t alternative = 0;; ++alternative) {
        NSmartPtr<ZVPDecoder> decoder = NClassFactory::create<ZVPDecoder>(alternative);
        if (!decoder)
            break;
        if (decoder->setInputType(type) == kNResultOK)
            accepted = decoder;
    }
    if (accepted) {
        takeTileDecoder(accepted.get());
        return kNResultOK;
    }
    NLog(kTag, this, kNLogWarn, "cannot find video decoder for format %d", type ? type->subtype() : 0);
    return kNoDecoder;
}

bool ZVPVideoClientImpl::fallBack(NMediaType* type)
{
    if (type == nullptr || !m_startVideo)
        return false;
    if (type->subtype() == kNMediaTypeHVCC) {
        NLog(kTag, this, kNLogDebug, "disabling HEVC, resending start video");
        m_hevcDisabled = true;
        std::erase(m_startVideo->m_codecs, int64_t(kZVPCodecHEVC));
        (void)send(m_startVideo.get());
        return true;
    }
    if (type->subtype() == kNMediaTypeAVCC && type->int64ForKey(kNMediaTypeWidth) >= kCappedWidth + 1) {
        m_h264Capped = true;
        decoderCapabilities(&m_startVideo->m_h264, &m_startVideo->m_hevc);
        (void)send(m_startVideo.get());
        return true;
    }
    return false;
}

void ZVPVideoClientImpl::placeLayer(ZVPLayer* layer)
{
    // The multi-viewer asks the server to scale each display by the layers its tile draws.
    layer->setDisplayId(m_displayId);
    if (m_renderer)
        m_renderer->addLayer(layer);
}

void ZVPVideoClientImpl::useVideoOutput()
{
    if (m_videoLayer && !m_frameBufferLayer)
        return;
    if (m_frameBufferLayer) {
        if (m_renderer)
            m_renderer->removeLayer(m_frameBufferLayer.get());
        m_frameBufferLayer = nullptr;
    }
    // A tool that watches the pictures keeps them in the plain layer.
    m_videoLayer = m_pictureObserver ? nullptr : ZVPMakeVideoLayer();
    if (queryInterfaceAs<MZVPVideoLayer>(m_videoLayer.get()) == nullptr) {
        NSmartPtr<ZVPPlainVideoLayer> plain = ZVPPlainVideoLayer::create();
        if (m_pictureObserver)
            plain->setObserver(m_pictureObserver);
        m_videoLayer = plain;
    }
    // The display's place on the desktop; each picture brings its own source rectangle.
    m_videoLayer->setContentRect(m_viewRect);
    m_videoLayer->setFrame(m_viewRect);
    placeLayer(m_videoLayer.get());
    m_videoOut->setTarget(queryInterfaceAs<MZVPVideoLayer>(m_videoLayer.get()));
}

void ZVPVideoClientImpl::useFrameBufferOutput()
{
    if (m_frameBufferLayer && !m_videoLayer)
        return;
    if (m_videoLayer) {
        if (m_renderer)
            m_renderer->removeLayer(m_videoLayer.get());
        m_videoLayer = nullptr;
        if (m_videoOut)
            m_videoOut->setTarget(nullptr);
    }
    if (m_framebuffer)
        m_framebuffer->setValid(false);
    // The program's viewer draws only layers of its own kind: the maker it installed gives one.
    m_frameBufferLayer = ZVPMakeFrameBufferLayer(m_framebuffer.get());
    const NIntSize size = m_framebuffer ? m_framebuffer->size() : NIntSize {};
    m_frameBufferLayer->setContentRect({ 0, 0, size.width, size.height });
    m_frameBufferLayer->setFrame({ 0, 0, size.width, size.height });
    placeLayer(m_frameBufferLayer.get());
}

NSmartPtr<NDictionary> ZVPVideoClientImpl::displayStatistics()
{
    const ZVPVideoStatistics record = statistics();
    auto values = nMake<NMutableDictionary>();
    auto milliseconds = [&](int64_t microseconds, NString* key) {
        values->setObject(NNumber::numberWithInt64(microseconds / 1000).get(), key);
    };
    milliseconds(record.captureDelay, kRemoteConnectionZVPVideoCaptureDelay);
    milliseconds(record.encodingDelay, kRemoteConnectionZVPVideoEncodingDelay);
    milliseconds(record.bufferDelay, kRemoteConnectionZVPVideoBufferDelay);
    milliseconds(record.decodingDelay, kRemoteConnectionZVPVideoDecodingDelay);
    if (record.hasQuality)
        values->setObject(NNumber::numberWithDouble(record.quality).get(), kRemoteConnectionZVPVideoQuality);
    if (record.hasRate)
        values->setObject(NNumber::numberWithInt64(record.rate).get(), kRemoteConnectionZVPVideoRate);
    if (record.encoderName)
        values->setObject(record.encoderName.get(), kRemoteConnectionZVPVideoEncoderName);
    values->setObject(
        NNumber::numberWithInt64(record.encoderFrameDelay).get(), kRemoteConnectionZVPVideoEncoderFrameDelay);
    if (record.videoInputName)
        values->setObject(record.videoInputName.get(), kRemoteConnectionZVPVideoInName);
    if (NSmartPtr<NString> decoder = decoderName())
        values->setObject(decoder.get(), kRemoteConnectionZVPVideoDecoderName);
    const NIntSize size = layerSize();
    values->setObject(NNumber::numberWithInt64(size.width).get(), kRemoteConnectionPhysWidth);
    values->setObject(NNumber::numberWithInt64(size.height).get(), kRemoteConnectionPhysHeight);
    if (record.debugInfo)
        values->setObject(record.debugInfo.get(), kRemoteConnectionZVPVideoEncoderDebugInfo);
    values->setObject(NNumber::numberWithDouble(record.framesPerSecond).get(), kRemoteConnectionZVPVideoFPS);
    return values;
}
