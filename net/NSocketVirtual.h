// A socket over one virtual connection of an NSocketDispatcherVirtual: connects to, listens on and
// accepts ports of the carrier's other side. A run loop polls it (it has no descriptor).
#pragma once

#include <cstdint>

#include "CvShared/sockets/NSocket.h"
#include "net/NSocketDispatcherVirtual.h"
#include "net/NSocketHandleVirtual.h"

class NSocketVirtual final : public NServerSocket, public MRunLoopSourcePoll {
    N_CLASS_NAME(NSocketVirtual)
public:
    N_QUERY_INTERFACE(NServerSocket, MRunLoopSourcePoll)

    NSocketVirtual(NSocketDispatcherVirtual* dispatcher, NSocketHandleVirtual* handle);

    // Takes the endpoint's port as the handle's id.
    int32_t bind(const NSocketEndpoint* endpoint) override;
    // Sends a connect request for the endpoint's port: -101 until the other side answers.
    int32_t connect(const NSocketEndpoint* endpoint) override;
    int32_t receiveFrom(
        void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint) override;
    int32_t sendTo(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint) override;
    int32_t pollConnectWithTimeout(double seconds) override;
    int32_t pollReadWithTimeout(double seconds) override;
    // Waits for room in the dispatcher's output buffer.
    int32_t pollWriteWithTimeout(double seconds) override;
    int32_t pollReadWriteWithTimeout(bool* readable, bool* writable, double seconds) override;
    // 0.0.0.0 with the handle's id, once bound.
    NSmartPtr<NSocketEndpoint> localEndpoint() override;
    // 0.0.0.0 with the peer's port (or the client's id on the accepting side).
    NSmartPtr<NSocketEndpoint> peerEndpoint() override;
    // Ends waits with -3; the disconnect frame goes when the socket is released.
    int32_t close() override;
    int32_t nativeHandle() const override { return 0; }
    int32_t listen(int32_t backlog) override;
    int32_t accept(NSmartPtr<NSocket>* outSocket) override;
    // 1 readable, 2 writable, 4 error, 8 end.
    int32_t poll(int32_t eventKind) override;
    NSmartPtr<NString> description() const override;

    NSmartPtr<NSocketHandleVirtual> handle() const;
    bool canWrite();

protected:
    ~NSocketVirtual() override;

private:
    bool isClosed() const;

    NSmartPtr<NSocketDispatcherVirtual> m_dispatcher;
    NSmartPtr<NSocketHandleVirtual> m_handle;
    bool m_cancelled = false;
};
