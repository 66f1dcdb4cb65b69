#include "http/NHTTPConnectionGeneric.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "http/NHTTPBodyBlock.h"
#include "http/NHTTPConnectionManager.h"
#include "http/NHTTPSimpleConnection.h"

N_REGISTER_CLASS(NHTTPConnectionGeneric, NHTTPConnection)

namespace {

constexpr const char* kTag = "NHTTPConnection";

bool isFollowedRedirect(int32_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307;
}

NSmartPtr<NString> relativeForm(const NHTTPRequest* request)
{
    NSmartPtr<NString> target = request != nullptr ? request->requestTarget(false) : nullptr;
    return target != nullptr ? target : NSmartPtr<NString>(NSTR("/"));
}

} // namespace

// Carries the worker's events to the main thread. The connection detaches it (on the main thread)
// before it goes, so a call still queued then finds no connection and does nothing.
//
// Body pieces are gathered into blocks: a fast body then costs one main-thread wake and one delivery
// per block instead of per 8 KiB piece (on a virtual machine every wake is an interrupt between
// processors). A block goes over when it is full, before the worker waits for more of the body, and
// before any other event, so a slow body is never held back and the events keep their order. While
// the main thread wakes for a full block the worker fills the next one; the main thread takes every
// block there is and hands emptied ones back for reuse unless a subscriber kept them.
class NHTTPConnectionGenericRelay final : public NObject {
    N_CLASS_NAME(NHTTPConnectionGenericRelay)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NHTTPConnectionGenericRelay(NHTTPConnectionGeneric* owner)
        : m_owner(owner)
    {
    }
    void detach() { m_owner = nullptr; }
    // The connection's worker no longer waits here for the main thread: called before the main thread
    // cancels it, which takes the lock the worker holds while it fires its events.
    void stopWaiting(NHTTPSimpleConnection* connection)
    {
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_released = connection;
        }
        m_drained.notify_all();
    }

    // On the worker thread.
    void usedSocket(NHTTPSimpleConnection* connection, NSocket* socket)
    {
        handOver();
        queue(&NHTTPConnectionGenericRelay::deliverSocket, connection, socket);
    }
    void receivedResponse(NHTTPSimpleConnection* connection, NHTTPResponse* response)
    {
        handOver();
        queue(&NHTTPConnectionGenericRelay::deliverResponse, connection, response);
    }
    // With every block full and none taken yet the worker waits for the main thread: the rest of the
    // body stays in the socket (and, by flow control, at the server) instead of piling up in memory.
    // The wait is bounded: a main thread that is busy elsewhere only slows the body down.
    void receivedData(NHTTPSimpleConnection* connection, NMutableData* data)
    {
        {
            std::unique_lock<std::mutex> lock(m_pendingMutex);
            if (m_blocks.empty() || m_blockConnection.get() == connection) {
                auto needsBlock = [&] { return m_blocks.empty() || m_blocks.back()->room() < data->length(); };
                auto mustWait = [&] {
                    return needsBlock() && m_blocks.size() >= kMaxBlocks && m_released != connection;
                };
                if (mustWait())
                    m_drained.wait_for(lock, kMaxWait, [&] { return !mustWait(); });
                if (needsBlock()) {
                    NSmartPtr<NHTTPBodyBlock> block;
                    if (!m_spares.empty()) {
                        block = std::move(m_spares.back());
                        m_spares.pop_back();
                    } else {
                        block = NHTTPBodyBlock::blockWithCapacity(std::max(kBlockSize, data->length()));
                    }
                    if (block != nullptr)
                        m_blocks.push_back(std::move(block));
                }
                if (!needsBlock()) {
                    m_blocks.back()->append(data->bytes(), data->length());
                    m_blockConnection = connection;
                    if (m_blocks.back()->room() < NHTTPSimpleConnection::kPieceSize)
                        handOverLocked();
                    return;
                }
            }
            // Another connection's blocks are still on their way (a dropped or finished exchange), or
            // there was no memory for a block: this piece follows them on its own.
            handOverLocked();
        }
        queue(&NHTTPConnectionGenericRelay::deliverData, connection, data);
    }
    void willWaitForData(NHTTPSimpleConnection*) { handOver(); }
    void finished(NHTTPSimpleConnection* connection)
    {
        handOver();
        queue(&NHTTPConnectionGenericRelay::deliverFinish, connection);
    }
    void failed(NHTTPSimpleConnection* connection, NError* error)
    {
        handOver();
        queue(&NHTTPConnectionGenericRelay::deliverFailure, connection, error);
    }

private:
    template <class... Args, class... Bound>
    void queue(void (NHTTPConnectionGenericRelay::*method)(Args...), Bound... args)
    {
        NSelector::performOnMainThread(NSelectorBind(this, method, args...), false);
    }

    void handOver()
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        handOverLocked();
    }
    // Makes sure a delivery will take the blocks as they are now; one queued and not yet run does.
    void handOverLocked()
    {
        if (m_blocks.empty() || m_blocks.front()->length() == 0 || m_deliveryQueued)
            return;
        m_deliveryQueued = true;
        queue(&NHTTPConnectionGenericRelay::deliverBlocks);
    }

    // On the main thread.
    void deliverSocket(NHTTPSimpleConnection* connection, NSocket* socket)
    {
        if (NSmartPtr<NHTTPConnectionGeneric> owner = m_owner)
            owner->didUseSocketHandler(connection, socket);
    }
    void deliverResponse(NHTTPSimpleConnection* connection, NHTTPResponse* response)
    {
        if (NSmartPtr<NHTTPConnectionGeneric> owner = m_owner)
            owner->didReceiveResponseHandler(connection, response);
    }
    void deliverBlocks()
    {
        std::vector<NSmartPtr<NHTTPBodyBlock>> blocks;
        NSmartPtr<NHTTPSimpleConnection> connection;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            blocks.swap(m_blocks);
            connection = std::move(m_blockConnection);
            m_blockConnection = nullptr;
            // What arrives from now on goes into other blocks, handed over by a delivery queued behind
            // the events that come before it.
            m_deliveryQueued = false;
        }
        m_drained.notify_all();
        for (NSmartPtr<NHTTPBodyBlock>& block : blocks) {
            if (block->length() == 0)
                continue;
            if (NSmartPtr<NHTTPConnectionGeneric> owner = m_owner)
                owner->didReceiveDataHandler(connection, block);
        }
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        for (NSmartPtr<NHTTPBodyBlock>& block : blocks) {
            // Nobody else holds the block any more: the worker fills it again.
            if (m_spares.size() < 2 * kMaxBlocks && block->clearUnlessKept(1))
                m_spares.push_back(std::move(block));
        }
    }
    void deliverData(NHTTPSimpleConnection* connection, NMutableData* data)
    {
        if (NSmartPtr<NHTTPConnectionGeneric> owner = m_owner)
            owner->didReceiveDataHandler(connection, data);
    }
    void deliverFinish(NHTTPSimpleConnection* connection)
    {
        releaseSpares();
        if (NSmartPtr<NHTTPConnectionGeneric> owner = m_owner)
            owner->didFinishHandler(connection);
    }
    void deliverFailure(NHTTPSimpleConnection* connection, NError* error)
    {
        releaseSpares();
        if (NSmartPtr<NHTTPConnectionGeneric> owner = m_owner)
            owner->didFailHandler(connection, error);
    }
    // An exchange has ended: a connection kept after its transfer holds no blocks.
    void releaseSpares()
    {
        std::vector<NSmartPtr<NHTTPBodyBlock>> spares;
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        spares.swap(m_spares);
    }

    static constexpr uint64_t kBlockSize = 256 * 1024;
    static constexpr size_t kMaxBlocks = 2; // not yet taken by the main thread
    static constexpr std::chrono::milliseconds kMaxWait { 200 };

    NHTTPConnectionGeneric* m_owner; // main thread only
    std::mutex m_pendingMutex;
    std::condition_variable m_drained;
    const NHTTPSimpleConnection* m_released = nullptr; // compared, never used
    std::vector<NSmartPtr<NHTTPBodyBlock>> m_blocks; // in order; the worker fills the last
    NSmartPtr<NHTTPSimpleConnection> m_blockConnection;
    // Emptied blocks for the worker to fill: as many as can be on their way while others are delivered.
    std::vector<NSmartPtr<NHTTPBodyBlock>> m_spares;
    bool m_deliveryQueued = false; // a deliverBlocks is queued and has not yet taken the blocks
};

NHTTPConnectionGeneric::NHTTPConnectionGeneric()
    : m_relay(nMake<NHTTPConnectionGenericRelay>(this))
    , m_cookieManager(NHTTPCookieManager::shared())
{
}

NHTTPConnectionGeneric::~NHTTPConnectionGeneric()
{
    // After cancel the worker starts no further event, so nothing reaches the relay any more.
    if (m_socketConnection != nullptr) {
        m_relay->stopWaiting(m_socketConnection);
        m_socketConnection->cancel();
    }
    m_relay->detach();
}

void NHTTPConnectionGeneric::setRequest(NHTTPRequest* request)
{
    m_request = request;
}

void NHTTPConnectionGeneric::setPipelining(bool pipelining)
{
    m_pipelining = pipelining;
}

void NHTTPConnectionGeneric::setCookieManager(NHTTPCookieManager* manager)
{
    m_cookieManager = manager;
}

void NHTTPConnectionGeneric::setCredentialStorage(NHTTPCredentialStorage* storage)
{
    m_credentialStorage = storage;
}

void NHTTPConnectionGeneric::setUseProxySettings(bool use)
{
    m_useProxySettings = use;
}

void NHTTPConnectionGeneric::setValidatesCertificates(bool validates)
{
    m_validatesCertificates = validates;
}

int32_t NHTTPConnectionGeneric::setTargetAddress(NSocketEndpoint* endpoint)
{
    m_targetAddress = endpoint;
    return kNResultOK;
}

void NHTTPConnectionGeneric::setConnectionManager(NHTTPConnectionManager* manager)
{
    m_pool = manager;
}

void NHTTPConnectionGeneric::setTimeout(double seconds)
{
    m_timeout = seconds;
    if (m_socketConnection != nullptr)
        m_socketConnection->setTimeout(seconds);
}

NSmartPtr<NHTTPRequest> NHTTPConnectionGeneric::request() const
{
    return m_inRedirect ? m_redirectRequest : m_request;
}

void NHTTPConnectionGeneric::start()
{
    if (m_started || m_cancelled)
        return;
    m_started = true;
    startSocketConnection();
}

void NHTTPConnectionGeneric::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    dropSocketConnection();
}

void NHTTPConnectionGeneric::startSocketConnection()
{
    dropSocketConnection();
    auto connection = nMake<NHTTPSimpleConnection>(m_request, m_pipelining);
    connection->setTimeout(m_timeout);
    connection->setCookieManager(m_cookieManager);
    connection->setUseProxySettings(m_useProxySettings);
    connection->setValidatesCertificates(m_validatesCertificates);
    connection->setTargetAddress(m_targetAddress);
    if (m_pool != nullptr)
        connection->setConnectionManager(m_pool);
    connection->didUseSocket.add(m_relay.get(), &NHTTPConnectionGenericRelay::usedSocket);
    connection->didReceiveResponse.add(m_relay.get(), &NHTTPConnectionGenericRelay::receivedResponse);
    connection->didReceiveData.add(m_relay.get(), &NHTTPConnectionGenericRelay::receivedData);
    connection->willWaitForData.add(m_relay.get(), &NHTTPConnectionGenericRelay::willWaitForData);
    connection->didFinishLoading.add(m_relay.get(), &NHTTPConnectionGenericRelay::finished);
    connection->didFailWithError.add(m_relay.get(), &NHTTPConnectionGenericRelay::failed);
    m_socketConnection = connection;
    connection->start();
}

void NHTTPConnectionGeneric::dropSocketConnection()
{
    if (m_socketConnection == nullptr)
        return;
    m_relay->stopWaiting(m_socketConnection);
    m_socketConnection->cancel();
    m_socketConnection = nullptr;
}

void NHTTPConnectionGeneric::fail(int32_t code)
{
    dropSocketConnection();
    NSmartPtr<NError> error = NError::errorWithCode(code);
    didFailWithError.invokeAll(this, error);
}

void NHTTPConnectionGeneric::didUseSocketHandler(NHTTPSimpleConnection* connection, NSocket* socket)
{
    if (m_cancelled || connection != m_socketConnection)
        return;
    NSmartPtr<NHTTPConnectionGeneric> self(this);
    didUseSocket.invokeAll(this, socket);
}

void NHTTPConnectionGeneric::didReceiveResponseHandler(NHTTPSimpleConnection* connection, NHTTPResponse* response)
{
    if (m_cancelled || connection != m_socketConnection)
        return;
    NSmartPtr<NHTTPConnectionGeneric> self(this);
    m_inRedirect = false;
    m_inAuthentication = false;
    int32_t status = response->statusCode();
    if (willSendRequest && isFollowedRedirect(status)) {
        m_inRedirect = true;
        m_redirectRequest = nullptr;
        NSmartPtr<NString> location = response->header()->valueForField(NSTR("Location"));
        if (location == nullptr)
            return; // the finish handler fails the request
        NSmartPtr<NMutableHTTPRequest> proposed = redirectRequest(m_request, location, status);
        RedirectHandler handler = willSendRequest;
        m_redirectRequest = handler(this, proposed, response);
        return;
    }
    NHTTPChallengeText challenge;
    NSmartPtr<NArray> challenges = response->header()->valuesForField(NSTR("WWW-Authenticate"));
    if (status == 401 && didReceiveAuthenticationChallenge.count() > 0
        && NHTTPAuthChallenge::chooseChallenge(challenges, challenge)) {
        NLog(kTag, this, kNLogDebug, "in auth");
        m_inAuthentication = true;
        m_authenticationResponse = response;
        return;
    }
    didReceiveResponse.invokeAll(this, response);
}

void NHTTPConnectionGeneric::didReceiveDataHandler(NHTTPSimpleConnection* connection, NData* data)
{
    if (m_cancelled || m_inRedirect || m_inAuthentication || connection != m_socketConnection)
        return;
    NSmartPtr<NHTTPConnectionGeneric> self(this);
    didReceiveData.invokeAll(this, data);
}

void NHTTPConnectionGeneric::didFinishHandler(NHTTPSimpleConnection* connection)
{
    if (m_cancelled || connection != m_socketConnection)
        return;
    NSmartPtr<NHTTPConnectionGeneric> self(this);
    if (m_inRedirect) {
        m_inRedirect = false;
        if (m_redirectRequest != nullptr) {
            m_request = m_redirectRequest;
            m_redirectRequest = nullptr;
            startSocketConnection();
            return;
        }
        NLog(kTag, this, kNLogDebug, "we're in redirect, but don't have proper redirect request, failing");
        fail(kNResultHTTPRedirect);
        return;
    }
    if (m_inAuthentication) {
        m_inAuthentication = false;
        NSmartPtr<NHTTPResponse> response = m_authenticationResponse;
        m_authenticationResponse = nullptr;
        int32_t result = authenticate(response);
        if (result < 0 && !m_cancelled)
            fail(result);
        return;
    }
    dropSocketConnection();
    didFinishLoading.invokeAll(this);
}

void NHTTPConnectionGeneric::didFailHandler(NHTTPSimpleConnection* connection, NError* error)
{
    if (m_cancelled || connection != m_socketConnection)
        return;
    NSmartPtr<NHTTPConnectionGeneric> self(this);
    m_socketConnection = nullptr;
    didFailWithError.invokeAll(this, error);
}

int32_t NHTTPConnectionGeneric::authenticate(NHTTPResponse* response)
{
    if (m_credential != nullptr && m_protectionSpace != nullptr && m_credentialStorage != nullptr) {
        // The server refused the credential that was used.
        m_credentialStorage->removeCredentialsForProtectionSpace(m_protectionSpace);
        m_credential = nullptr;
    }
    NHTTPChallengeText chosen;
    NSmartPtr<NArray> values = response->header()->valuesForField(NSTR("WWW-Authenticate"));
    if (!NHTTPAuthChallenge::chooseChallenge(values, chosen))
        return kNResultFail;
    bool digest = chosen.scheme->compare(NSTR("Digest"), kNCompareCaseInsensitive) == 0;
    NSmartPtr<NURL> url = m_request->url();
    m_protectionSpace = nMake<NHTTPProtectionSpace>(url->host(), url->port() != nullptr ? url->port()->intValue() : 0,
        url->scheme(), relativeForm(m_request), digest ? NSTR("httpdigest") : NSTR("httpbasic"));
    NSmartPtr<NHTTPAuthChallenge> challenge;
    if (digest) {
        NSmartPtr<NMutableDictionary> parameters = chosen.parameters;
        NSmartPtr<NString> realm = parameters->objectForKeyAs<NString>(NSTR("realm"));
        NSmartPtr<NString> nonce = parameters->objectForKeyAs<NString>(NSTR("nonce"));
        if (realm == nullptr || nonce == nullptr) {
            NLog(kTag, this, kNLogDebug, "wrong www-Authenticate header (realm is null = %d, nonce is null = %d).",
                int32_t(realm == nullptr), int32_t(nonce == nullptr));
            return kNResultFail;
        }
        challenge = nMake<NHTTPDigestAuthChallenge>(m_protectionSpace, realm,
            parameters->objectForKeyAs<NString>(NSTR("qop")), nonce,
            parameters->objectForKeyAs<NString>(NSTR("algorithm")),
            parameters->objectForKeyAs<NString>(NSTR("opaque")));
    } else {
        challenge = nMake<NHTTPBasicAuthChallenge>(m_protectionSpace);
    }
    NSmartPtr<NMutableDictionary> stored = m_credentialStorage != nullptr
        ? m_credentialStorage->credentialsForProtectionSpace(m_protectionSpace)
        : nullptr;
    NSmartPtr<NMutableArray> credentials = stored != nullptr ? stored->allValues() : nullptr;
    if (credentials != nullptr && credentials->count() > 0) {
        auto* credential = queryInterfaceAs<NHTTPCredential>(credentials->rawObjectAtIndex(0));
        if (credential != nullptr) {
            m_credential = credential;
            if (answerChallenge(challenge, credential) >= 0)
                return kNResultOK;
        }
    }
    didReceiveAuthenticationChallenge.invokeAll(this, challenge);
    return kNResultOK;
}

int32_t NHTTPConnectionGeneric::answerChallenge(NHTTPAuthChallenge* challenge, NHTTPCredential* credential)
{
    NSmartPtr<NString> value;
    int32_t result = kNResultFail;
    if (auto* digest = queryInterfaceAs<NHTTPDigestAuthChallenge>(challenge))
        result = digest->response(m_request->method(), relativeForm(m_request), credential, value);
    else if (queryInterfaceAs<NHTTPBasicAuthChallenge>(challenge) != nullptr)
        result = NHTTPBasicAuthChallenge::response(credential, value);
    if (result < 0)
        return result;
    NSmartPtr<NMutableHTTPRequest> request = m_request->mutableCopy().as<NMutableHTTPRequest>();
    request->header()->replaceField(NSTR("Authorization"), value);
    m_request = request;
    startSocketConnection();
    return kNResultOK;
}

void NHTTPConnectionGeneric::cancelAuthenticationChallenge(NHTTPAuthChallenge*)
{
    cancel();
}

void NHTTPConnectionGeneric::continueWithoutCredential(NHTTPAuthChallenge*)
{
    if (m_cancelled)
        return;
    startSocketConnection();
}

void NHTTPConnectionGeneric::useCredential(NHTTPCredential* credential, NHTTPAuthChallenge* challenge)
{
    if (m_cancelled)
        return;
    NSmartPtr<NHTTPConnectionGeneric> self(this);
    m_credential = credential;
    if (m_credentialStorage != nullptr && m_protectionSpace != nullptr)
        m_credentialStorage->setCredential(credential, m_protectionSpace);
    int32_t result = answerChallenge(challenge, credential);
    // A credential that makes no answer ends the request rather than leaving it waiting for ever.
    if (result < 0)
        fail(result);
}

NSmartPtr<NMutableDictionary> NHTTPConnectionGeneric::parseChallengeParameters(const NString* value)
{
    return NHTTPAuthChallenge::parseChallengeParameters(value);
}
