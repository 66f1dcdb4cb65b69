/*
 * Opens a tunnel through a SOCKS proxy over two streams supplied by the caller, either blocking in
 * handshake() or driven by run loop callbacks from handshakeAsync(). Both routes let prepare()
 * build the request bytes first, then alternate a write with an exact-length read into m_reply,
 * and share the same helpers to judge replies. In the async route m_state names the reply being
 * waited for: written() starts its read, replied() picks the next send, and finish() delivers the
 * result. m_mutex is held inside those callbacks and while the cancel methods collect what they
 * must stop.
 */
#include "net/NSocksProxyClient.h"

#include <cstring>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/sockets/NSocketAddress.h"

N_REGISTER_CLASS(NSocksProxyClient, NProxyClient)

namespace {

constexpr const char* kTag = "NSocksProxy";
// These codes travel as bytes in the greeting and its reply. The first two are also returned by
// checkMethodReply(), which works because its failures are negative.
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodPassword = 2;
constexpr uint8_t kMethodNoneAcceptable = 255;
// Expected in the second byte of a SOCKS 4 reply, after a version byte of 0.
constexpr uint8_t kSocks4Granted = 90;
// The longest field of a SOCKS 5 request: one length byte counts its bytes.
constexpr size_t kMaxField = 255;

// Only "socks4" selects the older protocol; a null type, "socks" and "socks5" all lead to SOCKS 5.
bool isSocks4(const NString* type)
{
    return type != nullptr && type->isEqual(NSTR("socks4"));
}

// Null becomes an empty string, so prepare() can treat missing and empty credentials alike.
std::string utf8(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

// Writes a length byte and then the field, so "abc" becomes 3, 'a', 'b', 'c'. The size is narrowed
// to 8 bits, so the caller must reject anything above kMaxField first: 256 would be written as 0.
void appendField(std::vector<uint8_t>& bytes, const std::string& field)
{
    bytes.push_back(uint8_t(field.size()));
    bytes.insert(bytes.end(), field.begin(), field.end());
}

} // namespace

// A read or a lookup still under way has a callback that names this object, so both are ended
// before it goes away.
NSocksProxyClient::~NSocksProxyClient()
{
    if (m_reader != nullptr)
        m_reader->stop();
    if (m_resolver != nullptr)
        m_resolver->cancel();
}

bool NSocksProxyClient::canHandle(const NProxyInfo* proxy)
{
    NString* type = proxy != nullptr ? proxy->type() : nullptr;
    return type != nullptr
        && (type->isEqual(NSTR("socks")) || type->isEqual(NSTR("socks4")) || type->isEqual(NSTR("socks5")));
}

NSmartPtr<NInputStream> NSocksProxyClient::inputStream()
{
    NRecursiveLock lock(m_mutex);
    return m_input;
}

NSmartPtr<NOutputStream> NSocksProxyClient::outputStream()
{
    NRecursiveLock lock(m_mutex);
    return m_output;
}

// Sets the flag under the mutex but cancels the resolver and the streams outside it, through local
// references that keep them alive. Nothing in this class clears m_cancelled again, so a later
// handshakeAsync() returns kNResultCancelled.
void NSocksProxyClient::cancel()
{
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    NSmartPtr<NSocketAddressResolver> resolver;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        input = m_input;
        output = m_output;
        resolver = m_resolver;
    }
    if (resolver != nullptr)
        resolver->cancel();
    if (input != nullptr)
        input->cancel();
    if (output != nullptr)
        output->cancel();
}

int32_t NSocksProxyClient::prepare(
    bool socks5, const NHostEndpoint* target, const NString* user, const NString* password)
{
    // Clearing matters when the client is used twice: an empty m_authenticationRequest is how
    // checkMethodReply() knows that no password was offered this time.
    m_greeting.clear();
    m_authenticationRequest.clear();
    m_connectRequest.clear();
    uint16_t port = uint16_t(target->port());
    if (!socks5) {
        // Version 4, command 1 (connect) and the port, high byte first: port 443 gives 4, 1, 1,
        // 187. The address is still unknown here and is added by socks4Request(). User and
        // password play no part in this protocol version.
        m_connectRequest = { 4, 1, uint8_t(port >> 8), uint8_t(port & 0xff) };
        return kNResultOK;
    }
    std::string userBytes = utf8(user);
    std::string passwordBytes = utf8(password);
    // Both parts are needed. A user name without a password counts as no credentials, and the
    // greeting then offers only the method without authentication.
    bool offersPassword = !userBytes.empty() && !passwordBytes.empty();
    if (offersPassword) {
        if (userBytes.size() > kMaxField) {
            NLog(kTag, this, kNLogDebug, "username too long");
            return kNResultFail;
        }
        if (passwordBytes.size() > kMaxField) {
            NLog(kTag, this, kNLogDebug, "password too long");
            return kNResultFail;
        }
        // The sub-negotiation carries its own version number, 1, not the 5 of the other messages.
        m_authenticationRequest.push_back(1);
        appendField(m_authenticationRequest, userBytes);
        appendField(m_authenticationRequest, passwordBytes);
    }
    std::string host = utf8(target->host());
    if (host.size() > kMaxField) {
        NLog(kTag, this, kNLogDebug, "address too long");
        return kNResultFail;
    }
    // Version, number of methods, then the methods. Without credentials this stays 5, 1, 0; with
    // them the count is raised and the password method added, giving 5, 2, 0, 2.
    m_greeting = { 5, 1, kMethodNone };
    if (offersPassword) {
        m_greeting[1] = 2;
        m_greeting.push_back(kMethodPassword);
    }
    // Version 5, command connect, a reserved zero and address type 3, a name. The host goes out
    // unresolved, so the proxy does the lookup. Host "a.io" with port 80 gives 5, 1, 0, 3, 4, 'a',
    // '.', 'i', 'o', 0, 80.
    m_connectRequest = { 5, 1, 0, 3 };
    appendField(m_connectRequest, host);
    m_connectRequest.push_back(uint8_t(port >> 8));
    m_connectRequest.push_back(uint8_t(port & 0xff));
    return kNResultOK;
}

// Judges the first two bytes of m_reply, so a 2-byte read must have succeeded just before. Callers
// test for a negative result before they compare the method.
int32_t NSocksProxyClient::checkMethodReply()
{
    if (m_reply[0] != 5) {
        NLog(kTag, this, kNLogDebug, "wrong socks version reply");
        return kNResultProxyInvalidResponse;
    }
    switch (m_reply[1]) {
    case kMethodNone:
        return kMethodNone;
    case kMethodPassword:
        if (!m_authenticationRequest.empty())
            return kMethodPassword;
        // A proxy may only choose what was offered; no credentials were.
        NLog(kTag, this, kNLogDebug, "proxy wants a password that was not offered");
        return kNResultProxyBadAuthenticationType;
    case kMethodNoneAcceptable:
        NLog(kTag, this, kNLogDebug, "no valid auth");
        return kNResultProxyBadAuthenticationType;
    default:
        return kNResultProxyBadCredentials;
    }
}

// The rest of a connect reply after its fixed 4 bytes and, for a name, its length byte.
int32_t NSocksProxyClient::connectReplyRest(int32_t* length)
{
    // The 2 in the sums is the port that closes the reply: an IPv4 reply has 4 + 4 + 2 = 10 bytes
    // in all, an IPv6 reply 22. With a name the total is unknown until its length byte has been
    // read, so only that byte is requested.
    switch (m_reply[3]) {
    case 1:
        *length = 4 + 2;
        return kNResultOK;
    case 4:
        *length = 16 + 2;
        return kNResultOK;
    case 3:
        *length = 1; // the name's length comes first
        return kNResultOK;
    default:
        NLog(kTag, this, kNLogDebug, "unknown address type %d", int32_t(m_reply[3]));
        return kNResultProxyInvalidResponse;
    }
}

int32_t NSocksProxyClient::handshake(const NString* type, NInputStream* input, NOutputStream* output,
    const NHostEndpoint* target, const NString* user, const NString* password)
{
    if (input == nullptr || output == nullptr || target == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    m_input = input;
    m_output = output;
    if (!isSafeText(target->host()) || !isSafeText(user) || !isSafeText(password))
        return kNResultInvalidArguments;
    bool socks5 = !isSocks4(type);
    if (int32_t prepared = prepare(socks5, target, user, password); prepared < 0)
        return prepared;
    // The exchange below can block for long, and cancel() needs this mutex to reach the streams.
    // Holding it would make cancel() wait for the very handshake it is meant to end.
    lock.unlock();
    return socks5 ? socks5Blocking() : socks4Blocking(target);
}

int32_t NSocksProxyClient::writeBlocking(const std::vector<uint8_t>& bytes)
{
    return m_output->write(bytes.data(), bytes.size());
}

// A short read reported as success is turned into kNResultEOF, so after a non-negative result all
// the requested bytes are in m_reply. Offset plus length must fit that array; the largest use is 5
// + 255 + 2 = 262, exactly its size.
int32_t NSocksProxyClient::readBlocking(uint64_t offset, uint64_t length)
{
    uint64_t count = 0;
    int32_t result = m_input->readFully(m_reply + offset, length, &count);
    if (result < 0)
        return result;
    return count == length ? kNResultOK : kNResultEOF;
}

// Runs up to three rounds: greeting, credentials if the proxy chose the password method, and
// connect. Each round overwrites m_reply from the start, so a reply has to be judged before the
// next read.
int32_t NSocksProxyClient::socks5Blocking()
{
    int32_t result = writeBlocking(m_greeting);
    if (result >= 0)
        result = readBlocking(0, 2);
    if (result < 0)
        return result;
    int32_t method = checkMethodReply();
    if (method < 0)
        return method;
    if (method == kMethodPassword) {
        result = writeBlocking(m_authenticationRequest);
        if (result >= 0)
            result = readBlocking(0, 2);
        if (result < 0)
            return result;
        if (m_reply[1] != 0) {
            NLog(kTag, this, kNLogDebug, "auth is failed");
            return kNResultProxyBadCredentials;
        }
    }
    result = writeBlocking(m_connectRequest);
    if (result >= 0)
        result = readBlocking(0, 4);
    if (result < 0)
        return result;
    if (m_reply[0] != 5 || m_reply[1] != 0) {
        NLog(kTag, this, kNLogDebug, "not request granted, error code %d", int32_t(m_reply[1]));
        return kNResultProxyInvalidResponse;
    }
    int32_t rest = 0;
    if (int32_t known = connectReplyRest(&rest); known < 0)
        return known;
    // For an IPv4 or IPv6 address this completes the reply. For a name it has only brought the
    // length into m_reply[4].
    result = readBlocking(4, uint64_t(rest));
    if (result < 0 || m_reply[3] != 3)
        return result;
    // The name and the 2-byte port remain: for a 9-byte name, 11 bytes are stored from offset 5.
    // Their content is not used; they are read only to take them off the stream.
    return readBlocking(5, uint64_t(m_reply[4]) + 2);
}

int32_t NSocksProxyClient::socks4Blocking(const NHostEndpoint* target)
{
    NSmartPtr<NSocketAddressResolver> resolver = NSocketAddressResolver::create();
    {
        // The resolver is published in m_resolver so that cancel() can interrupt the lookup. The
        // flag is checked in the same locked section, so a cancel either is seen here or finds the
        // resolver.
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return kNResultCancelled;
        m_resolver = resolver;
    }
    NSmartPtr<NArray> addresses = resolver->resolve(target->host());
    {
        NRecursiveLock lock(m_mutex);
        m_resolver = nullptr;
        if (m_cancelled)
            return kNResultCancelled;
    }
    if (addresses == nullptr)
        return kNResultFail;
    // The request has room for IPv4 only, so other families are skipped. A refusal moves on to the
    // next address over the same streams, while a stream error or a wrong version byte ends the
    // loop at once. With no IPv4 address, or when each one is refused, the result is kNResultFail.
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        auto* address = queryInterfaceAs<NSocketAddress>(addresses->rawObjectAtIndex(i));
        if (address == nullptr || address->family() != NSocketAddress::kFamilyIPv4)
            continue;
        std::vector<uint8_t> request = socks4Request(address);
        int32_t result = writeBlocking(request);
        if (result >= 0)
            result = readBlocking(0, 8);
        if (result < 0)
            return result;
        if (m_reply[0] != 0) {
            NLog(kTag, this, kNLogDebug, "wrong socks version reply");
            return kNResultProxyInvalidResponse;
        }
        if (m_reply[1] == kSocks4Granted)
            return result;
        NLog(kTag, this, kNLogDebug, "socks4 answer %d", int32_t(m_reply[1]));
    }
    return kNResultFail;
}

// The prebuilt version, command and port, the address, and an empty user id.
std::vector<uint8_t> NSocksProxyClient::socks4Request(const NSocketAddress* address) const
{
    // Works on a copy, because m_connectRequest serves as the prefix for each further address. The
    // finished request has 4 + 4 + 1 = 9 bytes.
    std::vector<uint8_t> request = m_connectRequest;
    uint32_t ipv4 = address->ipv4Address();
    // The four bytes are sent in memory order, so this relies on ipv4Address() holding the address
    // in network byte order.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&ipv4);
    request.insert(request.end(), bytes, bytes + 4);
    request.push_back(0);
    return request;
}

// Problems found before this returns are reported by the return value. Once the exchange is under
// way, its outcome goes to the completion through finish().
int32_t NSocksProxyClient::handshakeAsync(NRunLoop* runLoop, const NString* type, NInputStream* input,
    NOutputStream* output, const NHostEndpoint* target, const NString* user, const NString* password,
    Completion* completion)
{
    if (runLoop == nullptr || input == nullptr || output == nullptr || target == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultCancelled;
    m_runLoop = runLoop;
    m_completion = completion;
    m_input = input;
    m_output = output;
    // written() looks at this state when the greeting has gone out. The SOCKS 4 route replaces it
    // in sendAsync() before its first write.
    m_state = kMethodReply;
    if (!isSafeText(target->host()) || !isSafeText(user) || !isSafeText(password))
        return kNResultInvalidArguments;
    bool socks5 = !isSocks4(type);
    if (int32_t prepared = prepare(socks5, target, user, password); prepared < 0)
        return prepared;
    // Calls writeAsync() directly rather than sendAsync(), so that a write that cannot start is
    // returned to the caller instead of being performed on the completion.
    if (socks5)
        return writeAsync(m_greeting);
    m_resolver = NSocketAddressResolver::create();
    m_resolver->addCallback(this, &NSocksProxyClient::resolved);
    m_resolver->resolveAsync(target->host());
    return kNResultOK;
}

// Works only with an output that also offers MOutputStreamAsyncWrite; otherwise the result is
// kNResultFail. The handler is made on first use and serves each later write.
int32_t NSocksProxyClient::writeAsync(const std::vector<uint8_t>& bytes)
{
    auto* output = queryInterfaceAs<MOutputStreamAsyncWrite>(m_output.get());
    if (output == nullptr)
        return kNResultFail;
    if (m_writeHandler == nullptr)
        m_writeHandler = NSelectorMake(this, &NSocksProxyClient::written);
    return output->writeAsync(m_runLoop, bytes.data(), bytes.size(), m_writeHandler);
}

// The reader and its handler are created once and reused. A read that continues a reply must pass
// an offset behind the bytes already received, or it overwrites them.
void NSocksProxyClient::readAsync(uint64_t offset, uint64_t length)
{
    if (m_reader == nullptr)
        m_reader = nMake<NInputStreamAsyncReader>();
    if (m_readHandler == nullptr)
        m_readHandler = NSelectorMake(this, &NSocksProxyClient::replied);
    m_reader->readExactly(m_input, m_runLoop, m_reply + offset, length, m_readHandler);
}

void NSocksProxyClient::written(NOutputStream*, int32_t result)
{
    // The completion performed by finish() may drop the last outside reference; this one keeps the
    // object, and the mutex the lock refers to, alive until the method ends.
    NSmartPtr<NSocksProxyClient> self(this);
    NRecursiveLock lock(m_mutex);
    // finish() and cancelHandshake() both clear the completion, so a callback that arrives after
    // either of them does nothing.
    if (m_completion == nullptr)
        return;
    if (result < 0)
        return finish(lock, result);
    // Starts the read of the part whose length is known in advance: 2 bytes for a method or
    // authentication reply, 4 for the head of a connect reply, 8 for SOCKS 4.
    switch (m_state) {
    case kMethodReply:
    case kAuthenticationReply:
        return readAsync(0, 2);
    case kConnectReply:
        m_connectStep = kConnectHead;
        return readAsync(0, 4);
    case kSocks4Reply:
        return readAsync(0, 8);
    }
}

// The state changes before the write starts, because written() and replied() use it to tell which
// message is in progress. The caller's lock is passed along for finish() to release.
void NSocksProxyClient::sendAsync(State state, const std::vector<uint8_t>& bytes, NRecursiveLock& lock)
{
    m_state = state;
    if (int32_t result = writeAsync(bytes); result < 0)
        finish(lock, result);
}

void NSocksProxyClient::replied(NInputStreamAsyncReader*, int32_t result)
{
    NSmartPtr<NSocksProxyClient> self(this);
    NRecursiveLock lock(m_mutex);
    if (m_completion == nullptr)
        return;
    if (result < 0)
        return finish(lock, result);
    // Follows the same decisions as the blocking methods, but each branch ends by starting one
    // more operation or by finishing.
    switch (m_state) {
    case kMethodReply: {
        int32_t method = checkMethodReply();
        if (method < 0)
            return finish(lock, method);
        if (method == kMethodPassword)
            return sendAsync(kAuthenticationReply, m_authenticationRequest, lock);
        return sendAsync(kConnectReply, m_connectRequest, lock);
    }
    case kAuthenticationReply:
        if (m_reply[1] != 0) {
            NLog(kTag, this, kNLogDebug, "auth is failed");
            return finish(lock, kNResultProxyBadCredentials);
        }
        return sendAsync(kConnectReply, m_connectRequest, lock);
    case kConnectReply:
        return continueConnectReply(lock);
    case kSocks4Reply:
        if (m_reply[0] != 0) {
            NLog(kTag, this, kNLogDebug, "wrong socks version reply");
            return finish(lock, kNResultProxyInvalidResponse);
        }
        if (m_reply[1] == kSocks4Granted)
            return finish(lock, kNResultOK);
        NLog(kTag, this, kNLogDebug, "not request granted, error code %d", int32_t(m_reply[1]));
        return sendToNextAddress(lock);
    }
}

// Runs once for each piece of the connect reply, with m_connectStep naming the piece that has just
// arrived. An address takes two reads, for IPv4 4 and 6 bytes; a 9-byte name takes three, of 4, 1
// and 11 bytes. The step is advanced before the read that depends on it is started.
void NSocksProxyClient::continueConnectReply(NRecursiveLock& lock)
{
    switch (m_connectStep) {
    case kConnectHead: {
        if (m_reply[0] != 5) {
            NLog(kTag, this, kNLogDebug, "wrong socks version reply");
            return finish(lock, kNResultProxyInvalidResponse);
        }
        if (m_reply[1] != 0) {
            NLog(kTag, this, kNLogDebug, "not request granted, error code %d", int32_t(m_reply[1]));
            return finish(lock, kNResultProxyInvalidResponse);
        }
        int32_t rest = 0;
        if (int32_t known = connectReplyRest(&rest); known < 0)
            return finish(lock, known);
        m_connectStep = m_reply[3] == 3 ? kConnectNameLength : kConnectTail;
        return readAsync(4, uint64_t(rest));
    }
    case kConnectNameLength:
        m_connectStep = kConnectTail;
        return readAsync(5, uint64_t(m_reply[4]) + 2);
    case kConnectTail:
        return finish(lock, kNResultOK);
    }
}

void NSocksProxyClient::resolved(NSocketAddressResolver*, NString*, NArray* addresses)
{
    NSmartPtr<NRunLoop> runLoop;
    {
        // cancelHandshake() clears m_runLoop under this mutex, so a null loop means that nobody
        // waits for the addresses any more.
        NRecursiveLock lock(m_mutex);
        runLoop = m_runLoop;
    }
    if (runLoop == nullptr)
        return;
    // The resolver calls on its own thread; every step of the handshake runs on the loop's.
    NSmartPtr<NSocksProxyClient> self(this);
    // The function handed to the loop may run after this callback has returned, so it holds its
    // own references to the client and the list.
    NSmartPtr<NArray> list(addresses);
    runLoop->performSelector(NSelector::withFunction([self, list] { self->resolvedOnLoop(list); }), false);
}

void NSocksProxyClient::resolvedOnLoop(NArray* addresses)
{
    NRecursiveLock lock(m_mutex);
    if (m_completion == nullptr)
        return;
    // cancel() leaves the completion in place, so the caller is told of it here. After
    // cancelHandshake() the check above has already returned.
    if (m_cancelled)
        return finish(lock, kNResultCancelled);
    if (addresses == nullptr) {
        NLog(kTag, this, kNLogDebug, "resolver fail");
        return finish(lock, kNResultProxyInvalidResponse);
    }
    m_addresses = NMutableArray::array();
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        auto* address = queryInterfaceAs<NSocketAddress>(addresses->rawObjectAtIndex(i));
        if (address != nullptr && address->family() == NSocketAddress::kFamilyIPv4)
            m_addresses->addObject(address);
    }
    sendToNextAddress(lock);
}

// Takes the first address off the list before sending, so that a refusal brings replied() back
// here for the next one. An empty list, whether from the start or after refusals, ends the
// handshake.
void NSocksProxyClient::sendToNextAddress(NRecursiveLock& lock)
{
    if (m_addresses == nullptr || m_addresses->count() == 0) {
        NLog(kTag, this, kNLogDebug, "out of addresses");
        return finish(lock, kNResultProxyInvalidResponse);
    }
    NSmartPtr<NObject> first = m_addresses->objectAtIndex(0);
    m_addresses->removeObjectAtIndex(0);
    sendAsync(kSocks4Reply, socks4Request(queryInterfaceAs<NSocketAddress>(first.get())), lock);
}

// Moving the completion out makes a second call harmless and turns late callbacks away. The lock
// is released first so the completion runs without this mutex; callers must therefore return right
// after this call and touch no shared state.
void NSocksProxyClient::finish(NRecursiveLock& lock, int32_t result)
{
    NSmartPtr<Completion> completion = std::move(m_completion);
    lock.unlock();
    if (completion != nullptr)
        completion->perform(this, result);
}

// Ends an async handshake silently: the completion is dropped, not performed. The reader and the
// resolver are stopped after the mutex is released, since their callbacks take it too.
void NSocksProxyClient::cancelHandshake()
{
    NSmartPtr<NInputStreamAsyncReader> reader;
    NSmartPtr<NSocketAddressResolver> resolver;
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
        reader = m_reader;
        resolver = m_resolver;
        if (auto* output = queryInterfaceAs<MOutputStreamAsyncWrite>(m_output.get()))
            output->cancelAsyncWrites();
        m_runLoop = nullptr;
        m_completion = nullptr;
    }
    if (reader != nullptr)
        reader->stop();
    if (resolver != nullptr)
        resolver->cancel();
}
