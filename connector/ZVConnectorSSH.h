// Carries a connection through an SSH server: over a socket already connected to the server it
// performs the handshake, checks the server's host key against the keys the user accepted for that
// host and port (asking, as OpenSSH does, about a key it does not know or that changed) and logs in
// with the entry's credentials, asking through its events for a password or key passphrase that is
// not stored. Then it offers the streams to the computer as a direct-tcpip channel or as a local port
// forward. An interface of the class registry ("ZVConnectorSSH").
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/ZVListenerList.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "net/NSSHSession.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"

class ZVConnectorSSH : public NObject {
    N_CLASS_NAME(ZVConnectorSSH)
public:
    N_QUERY_INTERFACE(NObject)

    // Handshake, host-key check and login; blocks until done. 0, -3 when cancelled, -2116 for a host
    // key that differs from the accepted one and -2117 for an unknown one, when the answer refused it
    // (or nobody was there to ask), -2110 without a usable method, -2115 for key logon without a key,
    // or the SSH session's failure.
    virtual int32_t connect(
        RFBServerSettings* computer, SSHServerSettings* sshSettings, NSocket* socket, bool useSettings, bool silent)
        = 0;
    // A direct-tcpip channel to the computer's address and port as the SSH server sees them.
    virtual int32_t openDirectTCPIP(NSmartPtr<NInputStream>* outInput, NSmartPtr<NOutputStream>* outOutput) = 0;
    // A listener on 127.0.0.1 whose connections each go to the computer through a channel; 0 or -1.
    virtual int32_t openLocalTunnel(NSmartPtr<NSocketEndpoint>* outLocal) = 0;
    virtual NSmartPtr<NSSHSession> session() = 0;
    virtual void removeAllListeners() = 0;
    // Ends a pending question and stops the local tunnel; SSH calls in progress run to their end and
    // their result is replaced by -3.
    virtual void cancel() = 0;
    // The answers to `passwordNeeded` and `passphraseNeeded`; they go to the SSH server entry.
    virtual void providePassword(const NString* password) = 0;
    virtual void providePassphrase(const NString* passphrase) = 0;
    // The answer to `hostKeyToConfirm`; an accepted key is remembered for the server's host and port.
    virtual void answerHostKey(bool accept) = 0;

    ZVListenerList<ZVConnectorSSH*> establishing;
    ZVListenerList<ZVConnectorSSH*> passphraseNeeded;
    ZVListenerList<ZVConnectorSSH*> passwordNeeded;
    ZVListenerList<ZVConnectorSSH*, int32_t> tunnelError;
    // A host key that is not accepted for the server: "host", "port", "keyType" (as OpenSSH names it
    // beside a fingerprint), "fingerprint" (OpenSSH's SHA256 form) and, when another key was accepted
    // before, "previousFingerprint". Without a listener the key is refused at once.
    ZVListenerList<ZVConnectorSSH*, NDictionary*> hostKeyToConfirm;

protected:
    ~ZVConnectorSSH() override = default;
};
