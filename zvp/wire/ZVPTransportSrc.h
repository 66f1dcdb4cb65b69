// The receiving half of a connection of the own protocol, and the player of recordings: reads
// control messages during the handshake, then the packet layer, handing control messages, channel
// data and transport packets to whoever registered for them.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NCondition.h"
#include "CvShared/threads/NMutex.h"
#include "net/MMultichannel.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPWire.h"


// A channel handler as the source sees it.
class MZVPTransportCallback : public virtual MObject {
    N_CLASS_NAME(MZVPTransportCallback)
public:
    // Bytes of the channel, in order; cut anywhere.
    virtual int32_t onData(int64_t channel, const uint8_t* bytes, uint64_t length) = 0;
    virtual void onTransportHook() { }
};

class ZVPTransportChannelInfo final : public NObject {
    N_CLASS_NAME(ZVPTransportChannelInfo)
public:
    N_QUERY_INTERFACE(NObject)
    ZVPTransportChannelInfo(int64_t channel, MZVPTransportCallback* handler, NData* context)
        : m_channel(channel)
        , m_handler(handler)
        , m_context(context)
    {
    }
    const int64_t m_channel;
    const NSmartPtr<MZVPTransportCallback> m_handler;
    // The channel's name.
    const NSmartPtr<NData> m_context;
};

class ZVPTransportSrc final : public NObject, public MCancellable {
    N_CLASS_NAME(ZVPTransportSrc)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
    enum State : int32_t { kPaused = 0, kRunning = 1, kCancelled = 3 };
    // Bytes asked of the stream per read.
    static constexpr uint64_t kReadSize = 65536;
    // A playback clock this far ahead of a record restarts at the record instead of hurrying.
    static constexpr int64_t kLateReset = 100000;
    // Files shorter than a version head and a trailer's length field cannot be recordings.
    static constexpr uint64_t kMinimumRecordingSize = 19;
    static constexpr int32_t kBadPlayback = -10143;

    // Listeners of the source's events; each fired in order of registration.
    struct Events {
        NSelectorList<uint32_t, const uint8_t*, uint64_t> control;
        NSelectorList<int64_t> transport3;
        NSelectorList<int64_t, NDictionary*> transport5;
        NSelectorList<int32_t> transport6;
        NSelectorList<int64_t, uint8_t> transport7;
        NSelectorList<> transport8;
        NSelectorList<bool, NString*> transport9;
        NSelectorList<bool, bool, int64_t> transport10;
        NSelectorList<> curtainQuery;
        NSelectorList<NDictionary*> peerInfo;
        NSelectorList<int64_t, int64_t> transport13;
        // The recording's events fire with the source's mutex released: their listeners take locks of their own.
        NSelectorList<int64_t, NData*> recordedChannelOpen;
        NSelectorList<int64_t> recordedChannelClose;
        NSelectorList<> recordedReconnect;
        NSelectorList<> recordedEnd;
    };

    // Without a mutex and condition of the owner's, the source makes its own.
    explicit ZVPTransportSrc(ZVPTransportDest* destination, NMutex* mutex = nullptr, NCondition* condition = nullptr);
    ~ZVPTransportSrc() override;

    void setInputStream(NInputStream* stream);
    // One read and what it completes: 0 when nothing or something was handled, else the failure
    // (-3 once cancelled).
    int32_t readOnce(double timeoutSeconds);
    void startMultichannel();
    void enableVarintFraming();
    // The next free channel number of the connection, from 1 upward.
    int64_t takeChannelNumber();
    void addChannelHandler(int64_t channel, MZVPTransportCallback* handler, NData* context);
    void removeHandlerForChannel(int64_t channel);
    NSmartPtr<ZVPTransportChannelInfo> handlerForChannel(int64_t channel);
    void pause();
    void resume();
    bool isPaused();
    bool isRecordingEnded();
    int32_t state();
    void cancel() override;
    // Reads the version head and the trailer's dictionary, then plays the records: 0 or -10143.
    int32_t openPlayback(NInputStream* stream, int32_t version[3], NSmartPtr<NDictionary>* information);
    void setPlaybackSpeed(int64_t numerator, int64_t denominator);
    int64_t playbackPosition();
    NRecursiveMutex& mutex() { return m_mutex->m_mutex; }
    NCondition* condition() { return m_condition.get(); }

    // Runs f with the events under the mutex, to add or remove listeners.
    template <class F> void withEvents(F f)
    {
        NRecursiveLock lock(mutex());
        f(m_events);
    }

private:
    int32_t readHandshake(NRecursiveLock& lock, double timeoutSeconds);
    int32_t readChannels(NRecursiveLock& lock, double timeoutSeconds);
    int32_t readPackets(NRecursiveLock& lock, double timeoutSeconds);
    void maybeSendTiming();
    int32_t parse(NRecursiveLock& lock);
    // 0 when the record is due, 1 when the source paused meanwhile (the record waits), -3 cancelled.
    int32_t pace(NRecursiveLock& lock, int64_t timestamp);
    int32_t handlePacket(NRecursiveLock& lock, uint8_t type, int64_t channel, const uint8_t* payload, uint64_t length);
    int32_t handleChannelData(NRecursiveLock& lock, int64_t channel, const uint8_t* payload, uint64_t length);
    int32_t deliverControl(NRecursiveLock& lock);
    int32_t openPlaybackLocked(NInputStream* stream, int32_t version[3], NSmartPtr<NDictionary>* information);
    int64_t clockValue() const;
    void restartClock(int64_t value);
    ZVPFraming framing() const { return m_framing13 ? ZVPFraming::k13 : ZVPFraming::kLegacy; }

    NSmartPtr<NMutex> m_mutex;
    NSmartPtr<NCondition> m_condition;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<ZVPTransportDest> m_destination;
    NSmartPtr<MMultichannelSource> m_socketSource;
    std::vector<uint8_t> m_handshake;
    std::vector<uint8_t> m_receive;
    uint64_t m_parsed = 0;
    // Complete packets wait in the receive buffer (for the end of a pause, or behind a failed one).
    bool m_resumeParse = false;
    std::vector<uint8_t> m_control;
    int64_t m_nextChannel = 1;
    std::vector<NSmartPtr<ZVPTransportChannelInfo>> m_handlers;
    bool m_packetLayer = false;
    bool m_timingReports = false;
    int64_t m_timingInterval = 0;
    uint64_t m_bytesReceived = 0;
    uint64_t m_lastDataTime = 0;
    uint64_t m_lastReportTime = 0;
    int32_t m_state = kRunning;
    bool m_cancelled = false;
    // The playback clock, in microseconds.
    int64_t m_clockBase = 0;
    uint64_t m_clockBaseTime = 0;
    int64_t m_speedNumerator = 1;
    int64_t m_speedDenominator = 1;
    bool m_clockStarted = false;
    bool m_clockFrozen = false;
    int64_t m_clockFrozenValue = 0;
    int64_t m_lastRecordTimestamp = 0;
    bool m_recordingEnded = false;
    bool m_framing13 = false;
    Events m_events;
};
