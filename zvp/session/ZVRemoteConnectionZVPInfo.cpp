// The session's connection-information dictionary: bytes, transport, round trip, displays and sound.
#include "CvShared/core/NNumber.h"
#include "net/NSocketNUDP.h"
#include "session/ZVRemoteConnectionInfo.h"
#include "settings/ZVConnInfoGS.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"
#include "zvp/wire/ZVPClientAsync.h"

// Returns null until the state has moved past kStateWaitFirstFrame. After that, each entry is
// added only if its source exists, so readers must treat every key as optional.
NSmartPtr<NDictionary> ZVRemoteConnectionZVP::connectionInfo() const
{
    Lock lock(m_lock);
    if (m_state <= kStateWaitFirstFrame)
        return nullptr;
    auto info = nMake<NMutableDictionary>();
    if (m_socket) {
        info->setObject(NNumber::numberWithInt64(m_socket->totalBytesRead()).get(), kRemoteConnectionTotalBytesIn);
        info->setObject(NNumber::numberWithInt64(m_socket->totalBytesWritten()).get(), kRemoteConnectionTotalBytesOut);
    }
    NSmartPtr<NString> transport;
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    // With a cloud agent the session names the transport itself. Otherwise the name follows from
    // the socket's type, and without a socket the entry is left out.
    if (ZVConnInfoGS::usesCloudAgent(settings.get()))
        transport = transportModeName();
    else if (m_socket)
        transport = queryInterfaceAs<NSocketNUDP>(m_socket.get()) != nullptr ? NSTR("Direct UDP") : NSTR("Direct TCP");
    if (transport)
        info->setObject(transport.get(), kRemoteConnectionTransport);
    // Integer division drops the remainder: 1999 is stored as 1, and 999 as 0.
    if (m_client)
        info->setObject(NNumber::numberWithInt64(m_client->roundTripTime() / 1000).get(), kRemoteConnectionZVPRTT);
    // The main display object must exist by now, as it is dereferenced untested; only its video
    // client is optional.
    if (m_mainDisplay->videoClient) {
        if (NSmartPtr<NDictionary> display = m_mainDisplay->videoClient->displayStatistics())
            info->setObject(display.get(), kRemoteConnectionZVPVideoDisplay0);
    }
    int32_t index = 1;
    for (const NSmartPtr<ZVRemoteDisplay>& other : m_otherDisplays) {
        // The index advances for every display, even one without statistics, so a key stays tied
        // to its position in the list. With three other displays and no video client on the
        // second, keys are made for 1, 2 and 3, but only 1 and 3 can get an entry.
        NSmartPtr<NString> key = ZVRemoteConnectionInfo::displayKey(index++);
        NSmartPtr<NDictionary> display = other->videoClient ? other->videoClient->displayStatistics() : nullptr;
        if (key && display)
            info->setObject(display.get(), key.get());
    }
    if (m_soundClient) {
        // Starting from zero keeps both values defined even if timingInfo leaves one unset.
        int64_t encodingDelay = 0, buffered = 0;
        m_soundClient->timingInfo(&encodingDelay, &buffered);
        info->setObject(NNumber::numberWithInt64(encodingDelay / 1000).get(), kRemoteConnectionZVPAudioEncodingDelay);
        info->setObject(NNumber::numberWithInt64(buffered / 1000).get(), kRemoteConnectionZVPAudioBufferedTime);
        if (NSmartPtr<NString> name = m_soundClient->encoderName())
            info->setObject(name.get(), kRemoteConnectionZVPAudioEncoderName);
        if (NSmartPtr<NString> name = m_soundClient->decoderName())
            info->setObject(name.get(), kRemoteConnectionZVPAudioDecoderName);
        info->setObject(NNumber::numberWithDouble(m_soundClient->jitter()).get(), kRemoteConnectionZVPAudioJitter);
    }
    return info;
}
