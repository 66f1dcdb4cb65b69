// Reads an input stream without blocking: one read (or an exact count) is made when the
// stream has data, driven by a run loop, and finished by a completion on the loop's thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"

class NInputStream;

class NInputStreamAsyncReader : public NObject {
    N_CLASS_NAME(NInputStreamAsyncReader)
public:
    N_QUERY_INTERFACE(NObject)

    // Performed on the run loop's thread with the reader and the read's result: 0, -103, -1 or
    // another failure, never -102. The reader has dropped the stream by then, so the completion
    // may start the next read.
    using Completion = NCallback<NInputStreamAsyncReader*, int32_t>;

    NInputStreamAsyncReader();

    // One read of at most length bytes into the buffer; outCount (may be null) receives the
    // count. Call it on the loop's thread, or before the loop runs.
    void start(NInputStream* stream, NRunLoop* runLoop, void* buffer, uint64_t length, uint64_t* outCount,
        Completion* completion);
    // Reads until length bytes are in the buffer; one completion with 0 or the first failure.
    void readExactly(NInputStream* stream, NRunLoop* runLoop, void* buffer, uint64_t length, Completion* completion);
    // No completion is performed afterwards.
    void stop();

protected:
    ~NInputStreamAsyncReader() override;

private:
    void readNow();
    // The source reported its end: bytes that came before it are still handed out first.
    void readAtEnd();
    // One read; -102 leaves the reader watching, or finishes with -103 when the source has ended.
    void readOnce(bool atEnd);
    void onSourceEvent(MRunLoopSource* source, int32_t events);
    void startWatching();
    void stopWatching();
    // Ends the read in progress and performs its completion with the result.
    void finish(int32_t result);
    void perform(Completion* completion, int32_t result);
    void onExactChunk(NInputStreamAsyncReader* reader, int32_t result);

    NRecursiveMutex m_mutex;
    NSmartPtr<NInputStream> m_stream;
    NSmartPtr<Completion> m_completion;
    uint64_t m_length = 0;
    NSmartPtr<MRunLoopSource> m_source;
    uint8_t* m_buffer = nullptr;
    uint64_t* m_bytesReadOut = nullptr;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<Completion> m_exactCompletion;
    NSmartPtr<NInputStream> m_exactStream;
    uint8_t* m_exactBuffer = nullptr;
    uint64_t m_remaining = 0;
    uint64_t m_chunkCount = 0;
    // Made once: the loop's registration and the exact read's chunks call back through them.
    NSmartPtr<NRunLoopSourceSelector> m_sourceHandler;
    NSmartPtr<Completion> m_exactHandler;
};
