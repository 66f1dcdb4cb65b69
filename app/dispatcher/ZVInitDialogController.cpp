#include "app/dispatcher/ZVInitDialogController.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "app/dispatcher/ZVDispatcher.h"

namespace {

constexpr const char kTag[] = "InitDlgCtrl";

std::string stdText(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

std::string joinedNumbers(const NArray* types)
{
    std::string line;
    for (uint64_t i = 0; types != nullptr && i < types->count(); ++i) {
        auto* number = queryInterfaceAs<NNumber>(types->rawObjectAtIndex(i));
        if (number != nullptr)
            line.append(line.empty() ? "" : ",").append(std::to_string(number->intValue()));
    }
    return line;
}

// Behind whatever the application registers.
const NClassRegistrar gHeadlessWindow(
    ZVHeadlessInitDialogWindow::kClassName, ZVInitDialogWindow::kClassName,
    []() -> NObject* { return new ZVHeadlessInitDialogWindow; }, 100);

} // namespace

// ---- the headless window

void ZVHeadlessInitDialogWindow::showConnectingMessage()
{
    ++connecting;
    screen = "connecting";
}

void ZVHeadlessInitDialogWindow::showReconnectingMessage()
{
    ++reconnecting;
    screen = "reconnecting";
}

void ZVHeadlessInitDialogWindow::showProgressBar(const NString* label)
{
    screen = "progress " + stdText(label);
}

void ZVHeadlessInitDialogWindow::showError(const NString* message, bool allowReconnect)
{
    screen = "error " + stdText(message) + (allowReconnect ? " reconnect" : " close");
}

void ZVHeadlessInitDialogWindow::showAuthError(int32_t code, const NString* extendedError)
{
    screen = "auth-error " + std::to_string(code) + " " + stdText(extendedError);
}

void ZVHeadlessInitDialogWindow::showInvalidAgentPlanError(const NString* link)
{
    screen = "plan-error " + stdText(link);
}

void ZVHeadlessInitDialogWindow::requestSecurityType(const NArray* types)
{
    screen = "security-type " + joinedNumbers(types);
}

void ZVHeadlessInitDialogWindow::requestSessionSelect(
    const NString* consoleUser, const NString* userLoggingIn, bool wouldAsk, bool wouldLogin)
{
    screen = "session-select " + stdText(consoleUser) + " " + stdText(userLoggingIn) + " " + std::to_string(wouldAsk)
        + std::to_string(wouldLogin);
}

void ZVHeadlessInitDialogWindow::requestRDPAuth(
    const NString* user, const NString*, const NString* domain, bool, bool isGateway)
{
    screen = std::string(isGateway ? "rdp-gateway-auth " : "rdp-auth ") + stdText(user) + " " + stdText(domain);
}

void ZVHeadlessInitDialogWindow::requestSSHHostKey(const NDictionary* question)
{
    auto text = [question](const char* key) {
        return question != nullptr ? stdText(question->stringObjectForKey(NString::stringWithUTF8String(key)).get())
                                   : std::string();
    };
    const std::string previous = text("previousFingerprint");
    screen = "ssh-host-key " + text("host") + ":"
        + std::to_string(question != nullptr ? question->intForKey(NSTR("port")) : 0) + " " + text("keyType") + " "
        + text("fingerprint") + (previous.empty() ? "" : " changed from " + previous);
}

void ZVHeadlessInitDialogWindow::requestRDPCertificateAcceptance(
    const NString* host, NObject*, bool changed, const NData* previous)
{
    screen = "rdp-certificate " + stdText(host) + (changed ? " changed" : "")
        + (previous != nullptr ? " from " + std::to_string(previous->length()) + " bytes" : "");
}

void ZVHeadlessInitDialogWindow::requestZVPAuth(const NArray* types)
{
    screen = "zvp-auth " + joinedNumbers(types);
}

void ZVHeadlessInitDialogWindow::requestZVPSessionSelect(const NArray* sessions)
{
    screen = "zvp-sessions";
    for (uint64_t i = 0; sessions != nullptr && i < sessions->count(); ++i)
        if (auto* entry = queryInterfaceAs<NDictionary>(sessions->rawObjectAtIndex(i)))
            screen.append(i == 0 ? " " : ";").append(stdText(entry->stringObjectForKey(NSTR("name"))));
}

// ---- the controller

ZVInitDialogController::ZVInitDialogController(RFBServerSettings* settings)
    : m_settings(settings)
{
    NLog(kTag, this, kNLogDebug, "ctor, settings {%p}.", static_cast<const void*>(settings));
    m_window = NClassFactory::create<ZVInitDialogWindow>();
    if (m_window == nullptr)
        m_window = nMake<ZVHeadlessInitDialogWindow>();
}

ZVInitDialogController::~ZVInitDialogController()
{
    NLog(kTag, this, kNLogDebug, "dtor.");
    if (m_window != nullptr && m_windowLoaded)
        m_window->close();
    m_window = nullptr;
    m_settings = nullptr;
}

ZVInitDialogWindow* ZVInitDialogController::window() const
{
    // Loaded on first use: building the window's widgets is the costliest part of a first connection's start, and
    // the connection is under way by then.
    if (!m_windowLoaded) {
        m_windowLoaded = true;
        m_window->setUp(const_cast<ZVInitDialogController*>(this), m_settings);
    }
    return m_window;
}

void ZVInitDialogController::show()
{
    window()->show();
}

void ZVInitDialogController::hide()
{
    window()->hide();
}

void ZVInitDialogController::closeWindow()
{
    window()->close();
}

void ZVInitDialogController::showConnectingMessage()
{
    window()->showConnectingMessage();
}

void ZVInitDialogController::showReconnectingMessage()
{
    window()->showReconnectingMessage();
}

void ZVInitDialogController::showProgressBar(const NString* label)
{
    window()->showProgressBar(label);
}

void ZVInitDialogController::changeProgressBarValue(int32_t percent)
{
    window()->changeProgressBarValue(percent);
}

void ZVInitDialogController::showError(const NString* message, bool allowReconnect)
{
    window()->showError(message, allowReconnect);
}

void ZVInitDialogController::showAuthError(int32_t code, const NString* extendedError)
{
    window()->showAuthError(code, extendedError);
}

void ZVInitDialogController::showInvalidAgentPlanError(const NString* link)
{
    window()->showInvalidAgentPlanError(link);
}

void ZVInitDialogController::requestSecurityType(const NArray* types)
{
    window()->requestSecurityType(types);
}

void ZVInitDialogController::requestSSHKeyPassphrase()
{
    window()->requestSSHKeyPassphrase();
}

void ZVInitDialogController::requestSSHPassword()
{
    window()->requestSSHPassword();
}

void ZVInitDialogController::requestSSHHostKey(const NDictionary* question)
{
    window()->requestSSHHostKey(question);
}

void ZVInitDialogController::requestSessionSelect(
    const NString* consoleUser, const NString* userLoggingIn, bool wouldAsk, bool wouldLogin)
{
    NSmartPtr<NString> missing = NSTR("N/A");
    window()->requestSessionSelect(consoleUser != nullptr ? consoleUser : missing.get(),
        userLoggingIn != nullptr ? userLoggingIn : missing.get(), wouldAsk, wouldLogin);
}

void ZVInitDialogController::showSessionSelectError()
{
    window()->showSessionSelectError();
}

void ZVInitDialogController::requestRDPAuth(
    const NString* user, const NString* password, const NString* domain, bool needStore)
{
    window()->requestRDPAuth(user, password, domain, needStore, false);
}

void ZVInitDialogController::requestRDGatewayAuth(
    const NString* user, const NString* password, const NString* domain, bool needStore)
{
    window()->requestRDPAuth(user, password, domain, needStore, true);
}

void ZVInitDialogController::requestRDPCertificateAcceptance(
    const NString* host, NObject* certificate, bool changed, const NData* previous)
{
    window()->requestRDPCertificateAcceptance(host, certificate, changed, previous);
}

void ZVInitDialogController::requestZVPAuth(const NArray* types)
{
    window()->requestZVPAuth(types);
}

void ZVInitDialogController::requestZVPSessionSelect(const NArray* sessions)
{
    window()->requestZVPSessionSelect(sessionListForRequester(sessions));
}

NSmartPtr<NMutableArray> ZVInitDialogController::sessionListForRequester(const NArray* sessions)
{
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (uint64_t i = 0; sessions != nullptr && i < sessions->count(); ++i) {
        auto* session = queryInterfaceAs<NDictionary>(sessions->rawObjectAtIndex(i));
        if (session == nullptr)
            continue;
        NSmartPtr<NString> domain = session->stringObjectForKey(NSTR("domain"));
        NSmartPtr<NString> user = session->stringObjectForKey(NSTR("username"));
        NSmartPtr<NString> longUser = session->stringObjectForKey(NSTR("longUsername"));
        NSmartPtr<NString> identifier = session->stringObjectForKey(NSTR("sessionID"));
        const bool isNew = identifier != nullptr && identifier->isEqual(NSTR("__newSession__"));
        NSmartPtr<NString> name;
        if (isNew) {
            name = NLocalizedString("Create new session", "[Desktop] Init Dialog - button");
        } else {
            NSmartPtr<NMutableString> built = NMutableString::string();
            const bool showLong = longUser != nullptr && (user == nullptr || !longUser->isEqual(user));
            if (showLong) {
                built->appendString(longUser);
                built->appendUTF8CString(" (");
            }
            if (user != nullptr) {
                if (domain != nullptr) {
                    built->appendString(domain);
                    built->appendUTF8CString("\\");
                }
                built->appendString(user);
            }
            if (showLong)
                built->appendUTF8CString(")");
            name = built;
        }
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(name, NSTR("name"));
        if (identifier != nullptr)
            entry->setObject(identifier, NSTR("sessionID"));
        entry->setObject(NNumber::numberWithBool(session->boolForKey(NSTR("isConsole"))), NSTR("isConsole"));
        entry->setObject(NNumber::numberWithBool(isNew), NSTR("isNew"));
        entry->setObject(NNumber::numberWithBool(session->boolForKey(NSTR("isRoot"))), NSTR("isRoot"));
        out->addObject(entry);
    }
    return out;
}

void ZVInitDialogController::handleDialogAction(const NDictionary* given)
{
    NSmartPtr<NDictionary> empty
        = given == nullptr ? NSmartPtr<NDictionary>(NMutableDictionary::dictionary()) : nullptr;
    const NDictionary* answer = given != nullptr ? given : empty.get();
    const int32_t action = answer->intForKey(NSTR("action"));
    NLog(kTag, this, kNLogDebug, "dialog action: %d.", action);
    if (action < 0 || action > kZVInitDialogActionSSHHostKey || action == kZVInitDialogActionNone)
        return;
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    if (dispatcher == nullptr)
        return;
    NSmartPtr<ZVInitDialogController> self(this);
    auto string = [answer](const char* key) { return answer->stringObjectForKey(NString::stringWithUTF8String(key)); };
    const bool store = answer->boolForKey(NSTR("storeAuth"));
    switch (action) {
    case kZVInitDialogActionReconnect:
        dispatcher->initDialogReconnect(this);
        break;
    case kZVInitDialogActionSecurityData:
        dispatcher->initDialogSecurityDataReady(
            this, answer->intForKey(NSTR("selectedSecurityType")), string("username"), string("password"), store);
        break;
    case kZVInitDialogActionSSHPassphrase:
        dispatcher->initDialogSSHKeyPassphraseReady(this, string("password"), store);
        break;
    case kZVInitDialogActionSSHPassword:
        dispatcher->initDialogSSHPasswordReady(this, string("password"), store);
        break;
    case kZVInitDialogActionSessionGuest:
        dispatcher->initDialogSessionSelectGuest(this);
        break;
    case kZVInitDialogActionSessionVirtual:
        dispatcher->initDialogSessionSelectVirtual(this);
        break;
    case kZVInitDialogActionSessionRetry:
        dispatcher->initDialogSessionSelectRetry(this);
        break;
    case kZVInitDialogActionRDPAuth:
        dispatcher->initDialogRDPAuthReady(this, string("username"), string("password"), string("domain"), store);
        break;
    case kZVInitDialogActionRDPCertificate:
        dispatcher->initDialogRDPCertificateAccepted(this);
        break;
    case kZVInitDialogActionSSHHostKey:
        dispatcher->initDialogSSHHostKeyAccepted(this);
        break;
    case kZVInitDialogActionRDGatewayAuth:
        dispatcher->initDialogRDGatewayAuthReady(this, string("username"), string("password"), string("domain"), store);
        break;
    case kZVInitDialogActionZVPAuth:
        dispatcher->initDialogZVPAuthDataReady(
            this, uint32_t(answer->intForKey(NSTR("selectedAuthType"))), string("username"), string("password"), store);
        break;
    case kZVInitDialogActionZVPSession:
        dispatcher->initDialogZVPSessionSelected(this, string("sessionID"));
        break;
    default:
        break;
    }
}

void ZVInitDialogController::cancel()
{
    NLog(kTag, this, kNLogInfo, "action: cancel.");
    NSmartPtr<ZVInitDialogController> self(this);
    window()->close();
    if (NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance())
        dispatcher->initDialogCancel(this);
}

void ZVInitDialogController::close()
{
    NLog(kTag, this, kNLogInfo, "action: close.");
    NSmartPtr<ZVInitDialogController> self(this);
    window()->close();
    if (NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance())
        dispatcher->initDialogClose(this);
}
