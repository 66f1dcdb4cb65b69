#include "rdp/channels/RDPChannelPlugins.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "rdp/channels/RDPDeviceDisk.h"
#include "rdp/channels/RDPDevicePrinter.h"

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

rdpdrPlugin::~rdpdrPlugin() = default;

NSmartPtr<RDPDRChannel> rdpdrPlugin::channel() const
{
    std::lock_guard lock(m_channelMutex);
    return m_channel;
}

void rdpdrPlugin::onConnected()
{
    constexpr const char* kTag = "RDPDRChannel";
    auto channel = nMake<RDPDRChannel>(this, m_clientName.get());
    NLog(kTag, this, kNLogDebug, "client name %N", static_cast<const NObject*>(m_clientName.get()));
    RDPDeviceManager* devices = channel->deviceManager();
    if (m_path) {
        NLog(kTag, this, kNLogDebug, "enabling disk '%N' path '%N'", static_cast<const NObject*>(m_shareName.get()),
            static_cast<const NObject*>(m_path.get()));
        auto disk = nMake<RDPDeviceDisk>();
        disk->setup(m_shareName.get(), m_path.get());
        devices->addDevice(disk.get());
    }
    if (m_printers) {
        if (NSmartPtr<RDPPrinterDriver> driver = NClassFactory::create<RDPPrinterDriver>()) {
            NSmartPtr<NMutableArray> printers = driver->printers();
            for (uint64_t i = 0; printers && i < printers->count(); ++i) {
                auto device = nMake<RDPDevicePrinter>();
                device->setPrinter(printers->objectAtIndex(i).as<RDPPrinter>().get());
                devices->addDevice(device.get());
            }
        }
    }
    NSmartPtr<RDPDRChannel> previous;
    {
        std::lock_guard lock(m_channelMutex);
        previous = std::move(m_channel);
        m_channel = channel;
    }
    previous = nullptr;
    channel->start();
}

void rdpdrPlugin::onReceive(NSmartPtr<wStream> stream)
{
    if (NSmartPtr<RDPDRChannel> current = channel())
        current->processPDU(std::move(stream));
}

void rdpdrPlugin::onTerminated()
{
    NSmartPtr<RDPDRChannel> released;
    std::lock_guard lock(m_channelMutex);
    released = std::move(m_channel);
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

void rdpsndPlugin::onConnected()
{
    m_channel = nMake<RDPSoundChannel>(this, m_quality);
    if (m_setup)
        m_setup(m_channel.get());
    m_channel->start();
}

void rdpsndPlugin::onReceive(NSmartPtr<wStream> stream)
{
    if (m_channel)
        m_channel->process(stream.get());
}

void rdpsndPlugin::onInterval()
{
    if (m_channel)
        m_channel->onInterval();
}

void rdpsndPlugin::onTerminated()
{
    m_channel = nullptr;
}

int32_t rdpsndPlugin::sendSoundPdu(NSmartPtr<wStream> stream)
{
    return svc_plugin_send(this, std::move(stream));
}
