// The byte streams of the system: NInputStream (wait for data, read) and NOutputStream
// (write), their common base NStream, and the interfaces that some streams add.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NSync.h"

class NMutableData;

// Streams with a position.
class MStreamSeeking : public virtual MObject {
    N_CLASS_NAME(MStreamSeeking)
public:
    virtual int32_t seek(uint64_t position) = 0;
    // The position, or -1 when it cannot be found out.
    virtual int64_t position() = 0;
    // Moves to the end; returns the new position or -1.
    virtual int64_t seekToEnd() = 0;
};

// Output streams that buffer or sit on a device.
class MOutputStreamFlush : public virtual MObject {
    N_CLASS_NAME(MOutputStreamFlush)
public:
    virtual int32_t flush() = 0;
};

// Output streams over a file that can be cut back: what was written beyond LENGTH is dropped and the next write
// goes to LENGTH.
class MOutputStreamTruncate : public virtual MObject {
    N_CLASS_NAME(MOutputStreamTruncate)
public:
    virtual int32_t truncate(uint64_t length) = 0;
};

// The common base of input and output streams; every stream can be cancelled.
class NStream : public NObject, public MCancellable {
    N_CLASS_NAME(NStream)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
};

inline constexpr double kNStreamDefaultTimeout = 60.0;

// Pull side. Results: 0 data, -102 nothing yet (not an error), -103 end of data, -3 cancelled,
// -2 time-out, other negative codes on failure.
class NInputStream : public NStream, public MRunLoopSourcePoll {
    N_CLASS_NAME(NInputStream)
public:
    N_QUERY_INTERFACE(NStream, MRunLoopSourcePoll, MRunLoopSource)

    // 1 readable, 0 not ready, 8 end of stream, 4 error (also for anything but a read).
    int32_t poll(int32_t eventKind) override;
    virtual void setTimeout(double seconds);
    // waitForData with the stored time-out.
    virtual int32_t wait();
    // 0 when a read would not block, -102 when the time ran out, -103 at the end, -3 cancelled.
    virtual int32_t waitForData(double seconds) = 0;
    // Reads at most length bytes; stores the count when outCount is not null.
    virtual int32_t read(void* buffer, uint64_t length, uint64_t* outCount) = 0;
    // Reads exactly length bytes, waiting as needed; the stored time-out bounds the whole call.
    virtual int32_t readFully(void* buffer, uint64_t length, uint64_t* outCount);
    void cancel() override;
    // Everything up to the end of the stream (possibly empty), or null on failure.
    virtual NSmartPtr<NMutableData> readAll();
    // The run-loop source that watches this stream for data; null when it cannot be watched.
    virtual NSmartPtr<MRunLoopSource> runLoopSource();
    // What a run loop watches for data: the stream's source, or else the stream itself, which
    // the loop then asks in every pass.
    NSmartPtr<MRunLoopSource> runLoopSourceOrSelf();

    uint64_t bytesRead() const;

protected:
    bool isCancelled() const;
    double timeout() const;

    mutable NRecursiveMutex m_mutex;
    bool m_cancelled = false;
    double m_timeout = kNStreamDefaultTimeout;
    uint64_t m_bytesRead = 0;
};

// Push side. write writes every byte or fails; there is no partial count.
class NOutputStream : public NStream {
    N_CLASS_NAME(NOutputStream)
public:
    N_QUERY_INTERFACE(NStream)

    virtual int32_t write(const void* bytes, uint64_t length) = 0;
    void cancel() override;
    virtual void setTimeout(double seconds);

    uint64_t bytesWritten() const;

protected:
    bool isCancelled() const;
    double timeout() const;

    mutable NRecursiveMutex m_mutex;
    bool m_cancelled = false;
    uint64_t m_bytesWritten = 0;
    double m_timeout = kNStreamDefaultTimeout;
};
