#include "connector/ZVConnectorSSHImpl.h"

#include <algorithm>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NThread.h"
#include "net/NSSHChannel.h"
#include "net/NSSHKnownHosts.h"
#include "net/NSSHStream.h"

N_REGISTER_CLASS(ZVConnectorSSHImpl, ZVConnectorSSH)

namespace {

constexpr const char* kTag = "ZVConnectorSSHTunnel";

bool isEmpty(const NString* text)
{
    return text == nullptr || text->length() == 0;
}

bool offers(NArray* methods, const char* name)
{
    for (uint64_t i = 0; methods != nullptr && i < methods->count(); ++i) {
        NSmartPtr<NString> method = methods->objectAtIndex(i).as<NString>();
        if (method && method->stdString() == name)
            return true;
    }
    return false;
}

// A keyboard-interactive round that asks for exactly one thing, a password.
bool isSinglePasswordPrompt(NArray* prompts)
{
    if (prompts == nullptr || prompts->count() != 1)
        return false;
    NSmartPtr<NString> prompt = prompts->objectAtIndex(0).as<NString>();
    if (!prompt)
        return false;
    NSmartPtr<NString> lower = prompt->lowercaseString();
    return lower && lower->stdString().find("password:") != std::string::npos;
}

} // namespace

ZVConnectorSSHImpl::~ZVConnectorSSHImpl()
{
    // The tunnel's thread calls back into this object: it must be gone first.
    if (m_localTunnel) {
        m_localTunnel->m_errorHandlers.removeAll();
        m_localTunnel->stop();
        if (NSmartPtr<NThread> thread = m_localTunnel->thread())
            thread->join();
    }
}

NSmartPtr<NString> ZVConnectorSSHImpl::storedSecret(NString* key) const
{
    if (!m_useSettings || !m_sshSettings)
        return nullptr;
    return m_sshSettings->settingsDictionary()->stringObjectForKey(key);
}

int32_t ZVConnectorSSHImpl::connect(
    RFBServerSettings* computer, SSHServerSettings* sshSettings, NSocket* socket, bool useSettings, bool silent)
{
    NRecursiveLock lock(m_mutex);
    m_useSettings = useSettings;
    m_computer = computer;
    m_sshSettings = sshSettings;
    if (m_useSettings && m_sshSettings) {
        m_user = m_sshSettings->username();
        m_authType = m_sshSettings->authType();
        m_privateKey = m_sshSettings->privateKeyData();
    }
    if (!silent) {
        lock.unlock();
        establishing.fire(this);
        lock.lock();
    }
    if (m_cancelled)
        return kNResultCancelled;
    m_session = socket != nullptr ? NSSHSession::create(socket) : nullptr;
    if (!m_session)
        return kNResultSSHFailed;
    m_session->setBlocking(true);
    m_session->setTimeout(kOperationTimeout);

    NSmartPtr<NSSHSession> session = m_session;
    lock.unlock();
    int32_t result = session->handshake();
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0) {
        NLog(kTag, nullptr, kNLogDebug, "[ssh handshake] error: %d.", result);
        return result;
    }
    if (int32_t checked = checkHostKey(lock); checked < 0)
        return checked;

    NSmartPtr<NString> user = m_user ? m_user : NSmartPtr<NString>(NSTR(""));
    lock.unlock();
    NSmartPtr<NArray> methods = session->authenticationMethods(user);
    lock.lock();
    if (m_cancelled)
        return kNResultCancelled;
    if (!methods) {
        // No list: either the server let the user in without asking, or the request failed.
        return session->isAuthenticated() ? kNResultOK : kNResultSSHAuthenticationUnsupported;
    }
    result = authenticate(lock, methods);
    if (m_cancelled)
        return kNResultCancelled;
    if (result < 0)
        NLog(kTag, nullptr, kNLogDebug, "[ssh auth] error: %d.", result);
    return result;
}

int32_t ZVConnectorSSHImpl::checkHostKey(NRecursiveLock& lock)
{
    NSmartPtr<NString> fingerprint = m_session->hostKeyFingerprint();
    NLog(kTag, nullptr, kNLogDebug, "SSH host fingerprint [%N]", fingerprint.get());
    NSmartPtr<NData> presented = m_session->hostKey();
    if (!fingerprint || !presented)
        return kNResultSSHNegotiationFailed;
    const NSSHKnownHosts::Key key(presented->bytes(), presented->bytes() + presented->length());
    NSmartPtr<NString> host = m_sshSettings ? m_sshSettings->host() : nullptr;
    if (isEmpty(host) && m_computer)
        host = m_computer->address();
    const std::string name = host ? host->stdString() : std::string();
    const int64_t port = m_sshSettings ? m_sshSettings->portValue() : 22;
    NSmartPtr<NString> path = m_knownHostsPath ? m_knownHostsPath : NSSHKnownHosts::defaultPath();
    const std::vector<NSSHKnownHosts::Key> accepted = NSSHKnownHosts::keysInFile(path, name, port);
    if (std::find(accepted.begin(), accepted.end(), key) != accepted.end()) {
        m_session->trustHostKey();
        return kNResultOK;
    }
    // What was accepted before: this file's key, else the fingerprint that earlier versions recorded in the
    // entry on first use, which counts only to tell a changed key from a new one.
    NSmartPtr<NString> previous;
    if (!accepted.empty())
        previous = NString::stringWithStdString(NSSHKnownHosts::fingerprint(accepted.front()));
    else if (NSmartPtr<NString> recorded = m_sshSettings ? m_sshSettings->hostKeyFingerprint() : nullptr;
             !isEmpty(recorded) && m_session->verifyHostKeyFingerprint(recorded) != kNResultOK)
        previous = recorded;
    NSmartPtr<NMutableDictionary> question = NMutableDictionary::dictionary();
    question->setObject(NString::stringWithStdString(name), NSTR("host"));
    question->setObject(NNumber::numberWithInt64(port), NSTR("port"));
    question->setObject(NString::stringWithStdString(NSSHKnownHosts::keyKind(key)), NSTR("keyType"));
    question->setObject(NString::stringWithStdString(NSSHKnownHosts::fingerprint(key)), NSTR("fingerprint"));
    if (previous)
        question->setObject(previous, NSTR("previousFingerprint"));
    NLog(kTag, nullptr, kNLogInfo, "host key of %s %s: %s %s", NSSHKnownHosts::hostName(name, port).c_str(),
        previous ? "changed" : "not known", NSSHKnownHosts::keyKind(key).c_str(),
        NSSHKnownHosts::fingerprint(key).c_str());
    if (!confirmHostKey(lock, question))
        return m_cancelled ? kNResultCancelled : previous ? kNResultSSHHostKeyChanged : kNResultSSHHostKeyNotAccepted;
    m_session->trustHostKey();
    if (NSSHKnownHosts::rememberInFile(path, name, port, key) != 0)
        NLog(kTag, nullptr, kNLogWarn, "the accepted host key could not be kept in %N", path.get());
    return kNResultOK;
}

bool ZVConnectorSSHImpl::confirmHostKey(NRecursiveLock& lock, NDictionary* question)
{
    if (hostKeyToConfirm.count() == 0)
        return false;
    m_hostKeyAnswer = HostKeyAnswer::kNone;
    lock.unlock();
    hostKeyToConfirm.fire(this, question);
    lock.lock();
    m_answerCondition.wait(lock, [&] { return m_cancelled || m_hostKeyAnswer != HostKeyAnswer::kNone; });
    return !m_cancelled && m_hostKeyAnswer == HostKeyAnswer::kAccepted;
}

int32_t ZVConnectorSSHImpl::authenticate(NRecursiveLock& lock, NArray* methods)
{
    NSmartPtr<NString> type
        = m_authType ? m_authType : NSmartPtr<NString>(NSTR("ssh.tunnelAuthType.passwordOrInteractive"));
    if (type->isEqual(NSTR("ssh.tunnelAuthType.publickey")) && offers(methods, "publickey"))
        return authenticateWithKey(lock);
    if (type->isEqual(NSTR("ssh.tunnelAuthType.passwordOrInteractive"))
        && (offers(methods, "password") || offers(methods, "keyboard-interactive")))
        return authenticateWithPassword(lock, offers(methods, "password"));
    return kNResultSSHAuthenticationUnsupported;
}

int32_t ZVConnectorSSHImpl::authenticateWithKey(NRecursiveLock& lock)
{
    NLog(kTag, nullptr, kNLogDebug, "trying to auth with public key.");
    if (!m_privateKey)
        return kNResultSSHPrivateKeyNotSet;
    NSmartPtr<NSSHSession> session = m_session;
    NSmartPtr<NString> user = m_user ? m_user : NSmartPtr<NString>(NSTR(""));
    NSmartPtr<NData> key = m_privateKey;
    auto attempt = [&](const NString* passphrase) {
        lock.unlock();
        int32_t result = session->authenticateWithKey(user, nullptr, key, passphrase);
        lock.lock();
        return result;
    };
    NSmartPtr<NString> stored = storedSecret(NSTR("ssh.tunnelPublicKeyPassphrase"));
    if (!isEmpty(stored))
        return attempt(stored);
    NLog(kTag, nullptr, kNLogDebug, "SSH attempt with empty key passphrase");
    int32_t result = attempt(nullptr);
    if (m_cancelled)
        return kNResultCancelled;
    if (result == kNResultOK) {
        NLog(kTag, nullptr, kNLogDebug, "SSH attempt with empty key passphrase: succeeded");
        return kNResultOK;
    }
    if (!askAndWait(lock, passphraseNeeded))
        return kNResultCancelled;
    NSmartPtr<NString> answer = m_answer;
    return attempt(answer);
}

int32_t ZVConnectorSSHImpl::authenticateWithPassword(NRecursiveLock& lock, bool offersPassword)
{
    NSmartPtr<NSSHSession> session = m_session;
    NSmartPtr<NString> user = m_user ? m_user : NSmartPtr<NString>(NSTR(""));
    if (!offersPassword) {
        NSmartPtr<NSSHResponder> responder = NSelectorMake(this, &ZVConnectorSSHImpl::answerPrompts);
        lock.unlock();
        int32_t result = session->authenticateInteractively(user, responder);
        lock.lock();
        return result;
    }
    NSmartPtr<NString> password = storedSecret(NSTR("ssh.tunnelPassword"));
    if (isEmpty(password)) {
        if (!askAndWait(lock, passwordNeeded))
            return kNResultCancelled;
        password = m_answer;
    }
    lock.unlock();
    int32_t result = session->authenticateWithPassword(user, password ? password.get() : NSTR(""));
    lock.lock();
    return result;
}

bool ZVConnectorSSHImpl::askAndWait(NRecursiveLock& lock, ZVListenerList<ZVConnectorSSH*>& event)
{
    const uint64_t answersBefore = m_answerCount;
    if (event.count() > 0) {
        lock.unlock();
        event.fire(this);
        lock.lock();
    }
    // With nobody listening the wait still ends with an answer or a cancel, as the application may
    // answer without subscribing.
    m_answerCondition.wait(lock, [&] { return m_cancelled || m_answerCount != answersBefore; });
    return !m_cancelled;
}

void ZVConnectorSSHImpl::answerPrompts(NString*, NString*, NArray* prompts, NSmartPtr<NArray>* answers)
{
    NRecursiveLock lock(m_mutex);
    if (!isSinglePasswordPrompt(prompts))
        return;
    NSmartPtr<NString> password = storedSecret(NSTR("ssh.tunnelPassword"));
    if (isEmpty(password)) {
        if (!askAndWait(lock, passwordNeeded))
            return;
        password = m_useSettings ? storedSecret(NSTR("ssh.tunnelPassword")) : m_answer;
    }
    if (!isEmpty(password))
        *answers = NArray::arrayWithObject(password);
}

int32_t ZVConnectorSSHImpl::openDirectTCPIP(NSmartPtr<NInputStream>* outInput, NSmartPtr<NOutputStream>* outOutput)
{
    NRecursiveLock lock(m_mutex);
    if (!m_session || !m_computer)
        return kNResultFail;
    NSmartPtr<NString> host = m_computer->address();
    const int64_t port = m_computer->port();
    NSmartPtr<NSSHSession> session = m_session;
    session->setBlocking(false);
    // The open runs non-blocking so that a cancel is seen between polls; the session's own
    // operation time-out bounds it as well.
    const double deadline = NMonotonicSeconds() + kOperationTimeout;
    NSmartPtr<NSSHChannel> channel;
    int32_t result;
    for (;;) {
        if (m_cancelled)
            return kNResultCancelled;
        result = session->openDirectTcpip(host ? host.get() : NSTR(""), port, &channel);
        if (result != kNResultSocketInProgress)
            break;
        if (NMonotonicSeconds() >= deadline)
            return kNResultTimeout;
        lock.unlock();
        NThread::sleepForInterval(kPollInterval);
        lock.lock();
    }
    if (result != kNResultOK || !channel) {
        NLog(kTag, nullptr, kNLogDebug, "[directTCPIP] error: %d.", result);
        return result != kNResultOK ? result : kNResultFail;
    }
    *outInput = channel->inputStream();
    *outOutput = channel->outputStream();
    return kNResultOK;
}

int32_t ZVConnectorSSHImpl::openLocalTunnel(NSmartPtr<NSocketEndpoint>* outLocal)
{
    NRecursiveLock lock(m_mutex);
    if (!m_session || !m_computer || m_localTunnel)
        return kNResultFail;
    NSmartPtr<NString> host = m_computer->address();
    NSmartPtr<NHostEndpoint> target = NHostEndpoint::create(host ? host.get() : NSTR(""), m_computer->port());
    NSmartPtr<NSocketEndpoint> local = NSocketEndpoint::createWithString(NSTR("127.0.0.1"), 0);
    NSmartPtr<NSSHSocketTunnel> tunnel = NSSHSocketTunnel::create(m_session, target, local);
    if (!tunnel)
        return kNResultFail;
    m_localTunnel = tunnel;
    tunnel->m_errorHandlers.add(this, &ZVConnectorSSHImpl::onTunnelError);
    // The tunnel reports with its own mutex held and the handler takes this one: never the other way.
    lock.unlock();
    tunnel->start();
    *outLocal = tunnel->localEndpoint();
    return kNResultOK;
}

void ZVConnectorSSHImpl::onTunnelError(int32_t code)
{
    {
        NRecursiveLock lock(m_mutex);
        NLog(kTag, nullptr, kNLogDebug, "ssh error %d", code);
        if (m_cancelled)
            return;
    }
    tunnelError.fire(this, code);
}

NSmartPtr<NSSHSession> ZVConnectorSSHImpl::session()
{
    NRecursiveLock lock(m_mutex);
    return m_session;
}

void ZVConnectorSSHImpl::removeAllListeners()
{
    establishing.removeAll();
    passphraseNeeded.removeAll();
    passwordNeeded.removeAll();
    tunnelError.removeAll();
    hostKeyToConfirm.removeAll();
}

void ZVConnectorSSHImpl::cancel()
{
    NSmartPtr<NSSHSocketTunnel> tunnel;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        tunnel = m_localTunnel;
    }
    m_answerCondition.notify_all();
    if (tunnel)
        tunnel->stop();
}

void ZVConnectorSSHImpl::provide(const NString* answer, NString* key)
{
    {
        NRecursiveLock lock(m_mutex);
        m_answer = const_cast<NString*>(answer);
        // The entry's setters keep secrets for its keychain item, never in its file.
        if (m_useSettings && m_sshSettings) {
            if (key->isEqual(NSTR("ssh.tunnelPassword")))
                m_sshSettings->setPassword(answer);
            else
                m_sshSettings->setPublicKeyPassphrase(answer);
        }
        ++m_answerCount;
    }
    m_answerCondition.notify_all();
}

void ZVConnectorSSHImpl::answerHostKey(bool accept)
{
    {
        NRecursiveLock lock(m_mutex);
        m_hostKeyAnswer = accept ? HostKeyAnswer::kAccepted : HostKeyAnswer::kRefused;
    }
    m_answerCondition.notify_all();
}

void ZVConnectorSSHImpl::setKnownHostsPath(const NString* path)
{
    NRecursiveLock lock(m_mutex);
    m_knownHostsPath = const_cast<NString*>(path);
}

void ZVConnectorSSHImpl::providePassword(const NString* password)
{
    provide(password, NSTR("ssh.tunnelPassword"));
}

void ZVConnectorSSHImpl::providePassphrase(const NString* passphrase)
{
    provide(passphrase, NSTR("ssh.tunnelPublicKeyPassphrase"));
}
