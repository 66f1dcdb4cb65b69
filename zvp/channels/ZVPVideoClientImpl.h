// The VIDEO channel's client: the start-up exchange (hello, server information, what this client can
// decode), the server's displays handed to the session, the stream request, and a thread of its own
// ("ZVPVideoClient") that works through what the server sent: NVS frames into the session's framebuffer,
// H.264 pictures through the video output into the video layer, each frame acknowledged, cursor and
// screen state passed on to the session. The receive path only decodes message fields and queues.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <vector>

#include "CvShared/threads/NThread.h"
#include "media/NMediaTransform.h"
#include "ngl/imaging/NBitmap.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPVideoMessages.h"
#include "zvp/channels/ZVPVideoOut.h"
#include "zvp/nvs/ZVPDecoder.h"
#include "zvp/session/ZVPChannelClients.h"

class RFBServerSettings;

// The current stream: replaced as a whole for each media type; at most one of the decoders is set.
class ZVPVideoClientStreamInfo final : public NObject {
    N_CLASS_NAME(ZVPVideoClientStreamInfo)
public:
    N_QUERY_INTERFACE(NObject)
    bool firstFrame = false;
    NSmartPtr<NMediaType> mediaType;
    NSmartPtr<NVideoDecoder> decoder;
    NSmartPtr<ZVPDecoder> tileDecoder;
};

// What the last decoded frame was like; delays in microseconds.
struct ZVPVideoStatistics {
    int64_t captureDelay = 0;
    int64_t encodingDelay = 0;
    int64_t extra = 0;
    int64_t bufferDelay = 0;
    int64_t decodingDelay = 0;
    bool hasQuality = false;
    double quality = 0;
    bool hasRate = false;
    int64_t rate = 0;
    NSmartPtr<NString> encoderName;
    int64_t encoderFrameDelay = 0;
    NSmartPtr<NString> videoInputName;
    NSmartPtr<NObject> debugInfo;
    uint64_t receiptTime = 0;
    int64_t ori = 1;
    double framesPerSecond = 0;
};

class ZVPVideoClientImpl : public ZVPVideoClient {
    N_CLASS_NAME(ZVPVideoClientImpl)
public:
    N_QUERY_INTERFACE(ZVPVideoClient)
    static constexpr int64_t kCursorSlots = 32;
    // FrameData waiting to be decoded beyond this many bytes fails the channel; a server that paces by
    // FrameAck never gets near it.
    static constexpr uint64_t kQueueLimit = 256ull << 20;
    static constexpr uint64_t kMessageLimit = 64ull << 20;
    // No decoder for the stream's format.
    static constexpr int32_t kNoDecoder = -10120;

    ZVPVideoClientImpl();
    ~ZVPVideoClientImpl() override;

    // The session's seam.
    void configure(bool hardwareDecodingOff, bool hevcOff, bool additionalDisplay, ZVPRecording* recording) override;
    int32_t startLive(ZVPTransportSrc* source, ZVPTransportDest* destination, ZVPSettings* settings) override;
    int32_t startRecorded(ZVPTransportSrc* source, int64_t channel) override;
    void stop() override;
    void reset() override;
    int32_t requestVideo(RFBFramebuffer* framebuffer, uint32_t displayId, int64_t displayIndex, const NIntRect& rect,
        int64_t physicalWidth, int64_t physicalHeight, int32_t quality, MZVPRenderer* renderer) override;
    int32_t renderRecordedVideo(RFBFramebuffer* framebuffer, MZVPRenderer* renderer) override;
    void wake() override;
    void setDisplayRect(const NIntRect& rect) override;
    NSmartPtr<NObject> takeLayer() override;

    // Settings of any computer record (the tool's own ones among them); false for an absent key.
    int32_t start(ZVPTransportSrc* source, ZVPTransportDest* destination, RFBServerSettings* settings);
    void recordCursorLocation(double x, double y) override;
    int32_t setScreenSize(int64_t width, int64_t height) override;
    int32_t lockScreen(bool lock, NString* message) override;
    int32_t setDisplayMode(uint32_t displayId, uint32_t modeId) override;
    std::vector<int64_t> serverCodecs();
    std::vector<int64_t> serverExtraCodes() override;
    ZVPVideoStatistics statistics();
    NSmartPtr<NDictionary> displayStatistics() override;
    NSmartPtr<NString> decoderName();
    double framesPerSecond();
    NIntSize layerSize();
    void detachLayers();
    // The capability records and codec list as they would be sent now.
    void decoderCapabilities(ZVPDecoderCapability* h264, ZVPDecoderCapability* hevc);
    std::vector<int64_t> codecList(const ZVPDecoderCapability& h264, const ZVPDecoderCapability& hevc);
    // The most messages that waited at once.
    uint64_t deepestQueue();
    bool hasThread();
    // Waits until the thread has handled every queued message (or has ended): false after the time.
    bool waitUntilIdle(double seconds);
    // Given to every video layer the client makes.
    void setPictureObserver(std::function<void(NMediaSample*)> observer);

    // Events besides the seam's; fired on the decoding thread without the client's lock.
    ZVListenerList<ZVPVideoClient*, NMediaType*> mediaTypeReceived;
    ZVListenerList<ZVPVideoClient*> beep;

    void onOpenConfirm(ZVPTransportDest* destination, int64_t channel, int64_t status) override;
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t* bytes, uint64_t length) override;
    void onChannelClosed(int64_t channel) override;

private:
    struct PendingFrame {
        int64_t captureDelay = 0;
        int64_t encodingDelay = 0;
        int64_t extra = 0;
        bool hasQuality = false;
        double quality = 0;
        bool hasRate = false;
        int64_t rate = 0;
        NSmartPtr<NString> encoderName;
        int64_t encoderFrameDelay = 0;
        NSmartPtr<NString> videoInputName;
        NSmartPtr<NObject> debugInfo;
        uint64_t receiptTime = 0;
        int64_t ori = 1;
        uint64_t bytes = 0;
    };
    struct CursorSlot {
        NSmartPtr<NBitmap> bitmap;
        int32_t hotspotX = -1;
        int32_t hotspotY = -1;
        double scale = 1.0;
    };

    bool setting(const char* key);
    int32_t send(MDataCoding* message);
    void record(MDataCoding* message);
    void sendClientInfo();
    void enqueue(NObject* message);
    void forwardFailure(ZVPClientModule* module, int32_t code, NString* text);

    // The decoding thread and what it does with each message (with the lock held once).
    void threadMain();
    void runThread(NRecursiveLock& lock);
    // Fires with the lock released; the answer wait follows when `awaitAnswer`.
    template <class Fire> bool fireAndWait(NRecursiveLock& lock, bool awaitAnswer, Fire fire);
    // Runs the event with the lock released, unless stopping: false when the client is (now) stopping.
    template <class Fire> bool fireUnlocked(NRecursiveLock& lock, Fire fire);
    int32_t handleQueued(NRecursiveLock& lock, NObject* message, bool* end);
    int32_t decodeFrame(NRecursiveLock& lock, ZVPVideoMessageFrameData* frame, bool* end);
    int32_t setUpStream(NMediaType* type);
    bool fallBack(NMediaType* type);
    void useVideoOutput();
    void useFrameBufferOutput();
    void placeLayer(ZVPLayer* layer);
    void sendAck(NMediaSample* sample, uint64_t receipt, uint64_t end);

    // Construction flags.
    bool m_noHardware = false;
    bool m_hevcDisabled = false;
    bool m_additionalDisplay = false;
    bool m_h264Capped = false;
    NSmartPtr<ZVPRecording> m_recording;
    // State.
    bool m_stopping = false;
    bool m_playback = false;
    bool m_serverInfoReceived = false;
    bool m_channelOpened = false;
    bool m_channelFailed = false;
    NSmartPtr<RFBServerSettings> m_settings;
    ZVPVideoMessageServerInfo m_serverInfo;
    ZVPChannelSender m_sender;
    // Messages the client writes into the recording itself.
    NSmartPtr<NBinaryEncoder> m_recordEncoder;
    uint32_t m_displayId = 0;
    int64_t m_displayIndex = 0;
    NSmartPtr<ZVPVideoMessageStartVideo> m_startVideo;
    NSmartPtr<RFBFramebuffer> m_framebuffer;
    NSmartPtr<MZVPRenderer> m_renderer;
    // The viewer's video layer, or the plain one where no viewer made one.
    NSmartPtr<ZVPLayer> m_videoLayer;
    NSmartPtr<ZVPLayer> m_frameBufferLayer;
    NSmartPtr<ZVPVideoOut> m_videoOut;
    NIntRect m_viewRect;
    std::deque<NSmartPtr<NObject>> m_queue;
    std::deque<PendingFrame> m_pending;
    uint64_t m_queuedFrameBytes = 0;
    uint64_t m_deepestQueue = 0;
    NSmartPtr<NThread> m_thread;
    bool m_threadCancelled = false;
    bool m_threadEnded = false;
    // The thread is firing an event, the lock released.
    bool m_inEvent = false;
    // Answers of the session since the thread started waiting; a counter, as the answer may come
    // inside the event itself.
    uint64_t m_answers = 0;
    std::condition_variable_any m_workAvailable;
    std::condition_variable_any m_sessionAnswered;
    std::condition_variable_any m_queueSpace;
    NSmartPtr<ZVPVideoClientStreamInfo> m_stream;
    std::function<void(NMediaSample*)> m_pictureObserver;
    CursorSlot m_cursors[kCursorSlots];
    ZVPVideoStatistics m_statistics;
    uint64_t m_framesCounted = 0;
    uint64_t m_rateSince = 0;
};
