// TLS over any pair of byte streams: a factory reached by the interface name "NSSLStream" takes
// an input and an output stream and hands back a pair that reads and writes plaintext.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NStream.h"

class NData;
class NRunLoop;
class NSSLCertificate;
class NString;

// Option flags of connectClient; bits not listed here are accepted and change nothing.
inline constexpr uint64_t kNSSLFlagAnonymous = 0x1; // anonymous (EC)DH only, at most TLS 1.2
inline constexpr uint64_t kNSSLFlagNoCompression = 0x2;
inline constexpr uint64_t kNSSLFlagNoEmptyFragments = 0x8;
inline constexpr uint64_t kNSSLFlagNoVerify = 0x10;
inline constexpr uint64_t kNSSLFlagAllCiphers = 0x20; // takes precedence over kNSSLFlagAnonymous
inline constexpr uint64_t kNSSLFlagServerAllowSSLv3 = 0x80; // server contexts only
inline constexpr uint64_t kNSSLFlagNoTLS10 = 0x200;
inline constexpr uint64_t kNSSLFlagNoTLS11 = 0x400;
inline constexpr uint64_t kNSSLFlagSecureRenegotiation = 0x800;

// The plaintext side of a TLS connection.
class NSSLInputStream : public NInputStream {
    N_CLASS_NAME(NSSLInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)

protected:
    ~NSSLInputStream() override = default;
};

class NSSLOutputStream : public NOutputStream {
    N_CLASS_NAME(NSSLOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream)

protected:
    ~NSSLOutputStream() override = default;
};

class NSSLStream : public NObject {
    N_CLASS_NAME(NSSLStream)
public:
    N_QUERY_INTERFACE(NObject)

    // Performed once on the run loop's thread with the factory and the handshake's result.
    using HandshakeCompletion = NCallback<NSSLStream*, int32_t>;

    // A new factory from the class registry; null when none is registered.
    static NSmartPtr<NSSLStream> create();

    // Client mode over the two streams. The host name (may be null) goes out as the server name
    // and is what the peer's certificate is checked against. No handshake yet.
    virtual int32_t connectClient(NInputStream* input, NOutputStream* output, const NString* hostName, uint64_t flags)
        = 0;
    // Server mode with a certificate chain (leaf first) and a private key, both PEM text.
    virtual int32_t acceptServer(
        NInputStream* input, NOutputStream* output, const NData* certificateChain, const NData* privateKey)
        = 0;
    // The handshake now, blocking: 0 (also when it was done before), a handshake error or the
    // peer verification's failure, which every later transfer answers too.
    virtual int32_t handshake() = 0;
    // The handshake on the run loop without blocking; the completion follows once.
    virtual int32_t handshakeAsync(NRunLoop* runLoop, HandshakeCompletion* completion) = 0;
    // Stops waiting for input and cancels pending asynchronous writes beneath.
    virtual void cancelAsync() = 0;
    virtual NSmartPtr<NSSLInputStream> inputStream() const = 0;
    virtual NSmartPtr<NSSLOutputStream> outputStream() const = 0;
    virtual NSmartPtr<NSSLCertificate> peerCertificate() const = 0;

protected:
    ~NSSLStream() override = default;
};
