#include "CvShared/io/NInputStreamAsyncReader.h"

#include <algorithm>

#include "CvShared/core/NResult.h"
#include "CvShared/io/NStream.h"

NInputStreamAsyncReader::NInputStreamAsyncReader()
    : m_sourceHandler(NSelectorMake(this, &NInputStreamAsyncReader::onSourceEvent))
    , m_exactHandler(NSelectorMake(this, &NInputStreamAsyncReader::onExactChunk))
{
}

NInputStreamAsyncReader::~NInputStreamAsyncReader()
{
    // The loop's registration points back at this reader without keeping it alive.
    stopWatching();
}

void NInputStreamAsyncReader::start(
    NInputStream* stream, NRunLoop* runLoop, void* buffer, uint64_t length, uint64_t* outCount, Completion* completion)
{
    NRecursiveLock lock(m_mutex);
    // A new stream or loop must not inherit the registration of the previous read.
    if (m_source && (m_stream.get() != stream || m_runLoop.get() != runLoop))
        stopWatching();
    m_stream = stream;
    m_completion = completion;
    m_length = length;
    m_buffer = static_cast<uint8_t*>(buffer);
    m_bytesReadOut = outCount;
    m_runLoop = runLoop;
    if (stream->waitForData(0.0) != kNResultSocketEmpty) {
        // Data, the end or an error is there already: read on the loop's next pass, without
        // registering anything.
        runLoop->performSelector(NSelectorBind(this, &NInputStreamAsyncReader::readNow), false);
        return;
    }
    startWatching();
}

void NInputStreamAsyncReader::readExactly(
    NInputStream* stream, NRunLoop* runLoop, void* buffer, uint64_t length, Completion* completion)
{
    NRecursiveLock lock(m_mutex);
    m_exactCompletion = completion;
    m_exactStream = stream;
    m_exactBuffer = static_cast<uint8_t*>(buffer);
    m_remaining = length;
    m_chunkCount = 0;
    if (length == 0) {
        // A read of no bytes would look like the end of a file; nothing is missing, so the
        // completion comes on the next pass with success.
        m_stream = stream;
        m_runLoop = runLoop;
        m_completion = m_exactHandler;
        runLoop->performSelector(NSelectorBind(this, &NInputStreamAsyncReader::finish, kNResultOK), false);
        return;
    }
    start(stream, runLoop, buffer, length, &m_chunkCount, m_exactHandler.get());
}

void NInputStreamAsyncReader::stop()
{
    stopWatching();
    NRecursiveLock lock(m_mutex);
    m_completion = nullptr;
    m_exactCompletion = nullptr;
    m_stream = nullptr;
    m_exactStream = nullptr;
}

void NInputStreamAsyncReader::readNow()
{
    readOnce(false);
}

void NInputStreamAsyncReader::readAtEnd()
{
    readOnce(true);
}

void NInputStreamAsyncReader::readOnce(bool atEnd)
{
    int32_t result = kNResultOK;
    {
        NRecursiveLock lock(m_mutex);
        if (!m_completion || !m_stream)
            return; // stopped meanwhile
        uint64_t count = 0;
        result = m_stream->read(m_buffer, m_length, &count);
        if (m_bytesReadOut != nullptr)
            *m_bytesReadOut = count;
        if (result == kNResultSocketEmpty) {
            if (atEnd) {
                result = kNResultEOF;
            } else {
                // Nothing after all: wait for the stream to report data.
                if (!m_source)
                    startWatching();
                return;
            }
        }
    }
    finish(result);
}

void NInputStreamAsyncReader::onSourceEvent(MRunLoopSource* /*source*/, int32_t events)
{
    if (events & kNRunLoopEventError)
        finish(kNResultFail);
    else if (events & kNRunLoopEventEnd)
        readAtEnd();
    else
        readNow();
}

void NInputStreamAsyncReader::startWatching()
{
    NRecursiveLock lock(m_mutex);
    if (m_source || !m_stream || !m_runLoop)
        return;
    NSmartPtr<MRunLoopSource> source = m_stream->runLoopSourceOrSelf();
    int32_t result
        = m_runLoop->addSource(source.get(), m_sourceHandler.get(), kNRunLoopKindRead, m_stream->className());
    if (result < 0) {
        // Never inside start: the failure reaches the completion on the loop's next pass.
        m_runLoop->performSelector(NSelectorBind(this, &NInputStreamAsyncReader::finish, result), false);
        return;
    }
    m_source = source;
}

void NInputStreamAsyncReader::stopWatching()
{
    NSmartPtr<NRunLoop> runLoop;
    NSmartPtr<MRunLoopSource> source;
    {
        NRecursiveLock lock(m_mutex);
        runLoop = m_runLoop;
        source = std::move(m_source);
    }
    if (!runLoop)
        return;
    if (source)
        (void)runLoop->removeSource(source.get(), kNRunLoopKindRead);
    // Drops a read already queued for the next pass.
    runLoop->cancelSelectorsForTarget(this);
}

// The completion's target stays alive while it runs, even when it drops its last reference.
void NInputStreamAsyncReader::perform(Completion* completion, int32_t result)
{
    if (completion == nullptr)
        return;
    completion->retainTarget();
    completion->perform(this, result);
    completion->releaseTarget();
}

void NInputStreamAsyncReader::finish(int32_t result)
{
    stopWatching();
    NSmartPtr<Completion> completion;
    {
        NRecursiveLock lock(m_mutex);
        completion = std::move(m_completion);
        m_stream = nullptr;
    }
    perform(completion, result);
}

void NInputStreamAsyncReader::onExactChunk(NInputStreamAsyncReader* /*reader*/, int32_t result)
{
    NSmartPtr<Completion> completion;
    {
        NRecursiveLock lock(m_mutex);
        if (result >= 0) {
            uint64_t chunk = std::min(m_chunkCount, m_remaining);
            m_exactBuffer += chunk;
            m_remaining -= chunk;
            if (m_remaining > 0 && m_exactStream) {
                start(m_exactStream.get(), m_runLoop.get(), m_exactBuffer, m_remaining, &m_chunkCount,
                    m_exactHandler.get());
                return;
            }
        }
        completion = std::move(m_exactCompletion);
        m_exactStream = nullptr;
    }
    perform(completion, result);
}
