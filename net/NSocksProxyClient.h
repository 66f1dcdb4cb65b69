// The proxy client for SOCKS proxies: SOCKS 5 (RFC 1928) with the user name and password
// sub-negotiation of RFC 1929, and SOCKS 4 with the target resolved here. Every reply is read to its
// exact length, so that bytes of the target protocol that follow it stay in the stream.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/NInputStreamAsyncReader.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/sockets/NSocketAddressResolver.h"
#include "CvShared/threads/NSync.h"
#include "net/NProxyClient.h"

class NSocksProxyClient final : public NProxyClient {
    N_CLASS_NAME(NSocksProxyClient)
public:
    N_QUERY_INTERFACE(NProxyClient)

    // Type "socks", "socks4" or "socks5".
    bool canHandle(const NProxyInfo* proxy) override;
    int32_t handshake(const NString* type, NInputStream* input, NOutputStream* output, const NHostEndpoint* target,
        const NString* user, const NString* password) override;
    int32_t handshakeAsync(NRunLoop* runLoop, const NString* type, NInputStream* input, NOutputStream* output,
        const NHostEndpoint* target, const NString* user, const NString* password, Completion* completion) override;
    void cancelHandshake() override;
    NSmartPtr<NInputStream> inputStream() override;
    NSmartPtr<NOutputStream> outputStream() override;
    void cancel() override;

    NSocksProxyClient() = default;

protected:
    ~NSocksProxyClient() override;

private:
    enum State : uint32_t {
        kMethodReply = 0,
        kAuthenticationReply = 1,
        kConnectReply = 2,
        kSocks4Reply = 3,
    };
    // The SOCKS 5 connect reply is read in steps: its fixed part, a name's length, then the rest.
    enum ConnectStep : uint32_t {
        kConnectHead = 0,
        kConnectNameLength = 1,
        kConnectTail = 2,
    };

    // Builds every request of the handshake before anything is sent: 0, -1 for a field too long.
    int32_t prepare(bool socks5, const NHostEndpoint* target, const NString* user, const NString* password);
    std::vector<uint8_t> socks4Request(const NSocketAddress* address) const;
    // The method the proxy chose (0 go on, 2 authenticate), or a negative result.
    int32_t checkMethodReply();
    // How many bytes follow the connect reply's fixed 4 (for a name: its length byte), or -700.
    int32_t connectReplyRest(int32_t* length);

    int32_t socks5Blocking();
    int32_t socks4Blocking(const NHostEndpoint* target);
    int32_t writeBlocking(const std::vector<uint8_t>& bytes);
    int32_t readBlocking(uint64_t offset, uint64_t length);

    int32_t writeAsync(const std::vector<uint8_t>& bytes);
    void sendAsync(State state, const std::vector<uint8_t>& bytes, NRecursiveLock& lock);
    void readAsync(uint64_t offset, uint64_t length);
    void written(NOutputStream* stream, int32_t result);
    void replied(NInputStreamAsyncReader* reader, int32_t result);
    void continueConnectReply(NRecursiveLock& lock);
    void resolved(NSocketAddressResolver* resolver, NString* host, NArray* addresses);
    void resolvedOnLoop(NArray* addresses);
    void sendToNextAddress(NRecursiveLock& lock);
    // Performs the completion once, without the lock.
    void finish(NRecursiveLock& lock, int32_t result);

    NRecursiveMutex m_mutex;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NInputStreamAsyncReader> m_reader;
    NSmartPtr<NOutputStream> m_output;
    bool m_cancelled = false;
    NSmartPtr<Completion> m_completion;
    NSmartPtr<NRunLoop> m_runLoop;
    // Large enough for the longest reply: a connect reply with a 255-byte name.
    uint8_t m_reply[4 + 1 + 255 + 2] = {};
    std::vector<uint8_t> m_greeting;
    std::vector<uint8_t> m_authenticationRequest;
    std::vector<uint8_t> m_connectRequest;
    State m_state = kMethodReply;
    ConnectStep m_connectStep = kConnectHead;
    NSmartPtr<NMutableArray> m_addresses;
    NSmartPtr<NSocketAddressResolver> m_resolver;
    NSmartPtr<MOutputStreamAsyncWrite::Completion> m_writeHandler;
    NSmartPtr<NInputStreamAsyncReader::Completion> m_readHandler;
};
