#include "app/shell/ZVInstanceChannel.h"

#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NSync.h"
#include "app/shell/ZVHandOverMessage.h"

namespace {

constexpr const char kTag[] = "Instance";
constexpr int kTimeoutMs = 5000;
constexpr char kAccepted = 'k';

bool ownPrivateFolder(const std::string& path, std::string* error)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        if (error != nullptr)
            *error = path + " is not a folder of this user";
        return false;
    }
    if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        if (error != nullptr)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool waitFor(int fd, short events, int timeoutMs = kTimeoutMs)
{
    struct pollfd entry {
        fd, events, 0
    };
    int ready;
    do
        ready = ::poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready == 1;
}

} // namespace

std::string ZVInstanceChannel::socketPath(std::string* error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (runtime != nullptr && runtime[0] == '/') {
        base = runtime;
    } else {
        // Without a runtime folder a private one in /tmp stands in, as the toolkit's own does.
        base = "/tmp/zevolan-runtime-" + std::to_string(::getuid());
        if (!ownPrivateFolder(base, error))
            return {};
    }
    const std::string folder = base + "/zevolan";
    if (!ownPrivateFolder(folder, error))
        return {};
    std::string path = folder + "/instance";
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        if (error != nullptr)
            *error = path + ": too long for a socket";
        return {};
    }
    return path;
}

int ZVInstanceChannel::handOver(const std::vector<std::string>& arguments, std::string& error, double seconds)
{
    const std::string path = socketPath(&error);
    if (path.empty())
        return -1;
    const std::string message = ZVHandOverMessage::encode(arguments);
    if (message.size() > ZVHandOverMessage::kMaxMessage) {
        error = "the arguments are longer than 64 KiB";
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct sockaddr_un address { };
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        // Nothing listens: no file, or one a crashed instance left behind.
        return 0;
    }
    size_t sent = 0;
    while (sent < message.size()) {
        if (!waitFor(fd, POLLOUT))
            break;
        const ssize_t wrote = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            break;
        sent += size_t(wrote);
    }
    if (sent != message.size()) {
        ::close(fd);
        error = "the running instance did not take the arguments";
        return -1;
    }
    // The instance answers once its loop has read the words; a busy one (a loaded machine, a quit under way) takes
    // its time, and one that ends first closes the connection unanswered.
    char answer = 0;
    ssize_t got = -1;
    if (waitFor(fd, POLLIN, int(std::max(seconds, 0.0) * 1000))) {
        do
            got = ::read(fd, &answer, 1);
        while (got < 0 && errno == EINTR);
    }
    const bool reset = got == 0 || (got < 0 && errno == ECONNRESET);
    ::close(fd);
    if (got == 1 && answer == kAccepted)
        return 1;
    if (reset) {
        NLog(kTag, nullptr, kNLogDebug, "the running instance ended without taking the arguments.");
        return 0;
    }
    error = "the running instance did not take the arguments";
    return -1;
}

bool ZVInstanceChannel::claim(std::string& error)
{
    static int held = -1;
    if (held >= 0)
        return true;
    const std::string path = socketPath(&error);
    if (path.empty())
        return false;
    const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = path + ".lock: " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Held until the process ends; the system lets go of it even after a crash.
    held = fd;
    return true;
}

int ZVInstanceChannel::handOverOrClaim(const std::vector<std::string>& arguments, double seconds, std::string& error)
{
    const double deadline = NMonotonicSeconds() + seconds;
    for (;;) {
        const int handed = handOver(arguments, error, std::max(deadline - NMonotonicSeconds(), 0.0));
        if (handed != 0)
            return handed;
        error.clear();
        if (claim(error))
            return 0;
        if (!error.empty())
            return -1;
        if (NMonotonicSeconds() >= deadline) {
            error = "the running instance does not answer";
            return -1;
        }
        // The other instance is starting: it listens once its toolkit is up.
        ::poll(nullptr, 0, 50);
    }
}

ZVInstanceChannel::ZVInstanceChannel(QObject* parent)
    : QObject(parent)
{
}

ZVInstanceChannel::~ZVInstanceChannel() = default;

bool ZVInstanceChannel::listen(std::string& error)
{
    const std::string path = socketPath(&error);
    if (path.empty())
        return false;
    if (!claim(error)) {
        if (error.empty())
            error = "another instance runs";
        return false;
    }
    // Holding the claim, a socket file left there is stale.
    QLocalServer::removeServer(QString::fromStdString(path));
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(QString::fromStdString(path))) {
        error = path + ": " + m_server->errorString().toStdString();
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &ZVInstanceChannel::accept);
    NLog(kTag, this, kNLogDebug, "listening on [%s].", path.c_str());
    return true;
}

void ZVInstanceChannel::close()
{
    if (m_server == nullptr)
        return;
    m_server->close();
    m_server.reset();
    NLog(kTag, this, kNLogDebug, "no longer listening.");
}

void ZVInstanceChannel::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        struct ucred peer { };
        socklen_t size = sizeof(peer);
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
            || peer.uid != ::getuid()) {
            NLog(kTag, this, kNLogWarn, "refused a hand-over from uid %d.", int(peer.uid));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* buffer = new std::string;
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            NLog(kTag, nullptr, kNLogWarn, "a hand-over timed out.");
            socket->abort();
        });
        timer->start(kTimeoutMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, timer] {
            const QByteArray bytes = socket->readAll();
            buffer->append(bytes.constData(), size_t(bytes.size()));
            if (buffer->size() < 4)
                return;
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length = (length << 8) | uint8_t((*buffer)[size_t(i)]);
            if (length > ZVHandOverMessage::kMaxMessage - 4 || buffer->size() > size_t(length) + 4) {
                NLog(kTag, this, kNLogWarn, "refused a hand-over of %u bytes.", length);
                socket->abort();
                return;
            }
            if (buffer->size() < size_t(length) + 4)
                return;
            timer->stop();
            std::vector<std::string> arguments;
            if (!ZVHandOverMessage::decode(*buffer, arguments)) {
                NLog(kTag, this, kNLogWarn, "refused a malformed hand-over.");
                socket->abort();
                return;
            }
            socket->write(&kAccepted, 1);
            socket->flush();
            socket->disconnectFromServer();
            QStringList list;
            for (const std::string& argument : arguments)
                list << QString::fromStdString(argument);
            emit argumentsReceived(list);
        });
    }
}
