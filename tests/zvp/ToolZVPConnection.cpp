#include "ToolZVPConnection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/sockets/NSocketStream.h"
#include "ZvToolNet.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPMessage.h"

namespace zvtool {

namespace {
std::mutex gPrintMutex;
} // namespace

void printToolLine(const std::string& line)
{
    std::lock_guard lock(gPrintMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int openStarted(ZVPToolConnection* connection, const Arguments& arguments)
{
    if (int status = connection->open(arguments); status != 0)
        return status;
    connection->armTimeout();
    if (int32_t result = connection->waitStarted(); result < 0)
        return resultError(result);
    return 0;
}

std::vector<std::string> ZVPToolConnection::options()
{
    return { "--bare", "--host", "--port", "--auth", "--user", "--password", "--timeout" };
}

const char* ZVPToolConnection::usage()
{
    return "(--bare HOST:PORT | --host H --port P [--auth N] [--user U] [--password W]) [--timeout S]";
}

ZVPToolConnection::~ZVPToolConnection()
{
    close();
    if (m_watchdog.joinable())
        m_watchdog.detach();
}

double ZVPToolConnection::remaining() const
{
    return m_openedAt + m_timeout - NMonotonicSeconds();
}

void ZVPToolConnection::armTimeout()
{
    const double left = remaining();
    m_watchdog = std::thread([left] {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(left, 0.0)));
        std::lock_guard lock(gPrintMutex);
        std::fflush(stdout);
        std::fprintf(stderr, "zvtool: error %d\n", kNResultTimeout);
        std::fflush(stderr);
        std::_Exit(1);
    });
}

int ZVPToolConnection::open(const Arguments& arguments)
{
    if (!doubleOption(arguments, "--timeout", kDefaultTimeout, 0, 86400, m_timeout))
        return 2;
    m_openedAt = NMonotonicSeconds();
    const std::string bare = option(arguments, "--bare");
    const bool full = !option(arguments, "--host").empty() || !option(arguments, "--port").empty();
    if (bare.empty() == !full)
        return usageError("give either --bare HOST:PORT or --host H --port P");
    NSmartPtr<NSocketEndpoint> endpoint;
    if (!bare.empty()) {
        endpoint = parseEndpoint(bare);
        if (!endpoint)
            return usageError(kEndpointForms);
    } else {
        int64_t port = 0, authType = 0;
        if (option(arguments, "--host").empty() || option(arguments, "--port").empty())
            return usageError("--host and --port go together");
        if (!integerOption(arguments, "--port", 0, 1, 65535, port)
            || !integerOption(arguments, "--auth", 0, 0, 255, authType))
            return 2;
        endpoint = NSocketEndpoint::createWithString(
            NString::stringWithUTF8String(option(arguments, "--host").c_str()), port);
        if (!endpoint || !endpoint->address())
            return usageError("--host takes an address");
        m_credentials = nMake<ZVPClientAuthCredentials>();
        m_credentials->m_authType = static_cast<int32_t>(authType);
        const std::string user = option(arguments, "--user");
        const std::string password = option(arguments, "--password");
        if (!user.empty())
            m_credentials->m_userName = NString::stringWithUTF8String(user.c_str());
        if (!password.empty())
            m_credentials->m_password = NString::stringWithUTF8String(password.c_str());
    }
    NSmartPtr<NSocket> socket = streamSocketFor(endpoint.get());
    if (int32_t result = socket->connectWithTimeout(endpoint, std::max(remaining(), 0.0)); result < 0)
        return resultError(result);
    destination = nMake<ZVPTransportDest>();
    source = nMake<ZVPTransportSrc>(destination.get());
    if (!bare.empty()) {
        source->setInputStream(NSocketInputStream::create(socket).get());
        destination->setOutputStream(NSocketOutputStream::create(socket).get(), false);
        source->enableVarintFraming();
        destination->enableVarintFraming();
        source->startMultichannel();
        destination->startMultichannel();
        source->withEvents(
            [&](ZVPTransportSrc::Events& events) { events.control.add(this, &ZVPToolConnection::onControl); });
        m_started = true;
    } else {
        m_client = nMake<ZVPClientAsyncImpl>();
        m_client->setStreams(
            NSocketInputStream::create(socket).get(), NSocketOutputStream::create(socket).get(), nullptr);
        m_client->withEvents([&](ZVPClientAsyncImpl::Events& events) {
            events.authTypes.add(this, &ZVPToolConnection::onAuthTypes);
            events.sessions.add(this, &ZVPToolConnection::onSessions);
            events.started.add(this, &ZVPToolConnection::onStarted);
            events.error.add(this, &ZVPToolConnection::onError);
        });
        m_client->start(101, nullptr, source.get(), destination.get());
    }
    m_reader = std::thread([this] { runReader(); });
    return 0;
}

void ZVPToolConnection::setState(bool started, int32_t failure)
{
    std::lock_guard lock(m_mutex);
    m_started = m_started || started;
    if (failure < 0 && m_failure == 0)
        m_failure = failure;
    if (failure < 0)
        m_closed = true;
    m_changed.notify_all();
}

void ZVPToolConnection::onAuthTypes(NArray*)
{
    m_client->setAuthCredentials(m_credentials.get());
}

void ZVPToolConnection::onSessions(NArray* sessions)
{
    NSmartPtr<NString> chosen;
    if (sessions && sessions->count() > 0) {
        NSmartPtr<NObject> item = sessions->objectAtIndex(0);
        if (auto* entry = queryInterfaceAs<NDictionary>(item.get()))
            chosen = entry->objectForKeyAs<NString>(NString::stringWithUTF8String("sessionID"));
    }
    m_client->selectSession(chosen.get());
}

void ZVPToolConnection::onStarted()
{
    setState(true, 0);
}

void ZVPToolConnection::onError(int32_t code)
{
    if (m_client->isCancelled() || m_client->state() == ZVPClientAsyncImpl::kFailed)
        setState(false, code < 0 ? code : kNResultFail);
}

// The bare connection's control messages: the confirmations and closes of the channels.
void ZVPToolConnection::onControl(uint32_t type, const uint8_t* bytes, uint64_t length)
{
    NReadByteBuffer reader { bytes, length, 0 };
    NSmartPtr<ZVPTransportChannelInfo> info;
    if (type == kZVPMessageOpenConfirm) {
        ZVPMessageOpenConfirm confirm;
        if (confirm.decode(reader) < 0)
            return;
        info = source->handlerForChannel(confirm.m_channel);
        if (auto* channel = info ? queryInterfaceAs<MZVPChannelCallback>(info->m_handler.get()) : nullptr)
            channel->onOpenConfirm(destination.get(), confirm.m_channel, confirm.m_status);
    } else if (type == kZVPMessageChannelClose) {
        ZVPMessageChannelClose close;
        if (close.decode(reader) < 0)
            return;
        info = source->handlerForChannel(close.m_value);
        if (auto* module = info ? queryInterfaceAs<ZVPClientModule>(info->m_handler.get()) : nullptr)
            module->onChannelClosed(close.m_value);
    }
}

void ZVPToolConnection::runReader()
{
    while (!m_stopping.load()) {
        const int32_t result = source->readOnce(0.1);
        if (result < 0) {
            setState(false, m_stopping.load() ? kNResultCancelled : result);
            return;
        }
    }
}

int32_t ZVPToolConnection::waitStarted()
{
    std::unique_lock lock(m_mutex);
    const bool done = m_changed.wait_for(
        lock, std::chrono::duration<double>(std::max(remaining(), 0.0)), [&] { return m_started || m_failure < 0; });
    if (m_failure < 0)
        return m_failure;
    return done ? kNResultOK : kNResultTimeout;
}

bool ZVPToolConnection::waitClosed(double seconds)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [&] { return m_closed; });
}

bool ZVPToolConnection::isClosed()
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void ZVPToolConnection::close()
{
    // Once is enough: a second disconnect would hold the client for another grace period.
    if (m_stopping.exchange(true))
        return;
    if (m_client)
        m_client->disconnect(0);
    if (destination) {
        if (NSmartPtr<ZVPMultichannelWriter> writer = destination->writer())
            (void)writer->waitUntilDrained(std::min(std::max(remaining(), 0.0), 5.0));
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_client)
        m_client->cancel();
    if (source)
        source->cancel();
    if (destination)
        destination->cancel();
    // The disconnect's grace keeps the client until its message has left; the drain above saw it leave,
    // and a tool that exits would otherwise wait out the grace.
    if (NSmartPtr<NClassFactory> factory = NClassFactory::shared(); factory && m_client)
        factory->releaseNow(m_client.get());
}

} // namespace zvtool
