#include "rdp/client/RDPClipboardBridge.h"

#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "RDPConnection";

} // namespace

void RDPClipboardBridge::reset()
{
    m_ready = false;
    m_serverRequestPending = false;
    m_local = nullptr;
    m_pending.clear();
}

int32_t RDPClipboardBridge::send(RDP_EVENT* event)
{
    if (event == nullptr)
        return -1;
    if (!sendEvent) {
        rdp_channel_event_free(event);
        return -1;
    }
    return sendEvent(event);
}

void RDPClipboardBridge::processChannelEvent(const RDP_EVENT* event)
{
    NLog(kTag, this, kNLogDebug, "rdpProcessCliprdrEvent %d", int(event->eventType));
    switch (event->eventType) {
    case RDP_EVENT_TYPE_CB_MONITOR_READY: {
        NLog(kTag, this, kNLogDebug, "cbMonitorReadyEvent");
        send(rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_FORMAT_LIST, nullptr, nullptr));
        m_ready = true;
        if (!m_readyReported) {
            m_readyReported = true;
            if (channelReady)
                channelReady();
        }
        break;
    }
    case RDP_EVENT_TYPE_CB_FORMAT_LIST: {
        NLog(kTag, this, kNLogDebug, "cbFormatListEvent");
        if (!autoSyncEnabled())
            break;
        auto clipboard = nMake<RDPClipboard>();
        if (clipboard->takeFormatList(reinterpret_cast<const RDP_CB_FORMAT_LIST_EVENT*>(event)) == 0
            && !clipboard->isEmpty()) {
            NLog(kTag, this, kNLogDebug, "clipboard: S->C: got promises.");
            if (formatsOffered)
                formatsOffered(clipboard.get());
        }
        break;
    }
    case RDP_EVENT_TYPE_CB_DATA_REQUEST: {
        const uint32_t format = reinterpret_cast<const RDP_CB_DATA_REQUEST_EVENT*>(event)->format;
        NLog(kTag, this, kNLogDebug, "cbDataRequestEvent format %d", int(format));
        m_serverRequestPending = true;
        if (m_local) {
            m_local->setFormat(format);
            sendDataResponse(m_local.get());
            break;
        }
        auto clipboard = nMake<RDPClipboard>();
        m_local = clipboard;
        clipboard->setRequestedFormat(int32_t(format));
        NLog(kTag, this, kNLogDebug, "clipboard: C->S: got data request.");
        if (dataRequested)
            dataRequested(clipboard.get());
        break;
    }
    case RDP_EVENT_TYPE_CB_DATA_RESPONSE: {
        NLog(kTag, this, kNLogDebug, "cbDataResponseEvent");
        const auto* response = reinterpret_cast<const RDP_CB_DATA_RESPONSE_EVENT*>(event);
        int32_t status = -1;
        if (!m_pending.empty()) {
            NSmartPtr<RDPClipboard> clipboard = m_pending.front();
            m_pending.pop_front();
            status = clipboard->takeData(response->data, response->data != nullptr ? response->size : 0);
            if (status == 0) {
                NLog(kTag, this, kNLogDebug, "clipboard: S->C: got data.");
                if (dataReceived)
                    dataReceived(clipboard.get(), 0);
                break;
            }
        } else {
            NLog(kTag, this, kNLogDebug, "-- we get cb response, but no client request --");
        }
        if (dataReceived)
            dataReceived(nullptr, status);
        break;
    }
    default:
        NLog(kTag, this, kNLogDebug, "unknown clipboard event type %d", int(event->eventType));
        break;
    }
}

void RDPClipboardBridge::sendDataResponse(const ZVClipboard* source)
{
    const uint32_t format = m_local ? m_local->format() : 0;
    NSmartPtr<NData> data = RDPClipboard::dataForFormat(source, int32_t(format));
    auto* event = reinterpret_cast<RDP_CB_DATA_RESPONSE_EVENT*>(
        rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_DATA_RESPONSE, nullptr, nullptr));
    int32_t r = -1;
    if (event != nullptr) {
        if (data && data->length() != 0 && data->length() <= UINT32_MAX) {
            event->data = static_cast<uint8_t*>(std::malloc(data->length()));
            if (event->data != nullptr) {
                std::memcpy(event->data, data->bytes(), data->length());
                event->size = uint32_t(data->length());
            }
        }
        r = send(&event->event);
    }
    if (dataSent)
        dataSent(r == 0 ? 0 : -1);
    m_local = nullptr;
    m_serverRequestPending = false;
}

void RDPClipboardBridge::processSend(ZVClipboard* clipboard)
{
    NLog(kTag, this, kNLogDebug, "processing cbSendEvent.");
    if (clipboard == nullptr)
        return;
    if (clipboard->isEmpty() && m_serverRequestPending) {
        NLog(kTag, this, kNLogDebug, "no cb data for cb request.");
        sendDataResponse(clipboard);
        return;
    }
    if (!clipboard->hasNoData() && m_serverRequestPending) {
        sendDataResponse(clipboard);
        return;
    }
    // An offer: the application's content as an RDP clipboard, kept to answer the server's requests from.
    NSmartPtr<RDPClipboard> offered = queryInterfaceAs<RDPClipboard>(clipboard);
    if (!offered) {
        offered = nMake<RDPClipboard>();
        NSmartPtr<NArray> types = clipboard->types();
        for (uint64_t i = 0; types && i < types->count(); ++i)
            if (NSmartPtr<NString> type = types->objectAtIndex(i).as<NString>())
                offered->setData(type.get(), clipboard->dataForType(type.get()).get());
    }
    if (!clipboard->hasNoData())
        m_local = offered;
    uint32_t count = 0;
    const uint32_t* ids = offered->buildFormatList(&count);
    auto* event = reinterpret_cast<RDP_CB_FORMAT_LIST_EVENT*>(
        rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_FORMAT_LIST, nullptr, nullptr));
    if (event == nullptr)
        return;
    count = std::min<uint32_t>(count, UINT16_MAX);
    if (count != 0) {
        event->formats = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
        if (event->formats != nullptr) {
            std::memcpy(event->formats, ids, count * sizeof(uint32_t));
            event->numFormats = uint16_t(count);
        }
    }
    send(&event->event);
}

void RDPClipboardBridge::processRequest(RDPClipboard* clipboard)
{
    NLog(kTag, this, kNLogDebug, "processing cbRequestEvent.");
    if (clipboard == nullptr)
        return;
    m_pending.emplace_back(clipboard);
    auto* event = reinterpret_cast<RDP_CB_DATA_REQUEST_EVENT*>(
        rdp_channel_event_new(RDP_EVENT_CLASS_CLIPRDR, RDP_EVENT_TYPE_CB_DATA_REQUEST, nullptr, nullptr));
    if (event != nullptr) {
        event->format = clipboard->format();
        send(&event->event);
    }
    if (dataRequestSent)
        dataRequestSent();
}
