// The clipboard virtual channel ("cliprdr") for the client: capabilities, format lists with short or long format
// names, data requests and responses. Server PDUs become clipboard channel events for the application, and the
// application's events become PDUs. File copy and clipboard locking are not spoken: their PDUs are never sent and
// are ignored when received.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NObject.h"
#include "rdp/core/channel_event.h"
#include "rdp/portability/wStream.h"

class RDPSVCPlugin;

// The abstract base of the static channels' protocol handlers.
class RDPChannel : public NObject {
    N_CLASS_NAME(RDPChannel)
public:
    N_QUERY_INTERFACE(NObject)

    // Once, after the channel connected.
    virtual void start() = 0;
    // One reassembled PDU; the channel owns the stream.
    virtual void processPDU(NSmartPtr<wStream> stream) = 0;

    RDPSVCPlugin* plugin = nullptr; // not retained

protected:
    RDPChannel() = default;
    ~RDPChannel() override = default;

    std::recursive_mutex m_mutex;
};

// Clipboard PDU types and flags.
inline constexpr uint16_t CB_MONITOR_READY = 1;
inline constexpr uint16_t CB_FORMAT_LIST = 2;
inline constexpr uint16_t CB_FORMAT_LIST_RESPONSE = 3;
inline constexpr uint16_t CB_FORMAT_DATA_REQUEST = 4;
inline constexpr uint16_t CB_FORMAT_DATA_RESPONSE = 5;
inline constexpr uint16_t CB_TEMP_DIRECTORY = 6;
inline constexpr uint16_t CB_CLIP_CAPS = 7;
inline constexpr uint16_t CB_FILECONTENTS_REQUEST = 8;
inline constexpr uint16_t CB_FILECONTENTS_RESPONSE = 9;
inline constexpr uint16_t CB_LOCK_CLIPDATA = 10;
inline constexpr uint16_t CB_UNLOCK_CLIPDATA = 11;
inline constexpr uint16_t CB_RESPONSE_OK = 1;
inline constexpr uint16_t CB_RESPONSE_FAIL = 2;
inline constexpr uint16_t CB_ASCII_NAMES = 4;
inline constexpr uint32_t CB_USE_LONG_FORMAT_NAMES = 0x02;

class RDPClipboardChannel : public RDPChannel {
    N_CLASS_NAME(RDPClipboardChannel)
public:
    N_QUERY_INTERFACE(RDPChannel)

    struct ServerFormatEntry {
        uint32_t localId;
        uint32_t serverId;
        std::string name;
        uint32_t nameLength;
    };

    RDPClipboardChannel() = default;

    void start() override;
    void processPDU(NSmartPtr<wStream> stream) override;
    // Types 2, 3 and 4 become PDUs; the event is freed in every case.
    void processEvent(RDP_EVENT* event);

    bool serverCapsReceived() const { return m_serverCapsReceived; }
    bool useLongFormatNames() const { return m_useLongFormatNames; }
    const std::vector<ServerFormatEntry>& serverFormats() const { return m_serverFormats; }

    // A PDU of msgType and msgFlags with room for the body, the pointer after the header.
    static NSmartPtr<wStream> newPacket(uint16_t msgType, uint16_t msgFlags, size_t bodySize);

protected:
    ~RDPClipboardChannel() override = default;

    // Sends (the plug-in's send) or, without a plug-in, drops; overridden by the tests' harnesses.
    virtual void sendPacket(NSmartPtr<wStream> stream);
    virtual void sendEvent(RDP_EVENT* event);

private:
    bool processCapabilities(wStream* stream);
    bool processFormatList(wStream* stream, uint32_t dataLen, uint16_t msgFlags);
    void sendCapabilities();
    void sendFormatList(const RDP_CB_FORMAT_LIST_EVENT* event);

    bool m_serverCapsReceived = false;
    bool m_useLongFormatNames = false;
    std::vector<ServerFormatEntry> m_serverFormats;
    // The ids of the last format list sent; a server asking for another one gets a failure answer.
    std::vector<uint32_t> m_offered;
    bool m_offeredKnown = false;
};
