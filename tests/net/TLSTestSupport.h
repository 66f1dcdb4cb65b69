// The throwaway PKI of the TLS tests (made once per test program by make-tls-pki.sh under the
// program's own home folder) and a client and server TLS pair over loopback sockets.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/core/NData.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/text/NString.h"

// The folder of the test PKI; empty when the source tree is unknown (the test then skips).
inline const std::string& testPKI()
{
    static const std::string directory = [] {
        const char* source = std::getenv("ZV_SOURCE_DIR");
        const char* home = std::getenv("HOME");
        if (source == nullptr || home == nullptr)
            return std::string();
        std::string folder = std::string(home) + "/tls-pki";
        std::string command = "bash '" + std::string(source) + "/tests/net/make-tls-pki.sh' '" + folder + "'";
        return std::system(command.c_str()) == 0 ? folder : std::string();
    }();
    return directory;
}

inline std::string pkiPath(const std::string& name)
{
    return testPKI() + "/" + name;
}

inline NSmartPtr<NData> pkiFile(const std::string& name)
{
    return NData::dataWithContentsOfFile(NString::stringWithUTF8String(pkiPath(name).c_str()));
}

inline NSmartPtr<NString> text(const char* value)
{
    return value != nullptr ? NString::stringWithUTF8String(value) : nullptr;
}

// The system store that the trust evaluator reads: only the named file, for as long as the object lives.
class TrustStore {
public:
    explicit TrustStore(const std::string& file)
    {
        ::setenv("SSL_CERT_FILE", pkiPath(file).c_str(), 1);
        ::setenv("SSL_CERT_DIR", pkiPath("no-such-dir").c_str(), 1);
    }
    ~TrustStore()
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;
};

// A client and a server over one loopback connection, neither handshaken yet.
struct TLSPair {
    SocketPair sockets;
    NSmartPtr<NSSLStream> client;
    NSmartPtr<NSSLStream> server;

    NSSLInputStream* clientInput() const { return client->inputStream().get(); }
    NSSLOutputStream* clientOutput() const { return client->outputStream().get(); }
    NSSLInputStream* serverInput() const { return server->inputStream().get(); }
    NSSLOutputStream* serverOutput() const { return server->outputStream().get(); }
};

inline TLSPair makeTLSPair(const std::string& leaf, const char* host, uint64_t flags = 0)
{
    TLSPair pair;
    pair.sockets = connectedPair();
    pair.client = NSSLStream::create();
    pair.server = NSSLStream::create();
    auto clientIn = NSocketInputStream::create(pair.sockets.client);
    auto clientOut = NSocketOutputStream::create(pair.sockets.client);
    auto serverIn = NSocketInputStream::create(pair.sockets.server);
    auto serverOut = NSocketOutputStream::create(pair.sockets.server);
    clientIn->setTimeout(120);
    serverIn->setTimeout(120);
    clientOut->setTimeout(120);
    serverOut->setTimeout(120);
    EXPECT_EQ(pair.client->connectClient(clientIn, clientOut, text(host), flags), 0);
    EXPECT_EQ(pair.server->acceptServer(serverIn, serverOut, pkiFile(leaf + "-chain.pem"), pkiFile(leaf + ".key")), 0);
    return pair;
}

// Runs the server's blocking handshake on a thread of its own while the caller drives the client.
class ServerHandshake {
public:
    explicit ServerHandshake(NSSLStream* server)
        : m_thread([this, server = NSmartPtr<NSSLStream>(server)] { m_result = server->handshake(); })
    {
    }
    ~ServerHandshake()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int32_t result()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

private:
    int32_t m_result = kNResultFail;
    std::thread m_thread;
};
