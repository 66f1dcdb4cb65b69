// The prompt queue of the multi-viewer controller: the connections' questions in the order they were
// asked, shown one at a time, and the answers that reach the connection that asked or, with
// use-for-all, every queued question of the same kind that the answer fits.
#include <algorithm>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"
#include "viewer/multiviewer/ZVMVController.h"

namespace {

constexpr const char kTag[] = "MVController";

NSmartPtr<NString> status(const char* text)
{
    return NLocalizedString(text, "[Desktop] MultiViewer - item status string");
}

bool boolOf(const NDictionary* answer, const char* key)
{
    NSmartPtr<NNumber> value = answer ? answer->numberObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
    return value && value->boolValue();
}

int32_t intOf(const NDictionary* answer, const char* key)
{
    NSmartPtr<NNumber> value = answer ? answer->numberObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
    return value ? value->intValue() : 0;
}

NSmartPtr<NString> stringOf(const NDictionary* answer, const char* key)
{
    return answer ? answer->stringObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
}

// Never null: the connections take the empty string for a missing text.
NSmartPtr<NString> textOf(const NDictionary* answer, const char* key)
{
    NSmartPtr<NString> value = stringOf(answer, key);
    return value ? value : NSmartPtr<NString>(NSTR(""));
}

int32_t typeOf(const NDictionary* request)
{
    return intOf(request, "type");
}

bool offers(const NDictionary* request, int32_t type)
{
    NSmartPtr<NArray> types = request->objectForKeyAs<NArray>(NSTR("availableTypes"));
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        NSmartPtr<NNumber> offered = types->objectAtIndex(i).as<NNumber>();
        if (offered && offered->intValue() == type)
            return true;
    }
    return false;
}

} // namespace

NSmartPtr<NMutableDictionary> ZVMVController::newRequest(ZVMultiViewerConnection* connection, int32_t type)
{
    NSmartPtr<NMutableDictionary> request = NMutableDictionary::dictionary();
    request->setObject(NNumber::numberWithInt(indexOf(connection)), NSTR("index"));
    request->setObject(NNumber::numberWithInt(type), NSTR("type"));
    NSmartPtr<NString> name = connection->settings()->name();
    request->setObject(name ? name.get() : NSTR(""), NSTR("name"));
    return request;
}

int32_t ZVMVController::pendingIndex() const
{
    return m_isShowing && !m_pendingRequests.empty() ? indexOf(m_pendingRequests.front().connection) : -1;
}

ZVMultiViewerConnection* ZVMVController::shownConnection() const
{
    return m_isShowing && !m_pendingRequests.empty() ? m_pendingRequests.front().connection.get() : nullptr;
}

void ZVMVController::updateSkipButton()
{
    if (m_viewer)
        m_viewer->setShowSkipButton(m_pendingRequests.size() >= 2);
}

void ZVMVController::addPendingRequest(ZVMultiViewerConnection* connection, NMutableDictionary* request)
{
    NLog(kTag, this, kNLogDebug, "adding pending request.");
    m_pendingRequests.push_back(
        { NSmartPtr<NMutableDictionary>(request), NSmartPtr<ZVMultiViewerConnection>(connection) });
    processPendingRequests();
    updateSkipButton();
}

void ZVMVController::processPendingRequests()
{
    if (m_isShowing)
        return;
    NLog(kTag, this, kNLogDebug, "processing pending requests, count: %d.", int32_t(m_pendingRequests.size()));
    if (m_pendingRequests.empty() || !m_viewer)
        return;
    PendingRequest& head = m_pendingRequests.front();
    const int32_t index = indexOf(head.connection);
    head.request->setObject(NNumber::numberWithInt(index), NSTR("index"));
    NLog(kTag, this, kNLogDebug, "processing request for index: %d.", index);
    head.request->setObject(NNumber::numberWithBool(m_useTheseCredentials), NSTR("useTheseCredentials"));
    m_isShowing = true;
    NSmartPtr<NMutableDictionary> request = head.request;
    switch (typeOf(request)) {
    case kZVMVRequestSecurityType:
        m_viewer->requestSecurityType(request);
        break;
    case kZVMVRequestSessionSelect:
        m_viewer->requestSessionSelect(request);
        break;
    case kZVMVRequestSSHPassphrase:
        m_viewer->requestSSHKeyPassphrase(request);
        break;
    case kZVMVRequestSSHPassword:
        m_viewer->requestSSHPassword(request);
        break;
    case kZVMVRequestZVPAuthType:
        m_viewer->requestZVPAuthType(request);
        break;
    case kZVMVRequestZVPSession:
        m_viewer->requestZVPSessionSelect(request);
        break;
    default:
        break;
    }
    updateSkipButton();
}

void ZVMVController::finalizePendingRequest()
{
    if (!m_isShowing)
        return;
    NLog(kTag, this, kNLogDebug, "finalizing pending request for index: %d.", pendingIndex());
    m_isShowing = false;
    m_pendingRequests.erase(m_pendingRequests.begin());
    processPendingRequests();
    updateSkipButton();
}

void ZVMVController::finalizePendingRequests(const std::vector<ZVMultiViewerConnection*>& answered)
{
    NLog(kTag, this, kNLogDebug, "finalizing pending requests.");
    for (ZVMultiViewerConnection* connection : answered) {
        NLog(kTag, this, kNLogDebug, "finalizing request for connection with index: %d.", indexOf(connection));
        if (connection == shownConnection())
            m_isShowing = false;
        auto at = std::find_if(m_pendingRequests.begin(), m_pendingRequests.end(),
            [connection](const PendingRequest& entry) { return entry.connection.get() == connection; });
        if (at != m_pendingRequests.end())
            m_pendingRequests.erase(at);
    }
    processPendingRequests();
    updateSkipButton();
}

void ZVMVController::finalizeAllPendingRequests()
{
    NLog(kTag, this, kNLogDebug, "finalizing all pending requests.");
    m_isShowing = false;
    m_pendingRequests.clear();
    if (m_viewer)
        m_viewer->setShowSkipButton(false);
}

void ZVMVController::deferPendingRequest()
{
    if (!m_isShowing)
        return;
    NLog(kTag, this, kNLogDebug, "deferring pending request for index: %d.", pendingIndex());
    m_isShowing = false;
    std::rotate(m_pendingRequests.begin(), m_pendingRequests.begin() + 1, m_pendingRequests.end());
    processPendingRequests();
    updateSkipButton();
}

void ZVMVController::dropRequestsOf(ZVMultiViewerConnection* connection)
{
    const bool wasShown = connection == shownConnection();
    const size_t before = m_pendingRequests.size();
    std::erase_if(
        m_pendingRequests, [connection](const PendingRequest& entry) { return entry.connection == connection; });
    if (m_pendingRequests.size() == before)
        return;
    NLog(kTag, this, kNLogDebug, "dropped %d requests of a gone connection.",
        int32_t(before - m_pendingRequests.size()));
    if (wasShown) {
        m_isShowing = false;
        processPendingRequests();
        if (!m_isShowing && m_viewer)
            m_viewer->dismissRequest();
    }
    updateSkipButton();
}

void ZVMVController::markProceeding(ZVMultiViewerConnection* connection, NString* text)
{
    const int32_t index = indexOf(connection);
    setItemStatus(index, text, true, false);
    setItemAction(index, kZVMVItemWorking);
}

void ZVMVController::stopCancelled(ZVMultiViewerConnection* connection)
{
    const int32_t index = indexOf(connection);
    setItemStatus(index, status("Canceled"), false, false);
    setItemAction(index, kZVMVItemStopped);
    connection->drop();
    updateItemActions(index);
}

// ---- answers

void ZVMVController::sheetCancel()
{
    NLog(kTag, this, kNLogDebug, "viewer: sheet cancel.");
    NSmartPtr<ZVMultiViewerConnection> shown(shownConnection());
    if (!shown)
        return;
    stopCancelled(shown);
    finalizePendingRequest();
}

void ZVMVController::sheetCancelAll()
{
    NLog(kTag, this, kNLogDebug, "viewer: sheet cancel all.");
    std::vector<PendingRequest> queued = m_pendingRequests;
    for (const PendingRequest& entry : queued)
        stopCancelled(entry.connection);
    finalizeAllPendingRequests();
}

void ZVMVController::sheetSkip()
{
    NLog(kTag, this, kNLogDebug, "viewer: sheet skip.");
    deferPendingRequest();
}

bool ZVMVController::offersType(const PendingRequest& entry, int32_t kind, int32_t type) const
{
    if (typeOf(entry.request) != kind || !offers(entry.request, type))
        return false;
    NLog(kTag, this, kNLogDebug, "connection %d: have selected type in available, so check credentials.",
        indexOf(entry.connection));
    return true;
}

void ZVMVController::answerPending(ZVMultiViewerConnection* shown, bool all, const char* what,
    const std::function<bool(const PendingRequest&)>& asks, const std::function<void(ZVMultiViewerConnection*)>& answer)
{
    std::vector<ZVMultiViewerConnection*> answered;
    if (all) {
        NLog(kTag, this, kNLogDebug, "checking this %s on all suitable pending connections.", what);
        for (const PendingRequest& entry : m_pendingRequests)
            if (asks(entry))
                answered.push_back(entry.connection);
    } else {
        answered.push_back(shown);
    }
    for (ZVMultiViewerConnection* connection : answered) {
        answer(connection);
        updateItemActions(indexOf(connection));
    }
    if (all)
        finalizePendingRequests(answered);
    else
        finalizePendingRequest();
}

void ZVMVController::securityDataReady(NDictionary* answer)
{
    NLog(kTag, this, kNLogDebug, "viewer: security data ready.");
    ZVMultiViewerConnection* shown = shownConnection();
    if (!shown || typeOf(m_pendingRequests.front().request) != kZVMVRequestSecurityType)
        return;
    const int32_t type = intOf(answer, "selectedSecurityType");
    NSmartPtr<NString> user = textOf(answer, "username"), password = textOf(answer, "password");
    const bool store = boolOf(answer, "storeAuth");
    NLog(kTag, this, kNLogDebug, "selected type: %d.", type);
    m_useTheseCredentials = boolOf(answer, "useTheseCredentials");
    NSmartPtr<NString> text = status(type == 31 || type == 32 ? "Waiting for remote user..." : "Authenticating...");
    answerPending(
        shown, m_useTheseCredentials, "credentials",
        [&](const PendingRequest& entry) { return offersType(entry, kZVMVRequestSecurityType, type); },
        [&](ZVMultiViewerConnection* connection) {
            markProceeding(connection, text);
            connection->continueWithSecurity(type, user, password, store);
        });
}

void ZVMVController::sessionSelected(NDictionary* answer)
{
    NLog(kTag, this, kNLogDebug, "viewer: session selected.");
    ZVMultiViewerConnection* shown = shownConnection();
    if (!shown || typeOf(m_pendingRequests.front().request) != kZVMVRequestSessionSelect)
        return;
    const bool useVirtual = boolOf(answer, "useVirtual");
    const bool remember = boolOf(answer, "rememberSelection");
    answerPending(
        shown, remember, "selection",
        [](const PendingRequest& entry) { return typeOf(entry.request) == kZVMVRequestSessionSelect; },
        [&](ZVMultiViewerConnection* connection) {
            markProceeding(connection, status("Proceeding with session selection..."));
            connection->continueWithSessionSelect(useVirtual);
        });
}

void ZVMVController::sshPassphraseReady(NDictionary* answer)
{
    NLog(kTag, this, kNLogDebug, "viewer: SSH key passphrase ready.");
    ZVMultiViewerConnection* shown = shownConnection();
    if (!shown || typeOf(m_pendingRequests.front().request) != kZVMVRequestSSHPassphrase)
        return;
    NSmartPtr<NString> passphrase = textOf(answer, "sshPassphrase");
    const bool store = boolOf(answer, "storeAuth");
    m_useTheseCredentials = boolOf(answer, "useTheseCredentials");
    answerPending(
        shown, m_useTheseCredentials, "passphrase",
        [](const PendingRequest& entry) { return typeOf(entry.request) == kZVMVRequestSSHPassphrase; },
        [&](ZVMultiViewerConnection* connection) {
            connection->continueWithSSHPassphrase(passphrase, store);
            markProceeding(connection, status("Proceeding with SSH key passphrase..."));
        });
}

void ZVMVController::sshPasswordReady(NDictionary* answer)
{
    NLog(kTag, this, kNLogDebug, "viewer: SSH password ready.");
    ZVMultiViewerConnection* shown = shownConnection();
    if (!shown || typeOf(m_pendingRequests.front().request) != kZVMVRequestSSHPassword)
        return;
    NSmartPtr<NString> password = textOf(answer, "sshPassword");
    const bool store = boolOf(answer, "storeAuth");
    m_useTheseCredentials = boolOf(answer, "useTheseCredentials");
    answerPending(
        shown, m_useTheseCredentials, "password",
        [](const PendingRequest& entry) { return typeOf(entry.request) == kZVMVRequestSSHPassword; },
        [&](ZVMultiViewerConnection* connection) {
            connection->continueWithSSHPassword(password, store);
            markProceeding(connection, status("Proceeding with SSH password..."));
        });
}

void ZVMVController::zvpAuthDataReady(NDictionary* answer)
{
    NLog(kTag, this, kNLogDebug, "viewer: ZVP auth data ready.");
    ZVMultiViewerConnection* shown = shownConnection();
    if (!shown || typeOf(m_pendingRequests.front().request) != kZVMVRequestZVPAuthType)
        return;
    const int32_t type = intOf(answer, "zvpSelectedAuthType");
    NSmartPtr<NString> user = textOf(answer, "zvpUsername"), password = textOf(answer, "zvpPassword");
    const bool store = boolOf(answer, "storeAuth");
    m_useTheseCredentials = boolOf(answer, "useTheseCredentials");
    NLog(kTag, this, kNLogDebug, "selected type: %d.", type);
    NSmartPtr<NString> text = status(type == 2 || type == 3 ? "Waiting for remote user..." : "Authenticating...");
    answerPending(
        shown, m_useTheseCredentials, "credentials",
        [&](const PendingRequest& entry) { return offersType(entry, kZVMVRequestZVPAuthType, type); },
        [&](ZVMultiViewerConnection* connection) {
            markProceeding(connection, text);
            connection->continueWithZVPAuth(type, user, password, store);
        });
}

void ZVMVController::zvpSessionSelected(NDictionary* answer)
{
    NLog(kTag, this, kNLogDebug, "viewer: ZVP session selected.");
    ZVMultiViewerConnection* shown = shownConnection();
    if (!shown || typeOf(m_pendingRequests.front().request) != kZVMVRequestZVPSession)
        return;
    NSmartPtr<NString> session = stringOf(answer, "selectedSessionID");
    NLog(kTag, this, kNLogDebug, "selected sessionID: [%s].", session ? session->UTF8String() : "NULL");
    markProceeding(shown, status("Proceeding with session selection..."));
    shown->continueWithZVPSessionSelect(session);
    updateItemActions(indexOf(shown));
    finalizePendingRequest();
}
