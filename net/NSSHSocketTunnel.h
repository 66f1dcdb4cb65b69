// A local port forward over an authenticated SSH session: listens on a local TCP endpoint and relays
// each accepted connection through a direct-tcpip channel to a fixed target, one connection at a time,
// on its own thread "SSHSocketTunnel". Errors go to the handlers the owner appends before start.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NRingBuffer.h"
#include "CvShared/threads/NSync.h"

class NHostEndpoint;
class NSSHChannel;
class NSSHSession;
class NServerSocket;
class NSocket;
class NSocketEndpoint;
class NThread;

class NSSHSocketTunnel final : public NObject {
    N_CLASS_NAME(NSSHSocketTunnel)
public:
    N_QUERY_INTERFACE(NObject)

    // Each ring holds several channel packets: the library sends at most a little under 32 KiB per
    // write, so a 32 KiB ring went out as one full packet and one of a few dozen bytes, and every packet
    // costs a send, a read attempt and its own padding and MAC.
    static constexpr uint64_t kBufferCapacity = 262144;
    static constexpr int32_t kListenBacklog = 2;

    // A tunnel that already listens on the local endpoint (port 0: the system picks one); null when
    // listening fails.
    static NSmartPtr<NSSHSocketTunnel> create(NSSHSession* session, NHostEndpoint* target, NSocketEndpoint* local);

    // Starts the accept-and-relay thread once.
    void start();
    // Cancels the thread; it notices within one 10 ms step, and reports nothing afterwards.
    void stop();
    // The listening endpoint, with the port the system chose.
    NSmartPtr<NSocketEndpoint> localEndpoint();
    // The thread once started, for owners that wait for its end.
    NSmartPtr<NThread> thread();

    // Performed on the tunnel's thread with each error: a relay's end by the local client's close or
    // the end of the target's data (-103), a socket or channel failure, or the failure that ended the
    // tunnel (listener, accept, channel open). The owner appends before start.
    NSelectorList<int32_t> m_errorHandlers;

    NSSHSocketTunnel(NSSHSession* session, NHostEndpoint* target, NSocketEndpoint* local);

protected:
    ~NSSHSocketTunnel() override;

private:
    int32_t listen();
    void report(int32_t result);
    void acceptLoop();
    // 0 when the thread was cancelled, else the result that ended the relay.
    int32_t relay(NSocket* local, NRecursiveLock& lock);
    bool isCancelled() const;

    NRecursiveMutex m_mutex;
    NSmartPtr<NSSHSession> m_session;
    NSmartPtr<NSSHChannel> m_channel;
    NSmartPtr<NHostEndpoint> m_target;
    NSmartPtr<NSocketEndpoint> m_localEndpoint;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<NServerSocket> m_listener;
    NRingBuffer m_peerToLocal;
    NRingBuffer m_localToPeer;
};
