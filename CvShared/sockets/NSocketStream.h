// The bottom of every network stack: an input stream that reads a socket and an output stream that
// writes it, blocking with the stream's time-out or, for writes, completed later on a run loop.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/MOutputStreamGather.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"

class NSocketInputStream final : public NInputStream, public MStreamSocketInfo {
    N_CLASS_NAME(NSocketInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSocketInfo)

    static NSmartPtr<NSocketInputStream> create(NSocket* socket);

    // The socket's read wait: 0 readable, -102 on time-out, -103 at the end, -3 cancelled.
    int32_t waitForData(double seconds) override;
    // Never blocks: -102 when nothing is there, -103 at the end, -1 once cancelled.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    // Closes the socket, which also ends waits of the output stream on it.
    void cancel() override;
    // The socket itself: a run loop watches its descriptor for this stream.
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    NSmartPtr<NSocket> socket() const override;

    explicit NSocketInputStream(NSocket* socket);

protected:
    ~NSocketInputStream() override = default;

private:
    mutable NRecursiveMutex m_socketMutex;
    NSmartPtr<NSocket> m_socket;
};

class NSocketOutputStream final : public NOutputStream,
                                  public MOutputStreamAsyncWrite,
                                  public MOutputStreamGather,
                                  public MStreamSocketInfo {
    N_CLASS_NAME(NSocketOutputStream)
public:
    // Offers MOutputStreamGather only over a socket that sends pieces in one call (sendsGathered).
    void* queryInterface(NClassId id) const override;
    const char* className() const override { return kClassName; }

    static NSmartPtr<NSocketOutputStream> create(NSocket* socket);

    // Writes everything, waiting up to the time-out each time the socket's buffer is full: 0, -2
    // when a wait ran out, -3 when cancelled meanwhile, or the socket's failure.
    int32_t write(const void* bytes, uint64_t length) override;
    // As write, for the pieces in order, in as few system calls as the socket allows.
    int32_t writeGather(const NGatherPiece* pieces, size_t count) override;
    void cancel() override;
    NSmartPtr<NSocket> socket() const override;
    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) override;
    void cancelAsyncWrites() override;
    NSmartPtr<NString> description() const override;

    explicit NSocketOutputStream(NSocket* socket);

protected:
    ~NSocketOutputStream() override;

private:
    void writable(MRunLoopSource* source, int32_t bits);
    void stopWatching();
    // The socket's buffer is full: waits for room with the stream unlocked. 0 to go on, else the result.
    int32_t waitForRoom(NRecursiveLock& lock);

    // Fixed at creation: the socket is only ever dropped, never replaced.
    const bool m_gathers;

    mutable NRecursiveMutex m_socketMutex;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NMutableData> m_pending;
    uint64_t m_pendingOffset = 0;
    NSmartPtr<Completion> m_completion;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NRunLoopSourceSelector> m_writableHandler;
};
