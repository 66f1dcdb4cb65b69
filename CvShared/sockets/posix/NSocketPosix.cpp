#include "CvShared/sockets/posix/NSocketPosix.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/text/NString.h"

namespace {

constexpr const char* kTag = "NSocketPosix";
constexpr int32_t kProtocolTCP = IPPROTO_TCP;

int pollMilliseconds(double seconds)
{
    if (seconds < 0)
        return -1;
    return static_cast<int>(std::min(seconds * 1000.0, double(INT_MAX)));
}

timeval timevalOf(double seconds)
{
    double whole = std::floor(seconds);
    return { static_cast<time_t>(whole), static_cast<suseconds_t>((seconds - whole) * 1000000.0) };
}

} // namespace

NSmartPtr<NSocketPosix> NSocketPosix::create(uint32_t family, int32_t kind, bool reuseAddress)
{
    int domain = 0;
    int type = 0;
    int protocol = 0;
    if (family == NSocketAddress::kFamilyLocal) {
        domain = AF_UNIX;
        type = SOCK_STREAM;
    } else if (family == NSocketAddress::kFamilyIPv4 || family == NSocketAddress::kFamilyIPv6) {
        domain = family == NSocketAddress::kFamilyIPv4 ? AF_INET : AF_INET6;
        switch (kind) {
        case kKindTCP:
            type = SOCK_STREAM;
            protocol = IPPROTO_TCP;
            break;
        case kKindUDP:
            type = SOCK_DGRAM;
            protocol = IPPROTO_UDP;
            break;
        case kKindICMP:
            if (family != NSocketAddress::kFamilyIPv4)
                return nullptr;
            type = SOCK_DGRAM;
            protocol = IPPROTO_ICMP;
            break;
        default:
            return nullptr;
        }
    } else {
        return nullptr;
    }
    int descriptor = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (descriptor < 0)
        NLog(kTag, nullptr, kNLogInfo, "socket creation failed %s", std::strerror(errno));
    auto socket = nMake<NSocketPosix>(descriptor, protocol, type == SOCK_DGRAM, nullptr);
    if (descriptor >= 0 && type != SOCK_DGRAM && reuseAddress
        && socket->setIntOption(SOL_SOCKET, SO_REUSEADDR, 1) != kNResultOK)
        NLog(kTag, socket.get(), kNLogInfo, "reuse address error %s", std::strerror(errno));
    return socket;
}

NSmartPtr<NSocket> NSocket::create(uint32_t family, int32_t kind)
{
    return NSocketPosix::create(family, kind, true);
}

NSmartPtr<NSocket> NSocket::createTCP(uint32_t family)
{
    return create(family, kKindTCP);
}

NSmartPtr<NSocket> NSocket::createUDP(uint32_t family)
{
    return create(family, kKindUDP);
}

NSmartPtr<NSocket> NSocket::createLocalStream()
{
    return create(NSocketAddress::kFamilyLocal, kKindTCP);
}

NSmartPtr<NSocket> NSocket::createBoundUDP(const NSocketEndpoint* endpoint)
{
    if (endpoint == nullptr)
        return nullptr;
    NSmartPtr<NSocket> socket = createUDP(endpoint->address()->family());
    if (!socket || socket->bind(endpoint) != kNResultOK)
        return nullptr;
    return socket;
}

NSmartPtr<NServerSocket> NServerSocket::createBound(const NSocketEndpoint* endpoint, bool reuseAddress)
{
    if (endpoint == nullptr)
        return nullptr;
    NSmartPtr<NServerSocket> socket = NSocketPosix::create(endpoint->address()->family(), kKindTCP, reuseAddress);
    if (!socket || socket->bind(endpoint) != kNResultOK)
        return nullptr;
    return socket;
}

NSocketPosix::NSocketPosix(int descriptor, int32_t protocol, bool datagram, NSocketEndpoint* peer)
    : m_descriptor(descriptor)
    , m_peer(peer)
    , m_protocol(protocol)
    , m_datagram(datagram)
{
}

NSocketPosix::~NSocketPosix()
{
    closeDescriptor();
    if (m_wake >= 0)
        ::close(m_wake);
}

int32_t NSocketPosix::nativeHandle() const
{
    return m_descriptor.load();
}

// The platform record of an endpoint; false when it has none.
static bool recordOf(const NSocketEndpoint* endpoint, sockaddr_storage& record, socklen_t& length)
{
    uint64_t recordLength = 0;
    if (endpoint == nullptr || endpoint->getSockaddr(&record, sizeof record, &recordLength) != kNResultOK)
        return false;
    length = socklen_t(recordLength);
    return true;
}

int32_t NSocketPosix::bind(const NSocketEndpoint* endpoint)
{
    sockaddr_storage record {};
    socklen_t length = 0;
    if (!recordOf(endpoint, record, length))
        return kNResultFail;
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    if (::bind(m_descriptor, reinterpret_cast<sockaddr*>(&record), length) != 0)
        return NResultPosix::lastError();
    return kNResultOK;
}

int32_t NSocketPosix::connect(const NSocketEndpoint* endpoint)
{
    sockaddr_storage record {};
    socklen_t length = 0;
    if (!recordOf(endpoint, record, length))
        return kNResultFail;
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    m_peer = const_cast<NSocketEndpoint*>(endpoint);
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&record), length) != 0)
        return NResultPosix::lastError();
    return kNResultOK;
}

int32_t NSocketPosix::receiveFrom(
    void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint)
{
    if (outReceived != nullptr)
        *outReceived = 0;
    NRecursiveLock lock = transferLock();
    int descriptor = m_descriptor;
    if (descriptor < 0)
        return kNResultNotReady;
    if (length == 0 && !m_datagram)
        return kNResultOK;
    sockaddr_storage source {};
    socklen_t sourceLength = sizeof source;
    ssize_t count = ::recvfrom(descriptor, buffer, length, 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kNResultSocketEmpty;
        return NResultPosix::lastError();
    }
    if (endpoint != nullptr && sourceLength > 0) {
        if (*endpoint)
            (*endpoint)->setSockaddr(&source, sourceLength);
        else
            *endpoint = NSocketEndpoint::createWithSockaddr(&source, sourceLength);
    }
    if (outReceived != nullptr)
        *outReceived = uint64_t(count);
    addBytesRead(uint64_t(count));
    // An empty datagram is a datagram, not the end of a stream.
    return count == 0 && !m_datagram ? kNResultEOF : kNResultOK;
}

int32_t NSocketPosix::sendTo(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint)
{
    if (outSent != nullptr)
        *outSent = 0;
    NRecursiveLock lock = transferLock();
    int descriptor = m_descriptor;
    if (descriptor < 0)
        return kNResultNotReady;
    ssize_t count = 0;
    if (endpoint != nullptr) {
        sockaddr_storage record {};
        uint64_t recordLength = 0;
        if (int32_t result = endpoint->getSockaddr(&record, sizeof record, &recordLength); result != kNResultOK) {
            NLog(kTag, this, kNLogDebug, "failed to obtain socket address, failing");
            return result;
        }
        count = ::sendto(
            descriptor, buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&record), socklen_t(recordLength));
    } else {
        count = ::send(descriptor, buffer, length, MSG_NOSIGNAL);
    }
    return sendResult(count, length, outSent);
}

int32_t NSocketPosix::sendGather(const NGatherPiece* pieces, size_t count, uint64_t* outSent)
{
    if (outSent != nullptr)
        *outSent = 0;
    if (m_datagram)
        return kNResultNotImplemented;
    // One call takes at most IOV_MAX pieces; the caller goes on from where the count ends. The
    // vectors are kept per thread so that a gathered send allocates nothing once warm.
    thread_local std::vector<iovec> vectors;
    vectors.clear();
    uint64_t length = 0;
    for (size_t i = 0; i < count && vectors.size() < size_t(IOV_MAX); ++i) {
        if (pieces[i].length == 0)
            continue;
        vectors.push_back({ const_cast<void*>(pieces[i].bytes), size_t(pieces[i].length) });
        length += pieces[i].length;
    }
    if (vectors.empty())
        return kNResultOK;
    NRecursiveLock lock = transferLock();
    int descriptor = m_descriptor;
    if (descriptor < 0)
        return kNResultNotReady;
    msghdr message {};
    message.msg_iov = vectors.data();
    message.msg_iovlen = vectors.size();
    // sendmsg rather than writev: MSG_NOSIGNAL, as the single sends, so a closed peer is a result, not SIGPIPE.
    ssize_t sent = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
    return sendResult(sent, length, outSent);
}

NRecursiveLock NSocketPosix::transferLock()
{
    // A transfer runs under the mutex that close takes, so that a close from another thread never
    // lands between reading the descriptor and using it (it could be reused by then). A non-blocking
    // call is short; a socket made blocking is left unlocked so that close can still end its call.
    NRecursiveLock lock(m_mutex, std::defer_lock);
    if (!m_blocking)
        lock.lock();
    return lock;
}

int32_t NSocketPosix::sendResult(ssize_t count, uint64_t length, uint64_t* outSent)
{
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kNResultSocketInProgress;
        return NResultPosix::lastError();
    }
    if (outSent != nullptr)
        *outSent = uint64_t(count);
    addBytesWritten(uint64_t(count));
    return count == 0 && length > 0 ? kNResultEOF : kNResultOK;
}

int32_t NSocketPosix::waitFor(short events, double seconds, int32_t timeoutResult, short* outEvents)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    if (m_wake < 0) {
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0) {
            int32_t result = NResultPosix::lastError();
            NLog(kTag, this, kNLogDebug, "epic pipe %d", result);
            NLog(kTag, this, kNLogDebug, "pipe creation failed");
            return result;
        }
    }
    pollfd entries[2] = { { m_descriptor, events, 0 }, { m_wake, POLLIN, 0 } };
    const double deadline = NMonotonicSeconds() + seconds;
    int count = 0;
    for (;;) {
        double remaining = seconds < 0 ? -1.0 : std::max(0.0, deadline - NMonotonicSeconds());
        lock.unlock();
        count = ::poll(entries, 2, pollMilliseconds(remaining));
        int error = errno;
        lock.lock();
        if (m_cancelled)
            return kNResultCancelled;
        if (count >= 0)
            break;
        if (error != EINTR)
            return NResultPosix::fromErrno(error);
    }
    if (count == 0)
        return timeoutResult;
    *outEvents = entries[0].revents;
    return kNResultOK;
}

int32_t NSocketPosix::errorResult()
{
    int32_t error = pendingError();
    return error != kNResultOK ? error : kNResultFail;
}

int32_t NSocketPosix::pendingError()
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultOK;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return NResultPosix::lastError();
    return error == 0 ? kNResultOK : NResultPosix::fromErrno(error);
}

int32_t NSocketPosix::pollConnectWithTimeout(double seconds)
{
    short events = 0;
    int32_t result = waitFor(POLLOUT, seconds, kNResultSocketInProgress, &events);
    if (result != kNResultOK)
        return result;
    if (events & (POLLERR | POLLHUP | POLLNVAL))
        return errorResult();
    return kNResultOK;
}

int32_t NSocketPosix::pollWriteWithTimeout(double seconds)
{
    return pollConnectWithTimeout(seconds);
}

int32_t NSocketPosix::pollReadWithTimeout(double seconds)
{
    short events = 0;
    int32_t result = waitFor(POLLIN, seconds, kNResultSocketEmpty, &events);
    if (result != kNResultOK)
        return result;
    if (events & POLLIN)
        return kNResultOK;
    if (events & (POLLERR | POLLNVAL))
        return errorResult();
    if (events & POLLHUP)
        return kNResultEOF;
    return kNResultOK;
}

int32_t NSocketPosix::pollReadWriteWithTimeout(bool* readable, bool* writable, double seconds)
{
    short events = 0;
    int32_t result = waitFor(POLLIN | POLLOUT, seconds, kNResultSocketInProgress, &events);
    if (result != kNResultOK)
        return result;
    if (events & POLLERR)
        return errorResult();
    if (events & POLLHUP)
        return kNResultEOF;
    if (readable != nullptr)
        *readable = events & POLLIN;
    if (writable != nullptr)
        *writable = events & POLLOUT;
    return kNResultOK;
}

NSmartPtr<NSocketEndpoint> NSocketPosix::localEndpoint()
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return nullptr;
    sockaddr_storage record {};
    socklen_t length = sizeof record;
    if (getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&record), &length) != 0)
        return nullptr;
    return NSocketEndpoint::createWithSockaddr(&record, length);
}

NSmartPtr<NSocketEndpoint> NSocketPosix::peerEndpoint()
{
    NRecursiveLock lock(m_mutex);
    return m_peer;
}

int32_t NSocketPosix::setIntOption(int level, int name, int value, bool locked)
{
    NRecursiveLock lock(m_mutex, std::defer_lock);
    if (locked)
        lock.lock();
    int descriptor = m_descriptor;
    if (descriptor < 0)
        return kNResultNotReady;
    if (setsockopt(descriptor, level, name, &value, sizeof value) != 0)
        return NResultPosix::lastError();
    return kNResultOK;
}

int32_t NSocketPosix::intOption(int level, int name, int32_t fallback, bool locked)
{
    NRecursiveLock lock(m_mutex, std::defer_lock);
    if (locked)
        lock.lock();
    int descriptor = m_descriptor;
    int value = 0;
    socklen_t length = sizeof value;
    if (descriptor < 0 || getsockopt(descriptor, level, name, &value, &length) != 0)
        return fallback;
    return value;
}

int32_t NSocketPosix::setBroadcast(bool enabled)
{
    return setIntOption(SOL_SOCKET, SO_BROADCAST, enabled ? 1 : 0);
}

int32_t NSocketPosix::setMulticastTTL(int32_t ttl)
{
    return setIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

int32_t NSocketPosix::setMembership(int option, uint32_t group, uint32_t interfaceAddress)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    ip_mreq request {};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    if (setsockopt(m_descriptor, IPPROTO_IP, option, &request, sizeof request) != 0)
        return NResultPosix::lastError();
    return kNResultOK;
}

int32_t NSocketPosix::joinMulticastGroup(uint32_t group, uint32_t interfaceAddress)
{
    return setMembership(IP_ADD_MEMBERSHIP, group, interfaceAddress);
}

int32_t NSocketPosix::leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress)
{
    return setMembership(IP_DROP_MEMBERSHIP, group, interfaceAddress);
}

int32_t NSocketPosix::closeDescriptor()
{
    if (m_descriptor < 0)
        return kNResultOK;
    int32_t result = kNResultOK;
    if (!m_keepDescriptor) {
        // The shutdown sends the end of stream even while a duplicate of the descriptor lives on.
        if (m_protocol == kProtocolTCP)
            ::shutdown(m_descriptor, SHUT_RDWR);
        if (::close(m_descriptor) != 0) {
            result = NResultPosix::lastError();
            NLog(kTag, this, kNLogDebug, "socket %d close failed with %s", m_descriptor.load(), std::strerror(errno));
        }
    }
    m_descriptor = -1;
    return result;
}

int32_t NSocketPosix::close()
{
    NRecursiveLock lock(m_mutex);
    m_cancelled = true;
    if (m_wake >= 0) {
        uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    } else {
        NLog(kTag, this, kNLogDebug, "no pipe for wake!");
    }
    return closeDescriptor();
}

int32_t NSocketPosix::receiveBufferSize()
{
    return intOption(SOL_SOCKET, SO_RCVBUF, 0);
}

int32_t NSocketPosix::sendBufferSize()
{
    return intOption(SOL_SOCKET, SO_SNDBUF, 0);
}

// Linux doubles the size it is given (the extra half is its bookkeeping) and reads that back.
int32_t NSocketPosix::setReceiveBufferSize(int32_t size)
{
    if (setIntOption(SOL_SOCKET, SO_RCVBUF, size) != kNResultOK)
        return kNResultFail;
    int32_t actual = receiveBufferSize();
    return actual == size || int64_t(actual) == 2 * int64_t(size) ? kNResultOK : kNResultFail;
}

int32_t NSocketPosix::setSendBufferSize(int32_t size)
{
    if (setIntOption(SOL_SOCKET, SO_SNDBUF, size) != kNResultOK)
        return kNResultFail;
    int32_t actual = sendBufferSize();
    return actual == size || int64_t(actual) == 2 * int64_t(size) ? kNResultOK : kNResultFail;
}

bool NSocketPosix::keepAlive()
{
    return intOption(SOL_SOCKET, SO_KEEPALIVE, 0) != 0;
}

int32_t NSocketPosix::setKeepAlive(bool enabled)
{
    return setIntOption(SOL_SOCKET, SO_KEEPALIVE, enabled ? 1 : 0) == kNResultOK ? kNResultOK : kNResultFail;
}

int32_t NSocketPosix::keepAliveIdle()
{
    return intOption(IPPROTO_TCP, TCP_KEEPIDLE, 0, false);
}

int32_t NSocketPosix::keepAliveInterval()
{
    return intOption(IPPROTO_TCP, TCP_KEEPINTVL, 0, false);
}

int32_t NSocketPosix::keepAliveCount()
{
    return intOption(IPPROTO_TCP, TCP_KEEPCNT, 0, false);
}

int32_t NSocketPosix::setKeepAliveIdle(int32_t seconds)
{
    return setIntOption(IPPROTO_TCP, TCP_KEEPIDLE, seconds, false);
}

int32_t NSocketPosix::setKeepAliveInterval(int32_t seconds)
{
    return setIntOption(IPPROTO_TCP, TCP_KEEPINTVL, seconds, false);
}

int32_t NSocketPosix::setKeepAliveCount(int32_t count)
{
    return setIntOption(IPPROTO_TCP, TCP_KEEPCNT, count, false);
}

int32_t NSocketPosix::receiveLowWater()
{
    return intOption(SOL_SOCKET, SO_RCVLOWAT, 0);
}

int32_t NSocketPosix::sendLowWater()
{
    return intOption(SOL_SOCKET, SO_SNDLOWAT, 0);
}

int32_t NSocketPosix::keepDescriptorOpen()
{
    NRecursiveLock lock(m_mutex);
    m_keepDescriptor = true;
    return kNResultOK;
}

int32_t NSocketPosix::setBlocking(bool blocking)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    int nonBlocking = blocking ? 0 : 1;
    if (ioctl(m_descriptor, FIONBIO, &nonBlocking) != 0) {
        int32_t result = NResultPosix::lastError();
        NLog(kTag, this, kNLogDebug, "socket blocking %d failed", blocking ? 1 : 0);
        return result;
    }
    m_blocking = blocking;
    return kNResultOK;
}

int32_t NSocketPosix::setReceiveTimeout(double seconds)
{
    int descriptor = nativeHandle();
    timeval value = timevalOf(seconds);
    if (descriptor < 0)
        return kNResultNotReady;
    return setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0 ? kNResultOK
                                                                                      : NResultPosix::lastError();
}

int32_t NSocketPosix::setSendTimeout(double seconds)
{
    int descriptor = nativeHandle();
    timeval value = timevalOf(seconds);
    if (descriptor < 0)
        return kNResultNotReady;
    return setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0 ? kNResultOK
                                                                                      : NResultPosix::lastError();
}

int32_t NSocketPosix::enableNoDelay()
{
    return setIntOption(IPPROTO_TCP, TCP_NODELAY, 1);
}

int32_t NSocketPosix::noDelay(bool* enabled)
{
    int32_t value = intOption(IPPROTO_TCP, TCP_NODELAY, -1);
    if (value < 0)
        return kNResultFail;
    if (enabled != nullptr)
        *enabled = value != 0;
    return kNResultOK;
}

int64_t NSocketPosix::bytesAvailable()
{
    NRecursiveLock lock(m_mutex);
    int count = 0;
    if (m_descriptor < 0 || ioctl(m_descriptor, FIONREAD, &count) != 0)
        return -1;
    return count;
}

int64_t NSocketPosix::bytesUnsent()
{
    NRecursiveLock lock(m_mutex);
    int count = 0;
    if (m_descriptor < 0 || ioctl(m_descriptor, SIOCOUTQ, &count) != 0)
        return -1;
    return count;
}

int32_t NSocketPosix::setTTL(int32_t ttl)
{
    return setIntOption(IPPROTO_IP, IP_TTL, ttl, false);
}

int32_t NSocketPosix::ttl(int32_t* value)
{
    int32_t current = intOption(IPPROTO_IP, IP_TTL, -1, false);
    if (current < 0)
        return kNResultFail;
    if (value != nullptr)
        *value = current;
    return kNResultOK;
}

int32_t NSocketPosix::listen(int32_t backlog)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    return ::listen(m_descriptor, backlog) == 0 ? kNResultOK : NResultPosix::lastError();
}

int32_t NSocketPosix::accept(NSmartPtr<NSocket>* outSocket)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    sockaddr_storage record {};
    socklen_t length = sizeof record;
    int accepted = ::accept4(m_descriptor, reinterpret_cast<sockaddr*>(&record), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0)
        return NResultPosix::lastError();
    auto socket = nMake<NSocketPosix>(
        accepted, kProtocolTCP, false, NSocketEndpoint::createWithSockaddr(&record, length).get());
    if (outSocket != nullptr)
        *outSocket = socket;
    return kNResultOK;
}

NSmartPtr<NString> NSocketPosix::description() const
{
    auto* self = const_cast<NSocketPosix*>(this);
    auto text = NMutableString::string();
    text->appendString(NString::stringWithCFormat(
        "<NSocketPosix[tr %lld tw %lld]", (long long)totalBytesRead(), (long long)totalBytesWritten()));
    if (NSmartPtr<NSocketEndpoint> peer = self->peerEndpoint())
        text->appendString(NString::stringWithCFormat("[peer %N]", peer.get()));
    if (NSmartPtr<NSocketEndpoint> local = self->localEndpoint())
        text->appendString(NString::stringWithCFormat("[name %N]", local.get()));
    text->appendString(NString::stringWithCFormat("[wp %lld]>", (long long)self->bytesUnsent()));
    return text;
}
