// Reachability on Linux: a routing socket subscribed to link, route and address changes wakes the
// main loop; each wake asks the kernel for its route to a fixed public address (RTM_GETROUTE: no
// packet is sent, no name resolved) and reports the answer when it changed.
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "net/NNetworkReachability.h"
#include "serverlist/netscan/linux/NNetlinkRoute.h"

namespace {

constexpr const char* kTag = "NNetworkReachabilityNetlink";
// The address whose route stands for the internet: any stable public address serves, since only
// the kernel's routing decision is asked for. 8.8.8.8 in network byte order.
constexpr uint8_t kWatchedAddress[4] = { 8, 8, 8, 8 };
constexpr int kAnswerTimeoutMilliseconds = 1000;

class NetlinkSource final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(NNetlinkSource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative)

    explicit NetlinkSource(int32_t descriptor)
        : m_descriptor(descriptor)
    {
    }
    int32_t descriptor() const override { return m_descriptor; }

private:
    int32_t m_descriptor;
};

// Whether the kernel has a unicast route to the watched address; false when it cannot be asked.
bool kernelHasRoute()
{
    static uint32_t sequence = 0;
    int descriptor = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (descriptor < 0)
        return false;
    uint32_t address = 0;
    static_assert(sizeof address == sizeof kWatchedAddress);
    __builtin_memcpy(&address, kWatchedAddress, sizeof address);
    const uint32_t requestSequence = ++sequence;
    std::vector<uint8_t> request = NNetlinkRoute::routeRequest(address, requestSequence);
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    NNetlinkRoute::Answer answer = NNetlinkRoute::kNoAnswer;
    if (sendto(descriptor, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        == static_cast<ssize_t>(request.size())) {
        std::vector<uint8_t> buffer(16384);
        pollfd wait { descriptor, POLLIN, 0 };
        while (answer == NNetlinkRoute::kNoAnswer && poll(&wait, 1, kAnswerTimeoutMilliseconds) == 1) {
            ssize_t received = recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (received < 0 && errno == EINTR)
                continue;
            if (received <= 0)
                break;
            answer = NNetlinkRoute::parseRouteAnswer(buffer.data(), static_cast<size_t>(received), requestSequence);
        }
    }
    close(descriptor);
    return answer == NNetlinkRoute::kRoute;
}

class NNetworkReachabilityNetlink final : public NNetworkReachability {
    N_CLASS_NAME(NNetworkReachabilityNetlink)
public:
    N_QUERY_INTERFACE(NNetworkReachability)

    NNetworkReachabilityNetlink()
    {
        m_reachable = kernelHasRoute();
        int descriptor = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl local {};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_ROUTE | RTMGRP_IPV6_IFADDR;
        if (descriptor >= 0 && bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(descriptor);
            descriptor = -1;
        }
        if (descriptor < 0) {
            NLog(kTag, this, kNLogDebug, "cannot watch the routing socket");
            return;
        }
        m_descriptor = descriptor;
        m_runLoop = NMainThreadLoop::mainRunLoop();
        m_source = nMake<NetlinkSource>(descriptor);
        if (!m_runLoop
            || m_runLoop->addSource(
                   m_source, NSelectorMake(this, &NNetworkReachabilityNetlink::onReadable), kNRunLoopKindRead, kTag)
                < 0) {
            NLog(kTag, this, kNLogDebug, "no main loop to watch the routing socket on");
            m_source = nullptr;
        }
    }

    bool isReachable() const override
    {
        NRecursiveLock lock(const_cast<NRecursiveMutex&>(m_mutex));
        return m_reachable;
    }

protected:
    ~NNetworkReachabilityNetlink() override
    {
        if (m_source && m_runLoop)
            m_runLoop->removeSource(m_source, kNRunLoopKindRead);
        if (m_descriptor >= 0)
            close(m_descriptor);
    }

private:
    void onReadable(MRunLoopSource*, int32_t)
    {
        drain();
        bool reachable = kernelHasRoute();
        NRecursiveLock lock(m_mutex);
        if (reachable == m_reachable)
            return;
        m_reachable = reachable;
        NSmartPtr<NNetworkReachability> self(this);
        fireReachabilityChanged(reachable);
    }

    // The events only say that something changed; their content is not needed. An overrun
    // (ENOBUFS) also means a change.
    void drain()
    {
        std::vector<uint8_t> buffer(16384);
        for (;;) {
            ssize_t received = recv(m_descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (received > 0 || (received < 0 && (errno == EINTR || errno == ENOBUFS)))
                continue;
            return;
        }
    }

    bool m_reachable = false;
    int m_descriptor = -1;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NetlinkSource> m_source;
};

} // namespace

N_REGISTER_CLASS(NNetworkReachabilityNetlink, NNetworkReachability)
