// The ICMP echo scanner on Linux. It sends through a ping socket (datagram, protocol ICMP), which
// needs no privilege where "net.ipv4.ping_group_range" admits the process's group; elsewhere
// through a raw socket, which needs CAP_NET_RAW and sees every ICMP message of the host, so only
// echo replies carrying our identifier count.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CvShared/threads/NThread.h"
#include "serverlist/netscan/NICMPEcho.h"
#include "serverlist/netscan/NNetScannerIPRange.h"
#include "serverlist/netscan/NNetScannerWorker.h"

namespace {

constexpr uint32_t kMaxAttempts = 3;
constexpr double kAttemptInterval = 1.0;
// Hosts whose address is still being looked up are asked about this often.
constexpr double kResolvingInterval = 0.01;
// Longest single wait, so that a stop is seen soon.
constexpr double kLongestWait = 0.1;

class NICMPQueryLinux final : public NObject {
    N_CLASS_NAME(NICMPQueryLinux)
public:
    N_QUERY_INTERFACE(NObject)

    NICMPQueryLinux()
    {
        m_descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_descriptor < 0) {
            m_descriptor = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
            m_raw = m_descriptor >= 0;
        }
        // A ping socket's identifier is the port the kernel gives it; a raw socket's is ours to choose.
        m_identifier = static_cast<uint16_t>(getpid() & 0xFFFF);
        if (m_descriptor >= 0 && !m_raw) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            socklen_t length = sizeof local;
            if (bind(m_descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
                || getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
                close(m_descriptor);
                m_descriptor = -1;
            } else {
                m_identifier = local.sin_port;
            }
        }
    }

    bool isOpen() const { return m_descriptor >= 0; }
    bool isRaw() const { return m_raw; }

    // 0, or the system error.
    int32_t sendEcho(uint32_t ipv4)
    {
        std::array<uint8_t, NICMPEcho::kRequestLength> message = NICMPEcho::request(m_identifier);
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = ipv4;
        ssize_t sent = sendto(
            m_descriptor, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        return sent < 0 ? -errno : 0;
    }

    // 0 with the sender of an echo reply to us; -102 when nothing (more) is there. Other datagrams
    // are read and dropped.
    int32_t receive(uint32_t* sender)
    {
        for (;;) {
            sockaddr_in from {};
            socklen_t fromLength = sizeof from;
            ssize_t received = recvfrom(
                m_descriptor, m_packet, sizeof m_packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received < 0 && errno == EINTR)
                continue;
            if (received < 0)
                return -102;
            if (from.sin_family != AF_INET
                || !NICMPEcho::isEchoReply(m_packet, static_cast<size_t>(received), m_raw, m_identifier))
                continue;
            *sender = from.sin_addr.s_addr;
            return 0;
        }
    }

    void waitReadable(double seconds)
    {
        pollfd wait { m_descriptor, POLLIN, 0 };
        int milliseconds = static_cast<int>(std::ceil(std::max(seconds, 0.0) * 1000.0));
        (void)poll(&wait, 1, milliseconds);
    }

protected:
    ~NICMPQueryLinux() override
    {
        if (m_descriptor >= 0)
            close(m_descriptor);
    }

private:
    int m_descriptor = -1;
    bool m_raw = false;
    uint16_t m_identifier = 0;
    uint8_t m_packet[65536];
};

class NNetScannerICMPLinux final : public NNetScannerICMP {
    N_CLASS_NAME(NNetScannerICMPLinux)
public:
    N_QUERY_INTERFACE(NNetScannerICMP)

    NNetScannerICMPLinux()
        : m_query(nMake<NICMPQueryLinux>())
    {
    }

    bool isAvailable() override { return m_query->isOpen(); }

    void start() override
    {
        NRecursiveLock lock(m_lock);
        if (m_thread || !m_query->isOpen())
            return;
        m_thread = NThread::threadWithSelector(
            NSelectorBind(this, &NNetScannerICMPLinux::run), "NNetScannerICMPLinux", true);
        m_thread->start();
    }

    void stop() override
    {
        NRecursiveLock lock(m_lock);
        NNetScannerStopWorker(lock, m_thread);
    }

private:
    // One pass over the hosts: sends the requests that are due; true when one was sent. *pending
    // tells whether a host still waits, *nextDue when the earliest waiting host needs attention.
    bool sendDue(NArray* servers, bool* pending, double* nextDue)
    {
        bool sent = false;
        for (uint64_t i = 0; i < servers->count(); ++i) {
            if (NThread::isCurrentThreadCancelled())
                return sent;
            auto* host = queryInterfaceAs<NNetScannerServer>(servers->rawObjectAtIndex(i));
            if (host == nullptr)
                continue;
            NSmartPtr<NSocketAddress> address = host->firstAddress();
            if (!address) {
                if (host->isResolving()) {
                    *pending = true;
                    *nextDue = std::min(*nextDue, NMonotonicSeconds() + kResolvingInterval);
                }
                continue;
            }
            if (host->pingReplied() || address->family() != NSocketAddress::kFamilyIPv4)
                continue;
            const uint32_t attempts = host->pingAttempts();
            const double since = NMonotonicSeconds() - host->lastPingTime();
            if (attempts < kMaxAttempts && (attempts == 0 || since > kAttemptInterval)) {
                host->countPingAttempt();
                (void)m_query->sendEcho(address->ipv4Address());
                sent = true;
                *pending = true;
                *nextDue = std::min(*nextDue, host->lastPingTime() + kAttemptInterval);
                collectReplies();
            } else if (attempts < kMaxAttempts || since <= kAttemptInterval) {
                // Waits for the next attempt, or after the last one for its reply, one interval long.
                *pending = true;
                *nextDue = std::min(*nextDue, host->lastPingTime() + kAttemptInterval);
            }
        }
        return sent;
    }

    // Reads every datagram there is; reports hosts that answered for the first time. True when one did.
    bool collectReplies()
    {
        bool found = false;
        uint32_t sender = 0;
        while (m_query->receive(&sender) == 0) {
            if (onServerFound.count() == 0)
                continue;
            NSmartPtr<NNetScannerServer> host = findServerByAddress(NSocketAddress::addressWithIPv4(sender));
            if (!host || host->pingReplied())
                continue;
            host->setPingReplied(true);
            found = true;
            m_lock.unlock();
            onServerFound.invokeAll(this, host);
            m_lock.lock();
            if (NThread::isCurrentThreadCancelled())
                return found;
        }
        return found;
    }

    void run()
    {
        NRecursiveLock lock(m_lock);
        for (;;) {
            if (NThread::isCurrentThreadCancelled())
                return;
            NSmartPtr<NArray> servers = m_servers;
            bool pending = false;
            double nextDue = std::numeric_limits<double>::infinity();
            bool sent = sendDue(servers, &pending, &nextDue);
            sent = collectReplies() || sent;
            if (NThread::isCurrentThreadCancelled())
                return;
            if (!sent && !pending)
                break;
            if (sent)
                continue;
            // Sleeps on the socket until the next attempt is due, so that replies are read as they come.
            double wait = std::min(nextDue - NMonotonicSeconds() + 0.001, kLongestWait);
            lock.unlock();
            m_query->waitReadable(wait);
            lock.lock();
        }
        if (onFinished.count() > 0) {
            lock.unlock();
            onFinished.invokeAll(this);
        }
    }

    NRecursiveMutex m_lock;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<NICMPQueryLinux> m_query;
};

} // namespace

N_REGISTER_CLASS(NNetScannerICMPLinux, NNetScannerICMP)
