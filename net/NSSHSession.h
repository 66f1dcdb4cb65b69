// One SSH connection over an already connected TCP socket, wrapping libssh2: handshake, host key,
// user authentication and channels. Authentication waits until the caller has verified the server's
// host key (against a stored fingerprint or a known-hosts file), so that no secret goes to an
// unchecked server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"

struct _LIBSSH2_SESSION;
class NArray;
class NData;
class NSSHChannel;
class NSSHHelper;
class NSocket;
class NString;

// Performed with the name, the instruction (each null when empty) and the prompt texts of a
// keyboard-interactive round; it stores the answers, one string per prompt, in the last argument.
using NSSHResponder = NCallback<NString*, NString*, NArray*, NSmartPtr<NArray>*>;

class NSSHSession final : public NObject {
    N_CLASS_NAME(NSSHSession)
public:
    N_QUERY_INTERFACE(NObject)

    // Directions of blockDirections.
    static constexpr int32_t kBlockReading = 1;
    static constexpr int32_t kBlockWriting = 2;

    // A new session over the connected socket; null when the library session cannot be made.
    static NSmartPtr<NSSHSession> create(NSocket* socket);

    void setBlocking(bool blocking);
    bool isBlocking() const;
    // Time-out of blocking library calls; 0 waits without limit.
    void setTimeout(double seconds);
    int32_t handshake();

    // The host key's SHA-1 (20 bytes) and SHA-256 (32 bytes) hashes; null before the handshake.
    NSmartPtr<NData> hostKeyHash() const;
    NSmartPtr<NData> hostKeySHA256Hash() const;
    // Lower-case hexadecimal pairs joined by ":": 59 characters for SHA-1, 95 for SHA-256.
    NSmartPtr<NString> hostKeyFingerprint() const;
    NSmartPtr<NString> hostKeySHA256Fingerprint() const;
    // 0 when the host key matches the stored fingerprint (either form, any letter case), and
    // authentication may go ahead; -1 otherwise.
    int32_t verifyHostKeyFingerprint(const NString* expected);
    // 0 when the known-hosts file (OpenSSH's format) holds this host key for host:port; -1 for a
    // different key or none; -2111 when the file cannot be read.
    int32_t verifyKnownHost(const NString* path, const NString* host, int64_t port);
    // The host key as the server sent it (its SSH wire form, which begins with the key type's name);
    // null before the handshake.
    NSmartPtr<NData> hostKey() const;
    // "SHA256:" and the unpadded base64 of the key's SHA-256 hash, as OpenSSH prints it.
    NSmartPtr<NString> hostKeyOpenSSHFingerprint() const;
    // The caller checked the host key itself (its own record of accepted keys, or the user's answer):
    // authentication may go ahead.
    void trustHostKey() { m_hostKeyVerified = true; }
    bool isHostKeyVerified() const { return m_hostKeyVerified; }

    // The methods the server offers the user; null when the library gives no list.
    NSmartPtr<NArray> authenticationMethods(const NString* user);
    // Each gives 0 or the mapped failure; -2107 while the host key has not been verified.
    int32_t authenticateWithPassword(const NString* user, const NString* password);
    int32_t authenticateWithKey(
        const NString* user, const NData* publicKey, const NData* privateKey, const NString* passphrase);
    int32_t authenticateWithKeyFiles(
        const NString* user, const NString* publicKeyPath, const NString* privateKeyPath, const NString* passphrase);
    int32_t authenticateInteractively(const NString* user, NSSHResponder* responder);
    // Whether the server has accepted the user (also without any method, for a server that asks none).
    bool isAuthenticated() const;

    int32_t lastError() const;
    // Bit 1 the library waits to read the socket, bit 2 to write it.
    int32_t blockDirections() const;

    // A direct-tcpip channel to host:port (originator 127.0.0.1:22): 0 and the channel in *outChannel,
    // or the mapped failure (-101 while a non-blocking open is in progress).
    int32_t openDirectTcpip(const NString* host, int64_t port, NSmartPtr<NSSHChannel>* outChannel);
    // A "session" channel with a 2 MiB window and 32 KiB packets.
    int32_t openSessionChannel(NSmartPtr<NSSHChannel>* outChannel);

    // 0 when the text holds the begin marker of an RSA, PKCS#8 (plain or encrypted) or OpenSSH
    // private key, in any letter case; else -1.
    static int32_t checkPrivateKeyText(const NString* text);
    // The library's error number as a result code.
    static int32_t resultFromSSHError(int error);
    // The answers of a keyboard-interactive round: one per prompt, empty where the responder gave none.
    static std::vector<std::string> answerPrompts(
        NSSHResponder* responder, NString* name, NString* instruction, NArray* prompts);

    NSocket* socket() const { return m_socket.get(); }
    _LIBSSH2_SESSION* handle() const { return m_session; }
    NSSHResponder* responder() const { return m_responder.get(); }

    explicit NSSHSession(NSocket* socket);

protected:
    ~NSSHSession() override;

private:
    const uint8_t* hash(int type) const;
    int32_t checkVerified() const;

    _LIBSSH2_SESSION* m_session = nullptr;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NSSHHelper> m_helper;
    NSmartPtr<NSSHResponder> m_responder;
    bool m_hostKeyVerified = false;
};
