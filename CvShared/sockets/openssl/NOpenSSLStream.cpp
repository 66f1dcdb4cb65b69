#include "CvShared/sockets/openssl/NOpenSSLStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSSLSystemTrust.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"
#include "CvShared/sockets/openssl/NOpenSSLContext.h"
#include "CvShared/threads/NSync.h"

N_REGISTER_CLASS(NOpenSSLStream, NSSLStream)

namespace {

constexpr const char* kTag = "NSSL";

// SSL_get_error's answers, as the session keeps them.
constexpr int32_t kErrorNone = SSL_ERROR_NONE;
constexpr int32_t kErrorSSL = SSL_ERROR_SSL;
constexpr int32_t kErrorWantRead = SSL_ERROR_WANT_READ;
constexpr int32_t kErrorWantWrite = SSL_ERROR_WANT_WRITE;
constexpr int32_t kErrorSyscall = SSL_ERROR_SYSCALL;
constexpr int32_t kErrorZeroReturn = SSL_ERROR_ZERO_RETURN;

// OpenSSL takes int lengths; longer transfers go in steps.
constexpr uint64_t kMaxStep = 1u << 30;

const char* textOr(const NString* text, const char* fallback)
{
    return text != nullptr && text->UTF8String() != nullptr ? text->UTF8String() : fallback;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// NSSL

int32_t NSSL::create(NSmartPtr<NSSL>* outSession, NOpenSSLContext* context, NOpenSSLBIO* bio, bool client,
    const NString* hostName, uint64_t flags)
{
    auto session = nMake<NSSL>();
    session->m_client = client;
    session->m_context = context;
    session->m_bio = bio;
    session->m_flags = flags;
    session->m_hostName
        = client && hostName != nullptr ? NString::stringWithUTF8String(hostName->UTF8String()) : nullptr;
    session->m_ssl = SSL_new(context->context());
    if (session->m_ssl == nullptr)
        return kNResultTLSFailure;
    if (session->m_hostName && session->m_hostName->length() > 0
        && SSL_set_tlsext_host_name(session->m_ssl, session->m_hostName->UTF8String()) != 1) {
        ERR_clear_error();
        return kNResultTLSFailure;
    }
    BIO* transport = bio->createBIO();
    if (transport == nullptr)
        return kNResultTLSFailure;
    SSL_set_bio(session->m_ssl, transport, transport);
    if (client)
        SSL_set_connect_state(session->m_ssl);
    else
        SSL_set_accept_state(session->m_ssl);
    *outSession = std::move(session);
    return kNResultOK;
}

NSSL::~NSSL()
{
    if (m_ssl != nullptr) {
        shutdownLocked();
        SSL_free(m_ssl);
    }
}

void NSSL::logQueuedErrors(const char* format)
{
    while (unsigned long error = ERR_get_error()) {
        char text[512];
        ERR_error_string_n(error, text, sizeof text);
        NLog(kTag, this, kNLogDebug, format, int32_t(error), text);
    }
}

bool NSSL::isHandshakeDone()
{
    NRecursiveLock lock(m_mutex);
    return m_handshakeDone;
}

int32_t NSSL::lastError()
{
    NRecursiveLock lock(m_mutex);
    return m_lastError;
}

int32_t NSSL::handshake()
{
    NRecursiveLock lock(m_mutex);
    if (m_handshakeDone)
        return m_verifyFailure;
    if (m_asyncHandshakeRunning)
        return kNResultSocketEmpty;
    m_bio->setBlocking();
    ERR_clear_error();
    const int returned = m_client ? SSL_connect(m_ssl) : SSL_accept(m_ssl);
    const int error = returned == 1 ? kErrorNone : SSL_get_error(m_ssl, returned);
    switch (error) {
    case kErrorNone:
        m_handshakeDone = true;
        if (m_client && !(m_flags & kNSSLFlagNoVerify)) {
            const int32_t verified = verifyPeer();
            if (verified < 0)
                m_verifyFailure = verified;
            return verified;
        }
        return kNResultOK;
    case kErrorSSL:
        m_fatal = true;
        logQueuedErrors("ssl err [%d %s]");
        return kNResultTLSFailure;
    case kErrorWantRead:
        return kNResultSocketEmpty;
    case kErrorWantWrite:
        return kNResultSocketInProgress;
    case kErrorSyscall:
        m_fatal = true;
        NLog(kTag, this, kNLogDebug, "errno %d", int32_t(errno));
        ERR_clear_error();
        return kNResultTLSFailure;
    default:
        ERR_clear_error();
        return kNResultTLSFailure;
    }
}

int32_t NSSL::handshakeAsync(NRunLoop* runLoop, Completion* completion)
{
    if (runLoop == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    if (m_handshakeDone) {
        if (completion != nullptr)
            runLoop->performSelector(completion->bind(this, m_verifyFailure), false);
        return kNResultOK;
    }
    m_handshakeCompletion = completion;
    m_asyncHandshakeRunning = true;
    m_runLoop = runLoop;
    m_bio->setNonBlockingReads();
    stepAsyncHandshake(lock);
    return kNResultOK;
}

void NSSL::stepAsyncHandshake(NRecursiveLock& lock)
{
    if (!m_asyncHandshakeRunning)
        return;
    // Each flight's writes report to the session: a failure ends the handshake.
    m_bio->setAsynchronousWrites(m_runLoop, NSelectorMakeRetaining(this, &NSSL::asyncWriteDone));
    ERR_clear_error();
    const int returned = m_client ? SSL_connect(m_ssl) : SSL_accept(m_ssl);
    const int error = returned == 1 ? kErrorNone : SSL_get_error(m_ssl, returned);
    if (error == kErrorNone) {
        m_handshakeDone = true;
        int32_t result = kNResultOK;
        if (m_client && !(m_flags & kNSSLFlagNoVerify)) {
            result = verifyPeer();
            if (result < 0)
                m_verifyFailure = result;
        }
        // Plaintext written at once after the completion must not overtake the last flight.
        if (m_bio->hasPendingAsyncWrites()) {
            m_flushingHandshake = true;
            m_flushedResult = result;
            return;
        }
        finishAsyncHandshake(lock, result);
        return;
    }
    if (error == kErrorWantRead) {
        registerReadWait();
        return;
    }
    if (error == kErrorSSL || error == kErrorSyscall)
        m_fatal = true;
    NLog(kTag, this, kNLogDebug, "SSL connect error: %d, SSL_ERROR: %d", int32_t(returned), int32_t(error));
    logQueuedErrors("ssl err [%d %s]");
    finishAsyncHandshake(lock, kNResultFail);
}

void NSSL::finishAsyncHandshake(NRecursiveLock& lock, int32_t result)
{
    m_asyncHandshakeRunning = false;
    m_flushingHandshake = false;
    unregisterReadWait();
    NSmartPtr<Completion> completion = std::move(m_handshakeCompletion);
    lock.unlock();
    if (completion)
        completion->perform(this, result);
    lock.lock();
}

void NSSL::registerReadWait()
{
    if (m_waitingForRead || !m_runLoop)
        return;
    m_readSource = m_bio->input()->runLoopSourceOrSelf();
    // The registration keeps the session alive until the input is readable or the wait is cancelled.
    const int32_t added = m_runLoop->addSource(
        m_readSource, NSelectorMakeRetaining(this, &NSSL::inputReadable), kNRunLoopKindRead, "NSSL wait read");
    if (added == kNResultOK)
        m_waitingForRead = true;
}

void NSSL::unregisterReadWait()
{
    if (!m_waitingForRead)
        return;
    m_waitingForRead = false;
    if (m_runLoop && m_readSource)
        (void)m_runLoop->removeSource(m_readSource, kNRunLoopKindRead);
}

void NSSL::inputReadable(MRunLoopSource*, int32_t)
{
    NRecursiveLock lock(m_mutex);
    if (!m_waitingForRead)
        return;
    unregisterReadWait();
    stepAsyncHandshake(lock);
}

void NSSL::asyncWriteDone(NOutputStream*, int32_t result)
{
    NRecursiveLock lock(m_mutex);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "write fail");
        if (m_asyncHandshakeRunning)
            finishAsyncHandshake(lock, result);
        return;
    }
    if (m_flushingHandshake)
        finishAsyncHandshake(lock, m_flushedResult);
}

void NSSL::cancelAsync()
{
    NSmartPtr<Completion> dropped;
    {
        NRecursiveLock lock(m_mutex);
        unregisterReadWait();
        m_asyncHandshakeRunning = false;
        m_flushingHandshake = false;
        dropped = std::move(m_handshakeCompletion);
    }
    m_bio->cancelAsyncWrites();
}

int32_t NSSL::verifyPeer()
{
    const int32_t builtin = builtinVerification();
    if (builtin >= 0)
        return builtin;
    NLog(kTag, this, kNLogDebug, "no internal trust for [%s], now checking chain.", textOr(m_hostName, "NULL"));
    NSmartPtr<NSSLSystemTrust> evaluator = NClassFactory::create<NSSLSystemTrust>();
    if (!evaluator)
        return builtin;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(m_ssl);
    if (chain == nullptr || sk_X509_num(chain) == 0) {
        NLog(kTag, this, kNLogDebug, "no peer certs");
        return builtin;
    }
    auto certificates = NMutableArray::array();
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        NSmartPtr<NOpenSSLCertificate> certificate = NOpenSSLCertificate::certificateWithX509(sk_X509_value(chain, i));
        NLog(kTag, this, kNLogDebug, "adding to chain: %s", textOr(certificate->fingerprint(), "NULL"));
        NLog(kTag, this, kNLogDebug, "subject: %s, issuer: %s", textOr(certificate->subjectCommonName(), "NULL"),
            textOr(certificate->issuerCommonName(), "NULL"));
        certificates->addObject(certificate);
    }
    uint32_t verdict = kNSSLTrustOther;
    const int32_t evaluated = evaluator->evaluate(certificates, m_hostName, &verdict);
    if (evaluated >= 0 && (verdict == kNSSLTrustProceed || verdict == kNSSLTrustUnspecified))
        return kNResultOK;
    NLog(kTag, this, kNLogDebug, "Cert for %s does not verify", textOr(m_hostName, "NULL"));
    // A refusal says why, so that callers can tell an untrusted server from one that is unreachable.
    if (builtin == kNResultTLSSelfSigned)
        return builtin;
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    const int32_t named = peer != nullptr ? matchPeerName(peer) : kNResultTLSFailure;
    X509_free(peer);
    return named < 0 ? named : kNResultTLSChainInvalid;
}

int32_t NSSL::builtinVerification()
{
    const long chain = SSL_get_verify_result(m_ssl);
    if (chain == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        NLog(kTag, this, kNLogDebug, "internal trust verify: self signed cert.");
        return kNResultTLSSelfSigned;
    }
    if (chain != X509_V_OK) {
        NLog(kTag, this, kNLogDebug, "internal trust verify error (X509_V_ERR): %d.", int32_t(chain));
        return kNResultTLSChainInvalid;
    }
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    if (peer == nullptr) {
        if (m_flags & kNSSLFlagAnonymous) {
            NLog(kTag, this, kNLogDebug, "allowing no ssl certificate");
            return kNResultOK;
        }
        NLog(kTag, this, kNLogDebug, "no peer certificate, failing");
        return kNResultTLSFailure;
    }
    const int32_t matched = matchPeerName(peer);
    X509_free(peer);
    return matched;
}

int32_t NSSL::matchPeerName(x509_st* certificate)
{
    const int32_t matched = NOpenSSLCertificate::certificateWithX509(certificate)->matchHostName(m_hostName);
    if (matched == kNResultTLSCommonNameMismatch)
        NLog(kTag, this, kNLogDebug, "Common name doesn't match host name");
    return matched;
}

int32_t NSSL::read(void* buffer, uint64_t length, uint64_t* outCount, bool cancelled)
{
    if (outCount != nullptr)
        *outCount = 0;
    NRecursiveLock lock(m_mutex);
    if (m_probedEnd < 0)
        return m_probedEnd;
    m_bio->setNonBlockingReads();
    ERR_clear_error();
    const int returned = SSL_read(m_ssl, buffer, int(length > kMaxStep ? kMaxStep : length));
    const int error = returned > 0 ? kErrorNone : SSL_get_error(m_ssl, returned);
    m_lastError = error;
    m_lastReadError = error;
    if (error == kErrorNone) {
        if (outCount != nullptr)
            *outCount = uint64_t(returned);
        return kNResultOK;
    }
    const unsigned long first = ERR_peek_error();
    logQueuedErrors("SSL Err %d - %s");
    return readResult(error, first, cancelled);
}

int32_t NSSL::readResult(int error, unsigned long firstError, bool cancelled)
{
    switch (error) {
    case kErrorWantRead:
        return kNResultSocketEmpty;
    case kErrorWantWrite:
        NLog(kTag, this, kNLogDebug, "wait write on read!");
        return kNResultSocketEmpty;
    case kErrorZeroReturn:
        return kNResultEOF;
    case kErrorSyscall: {
        m_fatal = true;
        const int32_t streamError = m_bio->lastStreamError();
        if (streamError == 0 || streamError == kNResultSocketInProgress || streamError == kNResultSocketEmpty) {
            NLog(kTag, this, kNLogDebug, "SSL syscall error");
            return kNResultSocketResetByPeer;
        }
        NLog(kTag, this, kNLogDebug, "SSL Error: %d", streamError);
        return streamError;
    }
    default:
        if (error == kErrorSSL)
            m_fatal = true;
        // The transport ended without close_notify: the data may have been cut short.
        if (ERR_GET_LIB(firstError) == ERR_LIB_SSL && ERR_GET_REASON(firstError) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return kNResultSocketResetByPeer;
        if (cancelled)
            return kNResultCancelled;
        NLog(kTag, this, kNLogDebug, "SSL read problem %d", int32_t(error));
        return kNResultFail;
    }
}

int32_t NSSL::readable()
{
    NRecursiveLock lock(m_mutex);
    // A read that wanted to write retries the write; a failed or ended session answers at once.
    if (m_lastReadError == kErrorWantWrite)
        NLog(kTag, this, kNLogDebug, "wait wri");
    if (m_probedEnd < 0 || m_fatal || m_lastReadError == kErrorWantWrite || m_lastReadError == kErrorZeroReturn)
        return kNResultOK;
    if (SSL_pending(m_ssl) > 0)
        return kNResultOK;
    // Without read-ahead what else is buffered is part of a record whose rest is still on the way; with it, whole
    // records may wait here that the input no longer signals.
    if (SSL_has_pending(m_ssl) == 1) {
        bool consumed = false;
        return probe(false, &consumed);
    }
    return kNResultSocketEmpty;
}

int32_t NSSL::probe(bool cancelled, bool* outConsumed)
{
    NRecursiveLock lock(m_mutex);
    *outConsumed = false;
    if (m_probedEnd < 0)
        return kNResultOK;
    m_bio->setNonBlockingReads();
    const uint64_t before = m_bio->bytesIn();
    ERR_clear_error();
    uint8_t byte = 0;
    const int returned = SSL_peek(m_ssl, &byte, 1);
    const int error = returned > 0 ? kErrorNone : SSL_get_error(m_ssl, returned);
    *outConsumed = m_bio->bytesIn() != before;
    m_lastReadError = error;
    if (error == kErrorNone)
        return kNResultOK;
    if (error == kErrorWantRead)
        return kNResultSocketEmpty;
    if (error == kErrorWantWrite)
        return kNResultOK;
    const unsigned long first = ERR_peek_error();
    logQueuedErrors("SSL Err %d - %s");
    m_probedEnd = readResult(error, first, cancelled);
    return kNResultOK;
}

int32_t NSSL::write(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    m_bio->setSynchronousWrites();
    auto* cursor = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const int step = int(length > kMaxStep ? kMaxStep : length);
        ERR_clear_error();
        const int returned = SSL_write(m_ssl, cursor, step);
        const int error = returned > 0 ? kErrorNone : SSL_get_error(m_ssl, returned);
        m_lastError = error;
        if (error == kErrorWantRead || error == kErrorWantWrite)
            return kNResultSocketInProgress;
        if (error == kErrorSyscall) {
            m_fatal = true;
            NLog(kTag, this, kNLogDebug, "ssl write errno %d", int32_t(errno));
            logQueuedErrors("SSL Err %d - %s");
            return kNResultFail;
        }
        if (error != kErrorNone) {
            if (error == kErrorSSL)
                m_fatal = true;
            NLog(kTag, this, kNLogDebug, "SSL write problem %d", int32_t(error));
            logQueuedErrors("SSL Err %d - %s");
            return kNResultFail;
        }
        cursor += returned;
        length -= uint64_t(returned);
    }
    return kNResultOK;
}

int32_t NSSL::writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, NOpenSSLBIO::WriteCompletion* target)
{
    NRecursiveLock lock(m_mutex);
    m_bio->setAsynchronousWrites(runLoop, target);
    auto* cursor = static_cast<const uint8_t*>(bytes);
    do {
        const int step = int(length > kMaxStep ? kMaxStep : length);
        ERR_clear_error();
        const int returned = step > 0 ? SSL_write(m_ssl, cursor, step) : 0;
        if (step == 0)
            break;
        const int error = returned > 0 ? kErrorNone : SSL_get_error(m_ssl, returned);
        m_lastError = error;
        if (error != kErrorNone) {
            if (error == kErrorSSL || error == kErrorSyscall)
                m_fatal = true;
            NLog(kTag, this, kNLogDebug, "SSL write problem %d", int32_t(error));
            logQueuedErrors("SSL Err %d - %s");
            return m_bio->lastStreamError() < 0 ? m_bio->lastStreamError() : kNResultFail;
        }
        cursor += returned;
        length -= uint64_t(returned);
    } while (length > 0);
    return kNResultOK;
}

void NSSL::sendCloseNotify()
{
    NRecursiveLock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    shutdownLocked();
}

void NSSL::shutdownLocked()
{
    if (m_closeNotifySent || !m_handshakeDone || m_fatal || m_ssl == nullptr)
        return;
    m_closeNotifySent = true;
    // Only the alert goes out, written at once (behind any ciphertext still queued on a loop);
    // the peer's answer is not awaited.
    m_bio->setSynchronousWrites();
    ERR_clear_error();
    (void)SSL_shutdown(m_ssl);
    ERR_clear_error();
}

NSmartPtr<NSSLCertificate> NSSL::peerCertificate()
{
    NRecursiveLock lock(m_mutex);
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    return peer != nullptr ? NOpenSSLCertificate::certificateAdoptingX509(peer) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Plaintext streams

NOpenSSLInputStream::NOpenSSLInputStream(NSSL* session, NInputStream* input, NOutputStream* output)
    : m_session(session)
    , m_input(input)
    , m_output(output)
{
}

int32_t NOpenSSLInputStream::waitForData(double seconds)
{
    const int32_t handshake = m_session->handshake();
    if (handshake < 0)
        return handshake;
    if (m_session->readable() == kNResultOK)
        return kNResultOK;
    // Ciphertext on the input is no plaintext yet: it may be part of a record or the session's own messages
    // (tickets, key updates). Ready is answered only once a read would hand over plaintext or tell the end, so
    // that a quiet peer is not mistaken for one that is sending.
    const double deadline = NMonotonicSeconds() + seconds;
    for (;;) {
        const double left = seconds < 0 ? seconds : std::max(deadline - NMonotonicSeconds(), 0.0);
        const int32_t waited = m_input->waitForData(left);
        if (isCancelled())
            return kNResultCancelled;
        if (waited != kNResultOK && waited != kNResultEOF)
            return waited;
        bool consumed = false;
        if (m_session->probe(isCancelled(), &consumed) == kNResultOK)
            return kNResultOK;
        // An input that answers ready and then gives nothing, or its end: the read tells.
        if (!consumed || waited == kNResultEOF)
            return kNResultOK;
        if (seconds >= 0 && NMonotonicSeconds() >= deadline)
            return kNResultSocketEmpty;
    }
}

int32_t NOpenSSLInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    if (outCount != nullptr)
        *outCount = 0;
    NRecursiveLock lock(m_streamMutex);
    const int32_t handshake = m_session->handshake();
    if (handshake < 0)
        return handshake;
    uint64_t count = 0;
    const int32_t result = m_session->read(buffer, length, &count, isCancelled());
    if (result == kNResultOK) {
        if (outCount != nullptr)
            *outCount = count;
        NRecursiveLock counterLock(m_mutex);
        m_bytesRead += count;
    }
    return result;
}

// A transfer blocked inside the session ends once the streams beneath are cancelled; only then
// can the session's own lock be waited for.
void NOpenSSLInputStream::cancel()
{
    m_session->sendCloseNotify();
    NInputStream::cancel();
    m_input->cancel();
    m_output->cancel();
    m_session->cancelAsync();
}

NSmartPtr<MRunLoopSource> NOpenSSLInputStream::runLoopSource()
{
    return m_input->runLoopSource();
}

NSmartPtr<NSocket> NOpenSSLInputStream::socket() const
{
    auto* info = queryInterfaceAs<MStreamSocketInfo>(m_input.get());
    return info != nullptr ? info->socket() : nullptr;
}

NOpenSSLOutputStream::NOpenSSLOutputStream(NSSL* session, NInputStream* input, NOutputStream* output)
    : m_session(session)
    , m_input(input)
    , m_output(output)
{
}

NOpenSSLOutputStream::~NOpenSSLOutputStream() = default;

int32_t NOpenSSLOutputStream::write(const void* bytes, uint64_t length)
{
    NSmartPtr<NSSL> session;
    {
        NRecursiveLock lock(m_streamMutex);
        session = m_session;
    }
    const int32_t handshake = session->handshake();
    if (handshake == kNResultSocketEmpty)
        return kNResultSocketInProgress;
    if (handshake < 0)
        return handshake;
    if (isCancelled())
        return kNResultCancelled;
    const int32_t result = session->write(bytes, length);
    if (isCancelled())
        return kNResultCancelled;
    if (result == kNResultOK) {
        NRecursiveLock counterLock(m_mutex);
        m_bytesWritten += length;
    }
    return result;
}

// A transfer blocked inside the session ends once the streams beneath are cancelled; only then
// can the session's own lock be waited for.
void NOpenSSLOutputStream::cancel()
{
    m_session->sendCloseNotify();
    NOutputStream::cancel();
    m_input->cancel();
    m_output->cancel();
    m_session->cancelAsync();
}

int32_t NOpenSSLOutputStream::writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion)
{
    if (runLoop == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_streamMutex);
    if (m_session->isHandshakeDone()) {
        writeAsyncNow(runLoop, bytes, length, completion);
        return kNResultOK;
    }
    m_pendingData = NMutableData::dataWithBytes(bytes, length);
    m_pendingCompletion = completion;
    m_pendingRunLoop = runLoop;
    const int32_t started
        = m_session->handshakeAsync(runLoop, NSelectorMakeRetaining(this, &NOpenSSLOutputStream::didHandshake));
    if (started < 0)
        didHandshake(m_session, started);
    return kNResultOK;
}

void NOpenSSLOutputStream::writeAsyncNow(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion)
{
    int32_t result = m_session->handshake(); // done: the kept verification failure or 0
    if (result == kNResultOK) {
        m_completion = completion;
        {
            NRecursiveLock counterLock(m_mutex);
            m_bytesWritten += length;
        }
        result = m_session->writeAsync(
            runLoop, bytes, length, NSelectorMakeRetaining(this, &NOpenSSLOutputStream::ciphertextSent));
        if (result == kNResultOK)
            return;
        m_completion = nullptr;
    }
    if (completion != nullptr)
        runLoop->performSelector(completion->bind(this, result), false);
}

void NOpenSSLOutputStream::didHandshake(NSSL*, int32_t result)
{
    NLog(kTag, this, kNLogDebug, "didHandshake, result %d", result);
    NRecursiveLock lock(m_streamMutex);
    NSmartPtr<NMutableData> data = std::move(m_pendingData);
    NSmartPtr<Completion> completion = std::move(m_pendingCompletion);
    NSmartPtr<NRunLoop> runLoop = std::move(m_pendingRunLoop);
    if (result < 0) {
        lock.unlock();
        if (completion)
            completion->perform(this, result);
        return;
    }
    if (runLoop)
        writeAsyncNow(runLoop, data ? data->bytes() : nullptr, data ? data->length() : 0, completion);
}

void NOpenSSLOutputStream::ciphertextSent(NOutputStream*, int32_t result)
{
    NSmartPtr<Completion> completion;
    {
        NRecursiveLock lock(m_streamMutex);
        completion = std::move(m_completion);
    }
    if (completion)
        completion->perform(this, result);
}

void NOpenSSLOutputStream::cancelAsyncWrites()
{
    m_session->cancelAsync();
    NRecursiveLock lock(m_streamMutex);
    m_completion = nullptr;
    m_pendingCompletion = nullptr;
    m_pendingData = nullptr;
    m_pendingRunLoop = nullptr;
}

NSmartPtr<NSocket> NOpenSSLOutputStream::socket() const
{
    auto* info = queryInterfaceAs<MStreamSocketInfo>(m_output.get());
    return info != nullptr ? info->socket() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The factory

NOpenSSLStream::~NOpenSSLStream() = default;

NSmartPtr<NSSL> NOpenSSLStream::session() const
{
    NRecursiveLock lock(m_mutex);
    return m_session;
}

int32_t NOpenSSLStream::connectClient(
    NInputStream* input, NOutputStream* output, const NString* hostName, uint64_t flags)
{
    if (input == nullptr || output == nullptr)
        return kNResultInvalidArguments;
    auto context = nMake<NOpenSSLContext>();
    if (int32_t result = context->initClient(flags); result < 0)
        return result;
    return start(input, output, context, true, hostName, flags);
}

int32_t NOpenSSLStream::acceptServer(
    NInputStream* input, NOutputStream* output, const NData* certificateChain, const NData* privateKey)
{
    if (input == nullptr || output == nullptr)
        return kNResultInvalidArguments;
    auto context = nMake<NOpenSSLContext>();
    if (int32_t result = context->initServer(0, certificateChain, privateKey); result < 0)
        return result;
    return start(input, output, context, false, nullptr, 0);
}

int32_t NOpenSSLStream::start(NInputStream* input, NOutputStream* output, NOpenSSLContext* context, bool client,
    const NString* hostName, uint64_t flags)
{
    NSmartPtr<NSSL> session;
    if (int32_t result = NSSL::create(&session, context, nMake<NOpenSSLBIO>(input, output), client, hostName, flags);
        result < 0)
        return result;
    auto plainInput = nMake<NOpenSSLInputStream>(session, input, output);
    auto plainOutput = nMake<NOpenSSLOutputStream>(session, input, output);
    NRecursiveLock lock(m_mutex);
    m_session = std::move(session);
    m_input = std::move(plainInput);
    m_output = std::move(plainOutput);
    return kNResultOK;
}

int32_t NOpenSSLStream::handshake()
{
    NSmartPtr<NSSL> session = this->session();
    return session ? session->handshake() : kNResultFail;
}

int32_t NOpenSSLStream::handshakeAsync(NRunLoop* runLoop, HandshakeCompletion* completion)
{
    NSmartPtr<NSSL> session = this->session();
    if (!session)
        return kNResultFail;
    {
        NRecursiveLock lock(m_mutex);
        m_completion = completion;
    }
    return session->handshakeAsync(runLoop, NSelectorMakeRetaining(this, &NOpenSSLStream::didHandshake));
}

void NOpenSSLStream::didHandshake(NSSL*, int32_t result)
{
    NSmartPtr<HandshakeCompletion> completion;
    {
        NRecursiveLock lock(m_mutex);
        completion = std::move(m_completion);
    }
    if (completion)
        completion->perform(this, result);
}

void NOpenSSLStream::cancelAsync()
{
    if (NSmartPtr<NSSL> session = this->session())
        session->cancelAsync();
    NRecursiveLock lock(m_mutex);
    m_completion = nullptr;
}

NSmartPtr<NSSLInputStream> NOpenSSLStream::inputStream() const
{
    NRecursiveLock lock(m_mutex);
    return m_input;
}

NSmartPtr<NSSLOutputStream> NOpenSSLStream::outputStream() const
{
    NRecursiveLock lock(m_mutex);
    return m_output;
}

NSmartPtr<NSSLCertificate> NOpenSSLStream::peerCertificate() const
{
    NSmartPtr<NSSL> session = this->session();
    return session ? session->peerCertificate() : nullptr;
}
