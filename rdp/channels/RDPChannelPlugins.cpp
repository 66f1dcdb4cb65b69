#include "rdp/channels/RDPChannelPlugins.h"

NSmartPtr<RDPClipboardChannel> cliprdrPlugin::makeHandler()
{
    return nMake<RDPClipboardChannel>();
}

NSmartPtr<RDPClipboardChannel> cliprdrPlugin::handler() const
{
    std::lock_guard lock(m_handlerMutex);
    return m_handler;
}

void cliprdrPlugin::onConnected()
{
    NSmartPtr<RDPClipboardChannel> channel = makeHandler();
    channel->plugin = this;
    {
        std::lock_guard lock(m_handlerMutex);
        m_handler = channel;
    }
    channel->start();
}

void cliprdrPlugin::onReceive(NSmartPtr<wStream> stream)
{
    if (NSmartPtr<RDPClipboardChannel> channel = handler())
        channel->processPDU(std::move(stream));
}

void cliprdrPlugin::onEvent(RDP_EVENT* event)
{
    if (NSmartPtr<RDPClipboardChannel> channel = handler())
        channel->processEvent(event);
    else
        rdp_channel_event_free(event);
}

void cliprdrPlugin::onTerminated()
{
    std::lock_guard lock(m_handlerMutex);
    m_handler = nullptr;
}

rdpdrPlugin::rdpdrPlugin(const NString* clientName, const NString* shareName, const NString* path, bool printers)
    : m_clientName(const_cast<NString*>(clientName))
    , m_shareName(const_cast<NString*>(shareName))
    , m_path(const_cast<NString*>(path))
    , m_printers(printers)
{
}

void RDPDRDynVCPlugin::addDynamicPlugin(NObject* plugin)
{
    m_dynamicPlugins->addObject(plugin);
}

NSmartPtr<RDPDynVC> RDPDRDynVCPlugin::handler() const
{
    std::lock_guard lock(m_handlerMutex);
    return m_handler;
}

void RDPDRDynVCPlugin::onConnected()
{
    auto channel = nMake<RDPDynVC>(this, m_context);
    channel->registerPlugins(m_dynamicPlugins.get());
    {
        std::lock_guard lock(m_handlerMutex);
        m_handler = channel;
    }
    channel->start();
}

void RDPDRDynVCPlugin::onReceive(NSmartPtr<wStream> stream)
{
    if (NSmartPtr<RDPDynVC> channel = handler())
        channel->processPDU(std::move(stream));
}

void RDPDRDynVCPlugin::onTerminated()
{
    NSmartPtr<RDPDynVC> channel;
    {
        std::lock_guard lock(m_handlerMutex);
        channel = std::move(m_handler);
    }
    if (channel)
        channel->terminate();
}
