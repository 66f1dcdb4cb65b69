#include "net/NSSHChannel.h"

#include <libssh2.h>
#include <string>

#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "net/NSSHSession.h"
#include "net/NSSHStream.h"

namespace {

constexpr long kFreeTimeoutMilliseconds = 5000;

std::string utf8(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

} // namespace

NSSHChannel::NSSHChannel(NSocket* socket, NSSHSession* session, _LIBSSH2_CHANNEL* channel)
    : m_socket(socket)
    , m_session(session)
    , m_channel(channel)
{
}

NSSHChannel::~NSSHChannel()
{
    // Freeing sends the channel's close: a non-blocking session would give up at the first
    // would-block and keep the channel until the session goes.
    LIBSSH2_SESSION* session = m_session->handle();
    const int blocking = libssh2_session_get_blocking(session);
    const long timeout = libssh2_session_get_timeout(session);
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(
        session, timeout > 0 && timeout < kFreeTimeoutMilliseconds ? timeout : kFreeTimeoutMilliseconds);
    libssh2_channel_free(m_channel);
    libssh2_session_set_timeout(session, timeout);
    libssh2_session_set_blocking(session, blocking);
    m_session = nullptr;
    m_socket = nullptr;
}

NSmartPtr<NSSHInputStream> NSSHChannel::inputStream()
{
    return nMake<NSSHInputStream>(this);
}

NSmartPtr<NSSHOutputStream> NSSHChannel::outputStream()
{
    return nMake<NSSHOutputStream>(this);
}

int64_t NSSHChannel::read(void* buffer, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    return libssh2_channel_read_ex(m_channel, 0, static_cast<char*>(buffer), length);
}

int64_t NSSHChannel::readStderr(void* buffer, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    return libssh2_channel_read_ex(m_channel, SSH_EXTENDED_DATA_STDERR, static_cast<char*>(buffer), length);
}

int64_t NSSHChannel::write(const void* bytes, uint64_t length, int32_t* outBlockDirections)
{
    NRecursiveLock lock(m_mutex);
    int64_t result = libssh2_channel_write_ex(m_channel, 0, static_cast<const char*>(bytes), length);
    if (outBlockDirections != nullptr)
        *outBlockDirections = m_session->blockDirections();
    return result;
}

int64_t NSSHChannel::writeStderr(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    return libssh2_channel_write_ex(m_channel, SSH_EXTENDED_DATA_STDERR, static_cast<const char*>(bytes), length);
}

uint64_t NSSHChannel::readWindow()
{
    NRecursiveLock lock(m_mutex);
    return libssh2_channel_window_read_ex(m_channel, nullptr, nullptr);
}

int32_t NSSHChannel::adjustReceiveWindow(uint64_t bytes)
{
    NRecursiveLock lock(m_mutex);
    unsigned int window = 0;
    return libssh2_channel_receive_window_adjust2(m_channel, static_cast<unsigned long>(bytes), 0, &window);
}

int32_t NSSHChannel::eofStatus()
{
    NRecursiveLock lock(m_mutex);
    int status = libssh2_channel_eof(m_channel);
    if (status == 1)
        return kNResultEOF;
    return NSSHSession::resultFromSSHError(status);
}

int32_t NSSHChannel::sendEndOfData()
{
    NRecursiveLock lock(m_mutex);
    return NSSHSession::resultFromSSHError(libssh2_channel_send_eof(m_channel));
}

int32_t NSSHChannel::flush()
{
    NRecursiveLock lock(m_mutex);
    return libssh2_channel_flush_ex(m_channel, 0);
}

int32_t NSSHChannel::blockDirections()
{
    NRecursiveLock lock(m_mutex);
    return m_session->blockDirections();
}

int32_t NSSHChannel::setEnvironment(const NString* name, const NString* value)
{
    NRecursiveLock lock(m_mutex);
    std::string key = utf8(name);
    std::string text = utf8(value);
    return libssh2_channel_setenv_ex(m_channel, key.c_str(), static_cast<unsigned int>(key.size()), text.c_str(),
        static_cast<unsigned int>(text.size()));
}

int32_t NSSHChannel::requestPty(const NString* terminal, const NString* modes, int32_t width, int32_t height,
    int32_t pixelWidth, int32_t pixelHeight)
{
    NRecursiveLock lock(m_mutex);
    std::string term = utf8(terminal);
    std::string modeBytes = utf8(modes);
    return libssh2_channel_request_pty_ex(m_channel, term.c_str(), static_cast<unsigned int>(term.size()),
        modes != nullptr ? modeBytes.c_str() : nullptr, static_cast<unsigned int>(modeBytes.size()), width, height,
        pixelWidth, pixelHeight);
}

int32_t NSSHChannel::setPtySize(int32_t width, int32_t height, int32_t pixelWidth, int32_t pixelHeight)
{
    NRecursiveLock lock(m_mutex);
    return libssh2_channel_request_pty_size_ex(m_channel, width, height, pixelWidth, pixelHeight);
}

int32_t NSSHChannel::startShell()
{
    NRecursiveLock lock(m_mutex);
    static constexpr char kShell[] = "shell";
    return libssh2_channel_process_startup(m_channel, kShell, sizeof kShell - 1, nullptr, 0);
}
