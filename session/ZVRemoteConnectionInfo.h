// The per-session companion that turns a connection's statistics dictionary into what the
// viewer's connection-information panel shows: title, remote user, duration without the time
// spent reconnecting, transfer rates and one multi-line text. Used from the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "session/ZVRemoteConnection.h"

// Keys of the connection-information dictionary.
extern NString* const kRemoteConnectionTotalBytesIn;
extern NString* const kRemoteConnectionTotalBytesOut;
extern NString* const kRemoteConnectionTransport;
extern NString* const kRemoteConnectionEncryption;
extern NString* const kRemoteConnectionRDPTransportLayer;
extern NString* const kRemoteConnectionRDPEGFXCodec;
extern NString* const kRemoteConnectionVNCEncoding;
extern NString* const kRemoteConnectionPhysWidth;
extern NString* const kRemoteConnectionPhysHeight;
extern NString* const kRemoteConnectionZVPRTT;
extern NString* const kRemoteConnectionZVPVideoDisplay0;
extern NString* const kRemoteConnectionZVPVideoDisplay1;
extern NString* const kRemoteConnectionZVPVideoServerFormats;
extern NString* const kRemoteConnectionZVPAudioEncodingDelay;
extern NString* const kRemoteConnectionZVPAudioBufferedTime;
extern NString* const kRemoteConnectionZVPAudioEncoderName;
extern NString* const kRemoteConnectionZVPAudioDecoderName;
extern NString* const kRemoteConnectionZVPAudioJitter;
// Keys of one display dictionary.
extern NString* const kRemoteConnectionZVPVideoCaptureDelay;
extern NString* const kRemoteConnectionZVPVideoEncodingDelay;
extern NString* const kRemoteConnectionZVPVideoBufferDelay;
extern NString* const kRemoteConnectionZVPVideoDecodingDelay;
extern NString* const kRemoteConnectionZVPVideoQuality;
extern NString* const kRemoteConnectionZVPVideoRate;
extern NString* const kRemoteConnectionZVPVideoEncoderName;
extern NString* const kRemoteConnectionZVPVideoEncoderFrameDelay;
extern NString* const kRemoteConnectionZVPVideoInName;
extern NString* const kRemoteConnectionZVPVideoDecoderName;
extern NString* const kRemoteConnectionZVPVideoEncoderDebugInfo;
extern NString* const kRemoteConnectionZVPVideoFPS;

class ZVRemoteConnectionInfo : public NObject {
    N_CLASS_NAME(ZVRemoteConnectionInfo)
public:
    N_QUERY_INTERFACE(NObject)

    // Seconds since 2001-01-01; the wall clock unless a test sets another.
    using Clock = std::function<double()>;

    static NSmartPtr<ZVRemoteConnectionInfo> create(ZVRemoteConnection* connection);

    void setClock(Clock clock);

    // The first complete picture arrived; later calls keep the first start time.
    void connectionStarted();
    void reconnectStarted();
    void reconnectFinished();
    void setUserInfo(NObject* image, NString* name);
    // Transfer rates from the byte counters since the last call.
    void updateRates();
    // Connected seconds: since the start, without the time spent reconnecting.
    double duration() const;
    float rateIn() const { return m_rateIn; }
    float rateOut() const { return m_rateOut; }

    virtual NSmartPtr<NObject> userImage() const;
    // The computer's name, cut to 40 characters and "..." when longer.
    virtual NSmartPtr<NString> title() const;
    // The remote user's name, else the cloud machine id, else the displayed address.
    virtual NSmartPtr<NString> userName() const;
    virtual NSmartPtr<NString> infoText() const;

    static NSmartPtr<NString> sizeString(uint64_t bytes);
    static NSmartPtr<NString> rateString(float bytesPerSecond);
    // kRemoteConnectionZVPVideoDisplay0 to 9; null for any other index.
    static NSmartPtr<NString> displayKey(int32_t index);

protected:
    explicit ZVRemoteConnectionInfo(ZVRemoteConnection* connection);
    ~ZVRemoteConnectionInfo() override = default;

private:
    double now() const;
    void appendDisplayInfo(
        std::vector<NSmartPtr<NString>>& lines, const NDictionary* info, int32_t index, bool multi, int64_t rtt) const;

    NSmartPtr<ZVRemoteConnection> m_connection;
    NSmartPtr<NString> m_userName;
    NSmartPtr<NObject> m_userImage;
    double m_startTime = 0;
    double m_reconnectStartTime = 0;
    double m_totalReconnectTime = 0;
    double m_lastSampleTime = 0;
    uint64_t m_lastBytesIn = 0;
    uint64_t m_lastBytesOut = 0;
    float m_rateIn = 0;
    float m_rateOut = 0;
    Clock m_clock;
};
