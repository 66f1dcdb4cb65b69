// TLS over the program's own streams with OpenSSL: the factory NOpenSSLStream (registered as
// "NSSLStream"), the session NSSL shared by both directions of one connection, the BIO that
// moves ciphertext through the streams beneath (blocking, or through a run loop), and the two
// plaintext streams.
#pragma once

#include <cstdint>

#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NRunLoop.h"

struct bio_st;
struct bio_method_st;
struct ssl_st;
class NMutableData;
class NOpenSSLContext;

// The adapter between OpenSSL and the streams beneath: one BIO serves as the session's read and
// write BIO. Modes change at the start of each operation and stay until the next one.
class NOpenSSLBIO final : public NObject {
    N_CLASS_NAME(NOpenSSLBIO)
public:
    N_QUERY_INTERFACE(NObject)

    using WriteCompletion = MOutputStreamAsyncWrite::Completion;

    NOpenSSLBIO(NInputStream* input, NOutputStream* output);

    // A new BIO over this object; the session that takes it frees it.
    bio_st* createBIO();

    // Blocking reads and synchronous writes: the blocking handshake.
    void setBlocking();
    void setNonBlockingReads() { m_readBlocking = false; }
    void setSynchronousWrites() { m_writeSynchronous = true; }
    // Ciphertext goes to the output's asynchronous writer on the loop; the target hears, once,
    // when everything queued so far has gone out or a write failed. A pending write keeps the
    // target (and through it its owner) alive until then.
    void setAsynchronousWrites(NRunLoop* runLoop, WriteCompletion* target);
    bool writesAsynchronously() const { return !m_writeSynchronous; }
    bool hasAsynchronousWriter() const { return m_asyncWriter != nullptr; }
    // Whether ciphertext handed to the writer beneath has not gone out yet.
    bool hasPendingAsyncWrites();
    // Stops the writes that wait on the loop; the pending ciphertext is dropped.
    void cancelAsyncWrites();

    int32_t lastStreamError() const { return m_lastStreamError; }
    // Ciphertext bytes read from the input so far.
    uint64_t bytesIn() const { return m_bytesIn; }
    NInputStream* input() const { return m_input.get(); }
    NOutputStream* output() const { return m_output.get(); }

protected:
    ~NOpenSSLBIO() override;

private:
    static int bioWrite(bio_st* bio, const char* bytes, int length);
    static int bioRead(bio_st* bio, char* buffer, int length);
    static int bioPuts(bio_st* bio, const char* text);
    static int bioGets(bio_st* bio, char* buffer, int length);
    static long bioCtrl(bio_st* bio, int command, long number, void* pointer);
    static int bioCreate(bio_st* bio);
    static int bioDestroy(bio_st* bio);

    int write(const char* bytes, int length);
    int read(char* buffer, int length);
    void asyncWriteDone(NOutputStream* stream, int32_t result);

    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    MOutputStreamAsyncWrite* m_asyncWriter = nullptr; // the output's interface, borrowed with it
    NSmartPtr<NRunLoop> m_runLoop;
    bio_method_st* m_method = nullptr;
    bool m_readBlocking = true;
    bool m_writeSynchronous = true;
    // While the writer beneath holds ciphertext of ours, later records must queue behind it.
    bool m_asyncPending = false;
    int32_t m_lastStreamError = 0;
    uint64_t m_bytesIn = 0;
    NRecursiveMutex m_writeMutex;
    NSmartPtr<WriteCompletion> m_writeTarget;
};

// The state of one TLS connection, shared by both plaintext streams. Every OpenSSL call on the
// session runs under its mutex.
class NSSL final : public NObject {
    N_CLASS_NAME(NSSL)
public:
    N_QUERY_INTERFACE(NObject)

    using Completion = NCallback<NSSL*, int32_t>;

    static int32_t create(NSmartPtr<NSSL>* outSession, NOpenSSLContext* context, NOpenSSLBIO* bio, bool client,
        const NString* hostName, uint64_t flags);

    // The blocking handshake: 0 once done, the kept verification failure, or the handshake's error.
    int32_t handshake();
    // The completion (and what it calls) stays alive until it has been performed or cancelAsync.
    int32_t handshakeAsync(NRunLoop* runLoop, Completion* completion);
    // Removes the read wait and the pending handshake completion, and cancels the writes waiting
    // beneath.
    void cancelAsync();

    int32_t read(void* buffer, uint64_t length, uint64_t* outCount, bool cancelled);
    // Whether a read would answer now without the input: 0 when plaintext is held or the session's end or failure
    // is known, -102 when a read would find nothing.
    int32_t readable();
    // Processes the records the input holds without blocking and without taking plaintext: 0 when a read would hand
    // over plaintext or report the session's end or a failure (kept for that read), -102 when none of that came;
    // consumed says whether ciphertext was taken from the input.
    int32_t probe(bool cancelled, bool* outConsumed);
    int32_t write(const void* bytes, uint64_t length);
    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, NOpenSSLBIO::WriteCompletion* target);
    // Sends close_notify once, without waiting for the peer's; skipped while another thread is
    // inside the session (a transfer blocked there ends when the streams beneath are cancelled).
    void sendCloseNotify();

    bool isHandshakeDone();
    int32_t lastError();
    NSmartPtr<NSSLCertificate> peerCertificate();
    NOpenSSLBIO* bio() const { return m_bio.get(); }

    NSSL() = default;

protected:
    ~NSSL() override;

private:
    int32_t verifyPeer();
    int32_t builtinVerification();
    int32_t matchPeerName(struct x509_st* certificate);
    void stepAsyncHandshake(NRecursiveLock& lock);
    void finishAsyncHandshake(NRecursiveLock& lock, int32_t result);
    void registerReadWait();
    void unregisterReadWait();
    void inputReadable(MRunLoopSource* source, int32_t bits);
    void asyncWriteDone(NOutputStream* stream, int32_t result);
    void logQueuedErrors(const char* format);
    int32_t readResult(int error, unsigned long firstError, bool cancelled);
    void shutdownLocked();

    NRecursiveMutex m_mutex;
    bool m_client = true;
    NSmartPtr<NOpenSSLBIO> m_bio;
    NSmartPtr<NOpenSSLContext> m_context;
    ssl_st* m_ssl = nullptr;
    bool m_handshakeDone = false;
    bool m_asyncHandshakeRunning = false;
    // The handshake is done and its last flight waits on the loop; the completion follows it.
    bool m_flushingHandshake = false;
    int32_t m_flushedResult = 0;
    bool m_closeNotifySent = false;
    bool m_fatal = false;
    NSmartPtr<NString> m_hostName;
    uint64_t m_flags = 0;
    int32_t m_lastError = 0;
    // SSL_get_error of the last read or probe: a write's answer says nothing about what can be read.
    int32_t m_lastReadError = 0;
    // The end or failure a probe met, answered by every later read.
    int32_t m_probedEnd = 0;
    int32_t m_verifyFailure = 0;
    bool m_waitingForRead = false;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<MRunLoopSource> m_readSource;
    NSmartPtr<Completion> m_handshakeCompletion;
};

class NOpenSSLInputStream final : public NSSLInputStream, public MStreamSocketInfo {
    N_CLASS_NAME(NOpenSSLInputStream)
public:
    N_QUERY_INTERFACE(NSSLInputStream, MStreamSocketInfo)

    NOpenSSLInputStream(NSSL* session, NInputStream* input, NOutputStream* output);

    // Ready once a read would hand over plaintext or tell the session's end or failure; ciphertext alone (part of a
    // record, tickets) is not.
    int32_t waitForData(double seconds) override;
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    void cancel() override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    NSmartPtr<NSocket> socket() const override;

protected:
    ~NOpenSSLInputStream() override = default;

private:
    NRecursiveMutex m_streamMutex;
    NSmartPtr<NSSL> m_session;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
};

class NOpenSSLOutputStream final : public NSSLOutputStream, public MOutputStreamAsyncWrite, public MStreamSocketInfo {
    N_CLASS_NAME(NOpenSSLOutputStream)
public:
    N_QUERY_INTERFACE(NSSLOutputStream, MOutputStreamAsyncWrite, MStreamSocketInfo)

    NOpenSSLOutputStream(NSSL* session, NInputStream* input, NOutputStream* output);

    int32_t write(const void* bytes, uint64_t length) override;
    void cancel() override;
    // Before the handshake, runs the asynchronous handshake first and keeps one pending write:
    // the caller waits for its completion before the next one. Always 0; failures reach the
    // completion.
    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) override;
    void cancelAsyncWrites() override;
    NSmartPtr<NSocket> socket() const override;

protected:
    ~NOpenSSLOutputStream() override;

private:
    void writeAsyncNow(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion);
    void didHandshake(NSSL* session, int32_t result);
    void ciphertextSent(NOutputStream* stream, int32_t result);

    NRecursiveMutex m_streamMutex;
    NSmartPtr<NSSL> m_session;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<NMutableData> m_pendingData;
    NSmartPtr<Completion> m_pendingCompletion;
    NSmartPtr<NRunLoop> m_pendingRunLoop;
    NSmartPtr<Completion> m_completion;
};

class NOpenSSLStream final : public NSSLStream {
    N_CLASS_NAME(NOpenSSLStream)
public:
    N_QUERY_INTERFACE(NSSLStream)

    NOpenSSLStream() = default;

    int32_t connectClient(NInputStream* input, NOutputStream* output, const NString* hostName, uint64_t flags) override;
    int32_t acceptServer(
        NInputStream* input, NOutputStream* output, const NData* certificateChain, const NData* privateKey) override;
    int32_t handshake() override;
    int32_t handshakeAsync(NRunLoop* runLoop, HandshakeCompletion* completion) override;
    void cancelAsync() override;
    NSmartPtr<NSSLInputStream> inputStream() const override;
    NSmartPtr<NSSLOutputStream> outputStream() const override;
    NSmartPtr<NSSLCertificate> peerCertificate() const override;

protected:
    ~NOpenSSLStream() override;

private:
    int32_t start(NInputStream* input, NOutputStream* output, NOpenSSLContext* context, bool client,
        const NString* hostName, uint64_t flags);
    NSmartPtr<NSSL> session() const;
    void didHandshake(NSSL* session, int32_t result);

    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NOpenSSLInputStream> m_input;
    NSmartPtr<NOpenSSLOutputStream> m_output;
    NSmartPtr<NSSL> m_session;
    NSmartPtr<HandshakeCompletion> m_completion;
};
