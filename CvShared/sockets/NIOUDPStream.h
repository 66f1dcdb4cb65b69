// A UDP socket served on a run loop: one callback per datagram received, and sends that wait for
// the socket when it cannot take a datagram at once. Runs on its loop's thread only; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"

class NIOUDPStream final : public NObject {
    N_CLASS_NAME(NIOUDPStream)
public:
    N_QUERY_INTERFACE(NObject)

    // Performed with the stream, the sender and the datagram (the stream's own buffer, valid until
    // the next receive), and 0; or with none, none and the failure.
    using ReadCallback = NCallback<NIOUDPStream*, NSocketEndpoint*, NData*, int32_t>;
    using WriteDone = NCallback<int32_t>;

    static constexpr uint64_t kReceiveCapacity = 2048;

    explicit NIOUDPStream(NSocket* socket);

    // Watches for one datagram; the callback calls startReading again to get the next one.
    int32_t startReading(NRunLoop* runLoop, ReadCallback* readCallback);
    void stopReading();
    // Sends at once: any result but -101 is final and writeDone is not performed. With -101 the
    // datagram is kept (replacing an earlier one) and sent when the socket has room; writeDone gets
    // that result. Without the loop that startReading gives, there is nothing to wait on: -120.
    int32_t write(const void* bytes, uint64_t length, const NSocketEndpoint* address, WriteDone* writeDone);
    void stopWriting();

    NSocket* socket() const { return m_socket.get(); }

protected:
    ~NIOUDPStream() override;

private:
    void readable(MRunLoopSource* source, int32_t bits);
    void writable(MRunLoopSource* source, int32_t bits);

    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NMutableData> m_receiveBuffer;
    NSmartPtr<ReadCallback> m_readCallback;
    NSmartPtr<NRunLoopSourceSelector> m_readHandler;
    NSmartPtr<NRunLoopSourceSelector> m_writeHandler;
    bool m_readRegistered = false;
    bool m_readEnabled = false;
    bool m_writeRegistered = false;
    std::vector<uint8_t> m_pendingDatagram;
    NSmartPtr<NSocketEndpoint> m_pendingAddress;
    NSmartPtr<WriteDone> m_writeDone;
    NSmartPtr<NSocketEndpoint> m_sender;
};
