/*
 * Answers the multi-viewer's requests by forwarding them to the application's dispatcher, its
 * server list or that list's storage. Each call looks these up afresh and keeps nothing, so the
 * host has no state of its own. When a link in that chain is absent, look-ups return null and
 * commands do nothing. Two file-level registrars offer this host and the multi-viewer's controller
 * to the class factory.
 */
#include "app/multiviewerhost/ZVMultiViewerAppHost.h"

#include "CvShared/core/NClassFactory.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "serverlist/list/ZVServerList.h"
#include "viewer/multiviewer/ZVMVController.h"

namespace {

// Ahead of the headless stand-ins of both interfaces.
constexpr int32_t kPriority = 1;
const NClassRegistrar gHost(
    ZVMultiViewerAppHost::kClassName, ZVMultiViewerHost::kClassName,
    []() -> NObject* { return new ZVMultiViewerAppHost; }, kPriority);
const NClassRegistrar gController(
    ZVMVController::kClassName, ZVMultiViewerController::kClassName, []() -> NObject* { return new ZVMVController; },
    kPriority);

// Null while there is no dispatcher. The pointer is borrowed, so the methods below use it at once
// and do not store it.
ZVServerList* serverList()
{
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    return dispatcher ? dispatcher->serverList() : nullptr;
}

// Goes one step further along the same chain and is null if any step is.
ZVServerStorage* storage()
{
    ZVServerList* list = serverList();
    return list ? list->serverStorage() : nullptr;
}

} // namespace

void ZVMultiViewerAppHost::connectWithSettings(
    RFBServerSettings* settings, bool observe, bool curtain, bool fileTransfer)
{
    // Without a dispatcher the request is dropped with no sign to the caller.
    if (NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance())
        dispatcher->connectToServer(settings, observe, curtain, fileTransfer);
}

void ZVMultiViewerAppHost::removeMultiViewer(ZVMVController* controller)
{
    if (NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance())
        dispatcher->removeMultiViewer(controller);
}

NSmartPtr<ZVCommonSettings> ZVMultiViewerAppHost::findServerByUid(const NString* uid)
{
    ZVServerList* list = serverList();
    // A null uid is answered here with null and does not reach the list.
    return list && uid ? list->findServerByUid(uid) : nullptr;
}

void ZVMultiViewerAppHost::saveServerAndNotify(ZVCommonSettings* settings)
{
    if (ZVServerList* list = serverList())
        list->saveServerAndNotify(settings);
}

NSmartPtr<NMutableDictionary> ZVMultiViewerAppHost::startOptions()
{
    ZVServerList* list = serverList();
    // The explicit smart pointer gives the conditional a type that null converts to as well.
    return list ? NSmartPtr<NMutableDictionary>(list->startOptions()) : nullptr;
}

NSmartPtr<SSHServerSettings> ZVMultiViewerAppHost::sshServerByUid(const NString* uid, bool copy)
{
    ZVServerStorage* stored = storage();
    // The copy flag goes through unchanged, here and in the two look-ups below, so the storage
    // decides what it means for the result.
    return stored && uid ? stored->sshServerByUid(uid, copy) : nullptr;
}

NSmartPtr<RDGServerSettings> ZVMultiViewerAppHost::rdGatewayByUid(const NString* uid, bool copy)
{
    ZVServerStorage* stored = storage();
    return stored && uid ? stored->rdGatewayByUid(uid, copy) : nullptr;
}

NSmartPtr<ZVCommonCredential> ZVMultiViewerAppHost::commonCredentialByUid(const NString* uid, bool copy)
{
    ZVServerStorage* stored = storage();
    return stored && uid ? stored->commonCredentialByUid(uid, copy) : nullptr;
}

// Registration happens in the constructors of the two constants during static initialization; the
// call itself does no work at run time and may be repeated.
void ZVMultiViewerUseAppHost()
{
    // The registrars sit in this file: a program that calls this links it.
    (void)gHost;
    (void)gController;
}
