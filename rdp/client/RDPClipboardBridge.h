// Where the clipboard channel and the application's clipboard meet: the server's offers become promises, its data
// is fetched only when the application asks, and local contents are offered to the server and delivered when it
// asks. It runs on the connection thread; the connection queues the application's calls for it and sends its
// channel events through the channel manager.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "rdp/client/RDPClipboard.h"
#include "rdp/core/channel_event.h"

class RDPClipboardBridge {
public:
    // Sends a channel event to the clipboard channel (the manager's send_event); the event is handed over.
    std::function<int32_t(RDP_EVENT*)> sendEvent;
    // Whether the settings let the clipboard follow on its own.
    std::function<bool()> autoSyncEnabled = [] { return true; };
    // The first monitor-ready: the clipboard became usable.
    std::function<void()> channelReady;

    // What the application hears, in the order of the exchange.
    std::function<void(RDPClipboard*)> dataRequested; // the server asks; the clipboard names the one type
    std::function<void(int32_t)> dataSent; // 0 or -1
    std::function<void(RDPClipboard*)> formatsOffered; // the server's promises
    std::function<void()> dataRequestSent;
    std::function<void(RDPClipboard*, int32_t)> dataReceived; // the clipboard or null, and the status

    // A class-1 event from the channel; the caller frees it.
    void processChannelEvent(const RDP_EVENT* event);
    // The application's local content (promises or data) to offer, or to deliver for a pending server request.
    void processSend(ZVClipboard* clipboard);
    // The application asks for the server's data; the clipboard names the format and receives the data.
    void processRequest(RDPClipboard* clipboard);

    bool isReady() const { return m_ready; }
    bool serverRequestPending() const { return m_serverRequestPending; }
    size_t pendingRequests() const { return m_pending.size(); }
    void reset();

private:
    void sendDataResponse(const ZVClipboard* source);
    int32_t send(RDP_EVENT* event);

    bool m_ready = false;
    bool m_readyReported = false;
    bool m_serverRequestPending = false;
    NSmartPtr<RDPClipboard> m_local;
    std::deque<NSmartPtr<RDPClipboard>> m_pending;
};
