// The SSH tunnel connector over NSSHSession (libssh2).
#pragma once

#include <condition_variable>
#include <cstdint>

#include "CvShared/threads/NSync.h"
#include "connector/ZVConnectorSSH.h"
#include "net/NSSHSocketTunnel.h"

class ZVConnectorSSHImpl final : public ZVConnectorSSH {
    N_CLASS_NAME(ZVConnectorSSHImpl)
public:
    N_QUERY_INTERFACE(ZVConnectorSSH)

    static constexpr double kOperationTimeout = 60.0;
    static constexpr double kPollInterval = 0.01;

    ZVConnectorSSHImpl() = default;

    int32_t connect(RFBServerSettings* computer, SSHServerSettings* sshSettings, NSocket* socket, bool useSettings,
        bool silent) override;
    int32_t openDirectTCPIP(NSmartPtr<NInputStream>* outInput, NSmartPtr<NOutputStream>* outOutput) override;
    int32_t openLocalTunnel(NSmartPtr<NSocketEndpoint>* outLocal) override;
    NSmartPtr<NSSHSession> session() override;
    void removeAllListeners() override;
    void cancel() override;
    void providePassword(const NString* password) override;
    void providePassphrase(const NString* passphrase) override;
    void answerHostKey(bool accept) override;
    // Where accepted host keys are kept; the program's known_hosts file unless set.
    void setKnownHostsPath(const NString* path);

    // The keyboard-interactive responder; public for the session's callback.
    void answerPrompts(NString* name, NString* instruction, NArray* prompts, NSmartPtr<NArray>* answers);

protected:
    ~ZVConnectorSSHImpl() override;

private:
    int32_t checkHostKey(NRecursiveLock& lock);
    // The user's answer about the host key in QUESTION; false when refused, unanswered or cancelled.
    bool confirmHostKey(NRecursiveLock& lock, NDictionary* question);
    int32_t authenticate(NRecursiveLock& lock, NArray* methods);
    int32_t authenticateWithKey(NRecursiveLock& lock);
    int32_t authenticateWithPassword(NRecursiveLock& lock, bool offersPassword);
    // Fires the event (when it has listeners) with the mutex released and waits until an answer or
    // cancel arrives; false when cancelled.
    bool askAndWait(NRecursiveLock& lock, ZVListenerList<ZVConnectorSSH*>& event);
    void provide(const NString* answer, NString* key);
    void onTunnelError(int32_t code);
    NSmartPtr<NString> storedSecret(NString* key) const;

    NRecursiveMutex m_mutex;
    std::condition_variable_any m_answerCondition;
    bool m_useSettings = false;
    NSmartPtr<RFBServerSettings> m_computer;
    NSmartPtr<SSHServerSettings> m_sshSettings;
    bool m_cancelled = false;
    NSmartPtr<NSSHSocketTunnel> m_localTunnel;
    NSmartPtr<NSSHSession> m_session;
    NSmartPtr<NString> m_answer;
    // Counts the answers, so that one given before the wait begins is not missed.
    uint64_t m_answerCount = 0;
    NSmartPtr<NString> m_user;
    NSmartPtr<NString> m_authType;
    NSmartPtr<NData> m_privateKey;
    NSmartPtr<NString> m_knownHostsPath;
    enum class HostKeyAnswer { kNone, kAccepted, kRefused } m_hostKeyAnswer = HostKeyAnswer::kNone;
};
