// The PRINTER channel of a live session: the remote side prints here, and each finished job goes on to the session's
// print-data listeners (the viewer) as the document and the job's name.
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "zvp/session/ZVPChannelClients.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {
constexpr const char* kTag = "RemoteConnZVP";
} // namespace

void ZVRemoteConnectionZVP::startPrinter()
{
    NSmartPtr<MZVPPrinterClient> client = NClassFactory::create<MZVPPrinterClient>();
    auto* module = queryInterfaceAs<ZVPClientModule>(client.get());
    if (!client || module == nullptr)
        return;
    NLog(kTag, this, kNLogDebug, "Starting printer");
    m_printerClient = client;
    client->ready.add(this, &ZVRemoteConnectionZVP::onPrinterReady);
    client->printJob.add(this, &ZVRemoteConnectionZVP::onPrinterJob);
    module->addChannelErrorListener(this, &ZVRemoteConnectionZVP::onPrinterFailed);
    client->start(m_source.get(), m_destination.get());
}

void ZVRemoteConnectionZVP::stopPrinter()
{
    if (!m_printerClient)
        return;
    NLog(kTag, this, kNLogDebug, "stopping printer client");
    m_printerClient->ready.removeTarget(this);
    m_printerClient->printJob.removeTarget(this);
    if (auto* module = queryInterfaceAs<ZVPClientModule>(m_printerClient.get()))
        module->removeChannelErrorListener(this);
    m_printerClient->stop();
    m_printerClient = nullptr;
}

void ZVRemoteConnectionZVP::onPrinterReady(MZVPPrinterClient* client)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_printerClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "Printer is ready");
}

void ZVRemoteConnectionZVP::onPrinterJob(MZVPPrinterClient* client, NData* document, NString* name)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_printerClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "got printer job");
    // Fired under the session's lock like its other events; the listeners take the job up on their own thread.
    NSmartPtr<NData> held(document);
    NSmartPtr<NString> heldName(name);
    printerDataReceived.invokeAll(this, held.get(), heldName.get());
}

void ZVRemoteConnectionZVP::onPrinterFailed(ZVPClientModule* client, int32_t code, NString* detail)
{
    Lock lock(m_lock);
    if (m_cancelled || !m_printerClient || client != queryInterfaceAs<ZVPClientModule>(m_printerClient.get()))
        return;
    // The channel's failure touches nothing else: the session goes on without remote printing.
    if (detail)
        NLog(kTag, this, kNLogDebug, "printer failed: %d, %N", code, detail);
    else
        NLog(kTag, this, kNLogDebug, "printer failed: %d (no description)", code);
}
