// The dynamic virtual channels carried by the static channel "drdynvc": the protocol handler (capabilities,
// create, data first, data, close), the manager of the plug-ins, their listeners and the open channels, and the
// reassembly and splitting of long messages.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "CvShared/core/NArray.h"
#include "rdp/channels/RDPClipboardChannel.h"
#include "rdp/channels/ZVWTS.h"

struct rdpContext;
class RDPDynVC;
class RDPDVCMan;

// drdynvc commands (the header byte's bits 4-7).
inline constexpr uint8_t DRDYNVC_CREATE = 1;
inline constexpr uint8_t DRDYNVC_DATA_FIRST = 2;
inline constexpr uint8_t DRDYNVC_DATA = 3;
inline constexpr uint8_t DRDYNVC_CLOSE = 4;
inline constexpr uint8_t DRDYNVC_CAPABILITY = 5;
// Whole PDUs, header included, of what this client writes.
inline constexpr size_t kDrdynvcChunkSize = 1600;
// The largest message a server may announce in DATA_FIRST.
inline constexpr uint32_t kDrdynvcMaxMessage = 64u << 20;

struct ZVWTSListener {
    RDPDVCMan* manager;
    char* name; // own copy (std::malloc)
    uint32_t flags;
    ZVWTSListenerCallback* callback; // not retained
};

class RDPDVCManChannel : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(RDPDVCManChannel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)

    RDPDVCManChannel(RDPDVCMan* manager, uint32_t channelId);

    uint32_t Write(uint32_t size, const uint8_t* data, void* reserved) override;
    uint32_t Close() override;
    uint32_t GetChannelId() override { return m_channelId; }

private:
    friend class RDPDVCMan;
    ~RDPDVCManChannel() override;
    // The callback's OnClose once, then the buffer and the callback go.
    void closed();

    NSmartPtr<RDPDVCMan> m_manager; // released when the channel leaves the manager's list
    uint32_t m_channelId;
    NSmartPtr<ZVWTSVirtualChannelCallback> m_callback;
    std::vector<uint8_t> m_buffer; // the message being reassembled
    uint32_t m_declared = 0;
    bool m_reassembling = false;
    bool m_closed = false;
};

class RDPDVCMan : public NObject, public ZVWTSVirtualChannelManager {
    N_CLASS_NAME(RDPDVCMan)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelManager)

    explicit RDPDVCMan(RDPDynVC* owner);

    uint32_t CreateListener(const char* name, uint32_t flags, ZVWTSListenerCallback* listenerCallback,
        ZVWTSListener** listenerOut) override;
    uint32_t PushEvent(RDP_EVENT* event) override;
    NSmartPtr<ZVWTSVirtualChannel> FindChannelById(uint32_t id) override;

    void addPlugin(ZVWTSPlugin* plugin);
    void initializePlugins();
    // 0 when a listener took the channel, else 1 (nothing is left behind).
    uint32_t createChannel(uint32_t id, const char* name);
    uint32_t openChannel(uint32_t id);
    uint32_t startDataFirst(uint32_t id, uint32_t length);
    uint32_t receiveData(uint32_t id, const uint8_t* data, uint32_t count);
    // True when the channel was known (and is closed now).
    bool closeChannel(uint32_t id);
    // The channels' OnClose, the plug-ins' Terminated; later writes fail. Once.
    void terminate();

    uint32_t writeData(uint32_t channelId, const uint8_t* data, uint32_t size);
    size_t channelCount() const;
    NSmartPtr<NArray> pluginNames() const;
    std::recursive_mutex& mutex() const { return m_mutex; }

private:
    ~RDPDVCMan() override;
    NSmartPtr<RDPDVCManChannel> findChannel(uint32_t id) const;

    // Guards the lists and the owner, and is held through each whole write so that the PDUs of two messages on
    // one channel never interleave. Plug-in callbacks run without it.
    mutable std::recursive_mutex m_mutex;
    RDPDynVC* m_owner; // not retained; null once terminated
    NSmartPtr<NMutableArray> m_pluginNames;
    NSmartPtr<NMutableArray> m_plugins;
    std::vector<ZVWTSListener*> m_listeners;
    std::vector<NSmartPtr<RDPDVCManChannel>> m_channels;
    bool m_terminated = false;
};

class RDPDynVC : public RDPChannel {
    N_CLASS_NAME(RDPDynVC)
public:
    N_QUERY_INTERFACE(RDPChannel)

    // host sends the PDUs and events (may be null when send is overridden); context takes the last error.
    RDPDynVC(RDPSVCPlugin* host, rdpContext* context);

    void registerPlugins(NArray* plugins);
    void start() override;
    void processPDU(NSmartPtr<wStream> stream) override;
    // The channels close and the plug-ins end; called by the host before it lets go.
    void terminate();

    // Splits one message into PDUs of at most 1600 bytes: 0, or 1 when a PDU could not be sent.
    uint32_t writeData(uint32_t channelId, const uint8_t* data, uint32_t size);
    uint32_t pushEvent(RDP_EVENT* event);

    RDPDVCMan* manager() const { return m_manager.get(); }
    uint16_t version() const { return m_version; }
    // The result of the last PDU handled (0 for success).
    uint32_t lastResult() const { return m_lastResult; }
    const uint16_t* priorityCharges() const { return m_charges; }

protected:
    ~RDPDynVC() override;
    // One PDU (written up to its position) to the server; the result of svc_plugin_send.
    virtual int32_t send(NSmartPtr<wStream> stream);
    virtual int32_t sendEvent(RDP_EVENT* event);

private:
    uint32_t processCapabilityRequest(wStream* s);
    uint32_t processCreateRequest(wStream* s, uint8_t cbChId);
    uint32_t processDataFirst(wStream* s, uint8_t cbChId, uint8_t sp);
    uint32_t processData(wStream* s, uint8_t cbChId);
    void processClose(wStream* s, uint8_t cbChId);
    void sendClose(uint32_t channelId);

    rdpContext* m_context;
    uint16_t m_version = 0;
    uint32_t m_lastResult = 0;
    uint16_t m_charges[4] {};
    NSmartPtr<RDPDVCMan> m_manager;
};

// The variable-size fields of drdynvc PDUs: the code for a value (0: 1 byte, 1: 2, 2: 4) and its width.
uint8_t drdynvc_value_code(uint32_t value);
size_t drdynvc_code_width(uint8_t code);
