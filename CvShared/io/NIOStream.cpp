/*
 * Serves read and write requests through the run loop. read() either queues readNow, when input is
 * already waiting, or registers the input as a loop source that calls inputEvent; both lead to
 * runReader, which repeats readOnce until m_wanted reaches 0 and ends in finishRead. Since
 * finishRead clears the request before performing the completion, a nonzero m_wanted afterwards
 * means that the completion asked for another read, and the source then stays registered. Writes
 * go to the output's asynchronous interface and come back through writeCompleted.
 */
#include "CvShared/io/NIOStream.h"

#include <algorithm>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/threads/NRunLoop.h"

namespace {

constexpr const char* kTag = "NIOStream";

} // namespace

NSmartPtr<NIOStream> NIOStream::create(NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag)
{
    if (runLoop == nullptr || input == nullptr || output == nullptr)
        return nullptr;
    return nMake<NIOStream>(runLoop, input, output, tag);
}

NSmartPtr<NIOStream> NIOStream::createWithSocket(NRunLoop* runLoop, NSocket* socket, const char* tag)
{
    if (socket == nullptr)
        return nullptr;
    // A stream that comes back null makes create return null as well.
    return create(runLoop, NSocketInputStream::create(socket), NSocketOutputStream::create(socket), tag);
}

NSmartPtr<NSocket> NIOStream::socket() const
{
    auto* info = queryInterfaceAs<MStreamSocketInfo>(m_input.get());
    return info != nullptr ? info->socket() : nullptr;
}

// The tag pointer is stored as it is, so the caller's string must outlive this object. An output
// without the asynchronous interface is accepted here; write() then reports the failure to its
// completion.
NIOStream::NIOStream(NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag)
    : m_input(input)
    , m_output(output)
    , m_asyncWriter(queryInterfaceAs<MOutputStreamAsyncWrite>(output))
    , m_tag(tag != nullptr ? tag : kTag)
    , m_runLoop(runLoop)
{
}

NIOStream::~NIOStream()
{
    stop();
}

void NIOStream::read(int64_t length, ReadDone* readDone, ChunkReceived* chunkReceived)
{
    // Lengths add up: with 100 bytes still outstanding, asking for 50 makes 150. After a finished
    // read m_wanted is 0, so the total is just the new length; a negative length counts as 0.
    m_wanted += std::max<int64_t>(length, 0);
    m_readDone = readDone;
    m_chunkReceived = chunkReceived;
    if (m_readBuffer == nullptr)
        m_readBuffer = NMutableData::dataWithCapacity(kReadBufferCapacity);
    m_readBuffer->setLength(0);
    // A request for nothing completes on the next pass too: it must not wait for bytes that may
    // never come.
    if (m_wanted == 0 || m_input->waitForData(0) == kNResultOK) {
        // The queued readNow does the reading, so no event is needed in between; runReader
        // registers the source again if the input runs dry.
        unregisterReadSource();
        if (m_readNowHandler == nullptr)
            m_readNowHandler = NSelectorBind(this, &NIOStream::readNow);
        m_runLoop->performSelector(m_readNowHandler, false);
        return;
    }
    if (int32_t result = registerReadSource(); result != kNResultOK)
        m_runLoop->performSelector(NSelectorBind(this, &NIOStream::finishRead, nullptr, result), false);
}

int32_t NIOStream::registerReadSource()
{
    if (m_readSourceRegistered)
        return kNResultOK;
    if (m_readSource == nullptr)
        m_readSource = m_input->runLoopSourceOrSelf();
    if (m_readableHandler == nullptr)
        m_readableHandler = NSelectorMake(this, &NIOStream::inputEvent);
    int32_t result = m_runLoop->addSource(m_readSource, m_readableHandler, kNRunLoopKindRead, m_tag);
    if (result != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "ERROR %d", result);
        return result;
    }
    m_readSourceRegistered = true;
    return kNResultOK;
}

void NIOStream::unregisterReadSource()
{
    if (!m_readSourceRegistered)
        return;
    m_readSourceRegistered = false;
    (void)m_runLoop->removeSource(m_readSource, kNRunLoopKindRead);
}

int32_t NIOStream::readOnce(bool probe)
{
    // A stream over a blocking descriptor would block in read when nothing is there; asking first
    // keeps the loop's thread free. A socket would answer -102 from read itself.
    if (probe && m_input->waitForData(0) == kNResultSocketEmpty)
        return kNResultSocketEmpty;
    const bool chunked = m_chunkReceived != nullptr;
    const uint64_t wanted = uint64_t(m_wanted);
    const uint64_t request = chunked ? std::min(wanted, kReadBufferCapacity) : wanted;
    if (chunked)
        m_readBuffer->setLength(0);
    const uint64_t old = m_readBuffer->length();
    // The buffer grows before the read and is cut back to the real count after it. A plain request
    // appends at old; a chunked one starts from 0 each time, so 40000 bytes are requested as 32768
    // and then 7232 when the first read is filled.
    if (!m_readBuffer->setLength(old + request))
        return kNResultFail;
    uint64_t count = 0;
    int32_t result = m_input->read(static_cast<uint8_t*>(m_readBuffer->mutableBytes()) + old, request, &count);
    // Success without bytes counts as nothing there, so runReader goes back to waiting instead of
    // repeating the read.
    if (result == kNResultOK && count == 0)
        result = kNResultSocketEmpty;
    count = result == kNResultOK ? std::min(count, request) : 0;
    m_readBuffer->setLength(old + count);
    m_wanted -= int64_t(count);
    if (result == kNResultOK && chunked) {
        // The callback may call read() or stop(), which replace or clear the member, so a local
        // reference holds it while it runs.
        NSmartPtr<ChunkReceived> chunkReceived = m_chunkReceived;
        chunkReceived->perform(this, m_readBuffer, kNResultOK);
    }
    return result;
}

int32_t NIOStream::runReader(bool knownReadable)
{
    // After a readable event the first read needs no probe; later ones do, since the previous read
    // may have emptied the input.
    bool probe = !knownReadable;
    // m_readDone is tested too because a chunk callback may have called stop().
    while (m_wanted > 0 && m_readDone != nullptr) {
        int32_t result = readOnce(probe);
        probe = true;
        if (result == kNResultSocketEmpty) {
            if (m_wanted == 0)
                break;
            // The request stays open with what is left in m_wanted, and the next readable event
            // resumes it.
            if (int32_t registered = registerReadSource(); registered != kNResultOK) {
                finishRead(nullptr, registered);
                return registered;
            }
            return kNResultOK;
        }
        if (result != kNResultOK) {
            NLog(kTag, this, kNLogDebug, "ERROR %d", result);
            finishRead(nullptr, result);
            return result;
        }
    }
    if (m_readDone != nullptr)
        finishRead(m_chunkReceived != nullptr ? nullptr : m_readBuffer.get(), kNResultOK);
    return kNResultOK;
}

void NIOStream::finishRead(NData* data, int32_t result)
{
    // Taken out first: the completion may ask for the next read at once.
    NSmartPtr<ReadDone> readDone = std::move(m_readDone);
    m_chunkReceived = nullptr;
    m_wanted = 0;
    if (readDone != nullptr)
        readDone->perform(this, data, result);
}

void NIOStream::readNow()
{
    if (m_readDone == nullptr)
        return;
    // The completion may drop the owner's last reference; self keeps the object alive for the test
    // of m_wanted below.
    NSmartPtr<NIOStream> self(this);
    int32_t result = runReader(false);
    if (result != kNResultOK || m_wanted == 0)
        unregisterReadSource();
}

void NIOStream::inputEvent(MRunLoopSource*, int32_t bits)
{
    NSmartPtr<NIOStream> self(this);
    if (bits & (kNRunLoopEventError | kNRunLoopEventEnd)) {
        unregisterReadSource();
        if (m_readDone != nullptr)
            finishRead(nullptr, (bits & kNRunLoopEventError) ? kNResultFail : kNResultEOF);
        return;
    }
    if (!(bits & kNRunLoopEventRead))
        return;
    if (m_readDone == nullptr) {
        unregisterReadSource();
        return;
    }
    if (runReader(true) < 0) {
        NLog(kTag, this, kNLogDebug, "stopping reads");
        unregisterReadSource();
        return;
    }
    // A completion that asked for the next read keeps the registration: wanted is not 0 then.
    if (m_wanted == 0)
        unregisterReadSource();
}

void NIOStream::write(const void* bytes, uint64_t length, WriteDone* writeDone)
{
    if (m_writeCompletion == nullptr)
        m_writeCompletion = NSelectorMake(this, &NIOStream::writeCompleted);
    const int32_t result = m_asyncWriter != nullptr
        ? m_asyncWriter->writeAsync(m_runLoop, bytes, length, m_writeCompletion)
        : kNResultNotImplemented;
    if (result < 0) {
        // The owner still hears of it, from the loop as for any other write.
        NLog(kTag, this, kNLogDebug, "ERROR %d", result);
        m_writeDone = writeDone;
        m_runLoop->performSelector(NSelectorBind(this, &NIOStream::writeCompleted, nullptr, result), false);
        return;
    }
    m_writeDone = writeDone;
    m_writing = true;
}

void NIOStream::writeCompleted(NOutputStream*, int32_t result)
{
    NSmartPtr<NIOStream> self(this);
    m_writing = false;
    // Moved out before the call so that the completion can start the next write and store its own
    // callback.
    NSmartPtr<WriteDone> writeDone = std::move(m_writeDone);
    if (writeDone != nullptr)
        writeDone->perform(this, result);
}

void NIOStream::stop()
{
    unregisterReadSource();
    if (m_writing && m_asyncWriter != nullptr)
        m_asyncWriter->cancelAsyncWrites();
    m_writing = false;
    m_wanted = 0;
    m_readDone = nullptr;
    m_chunkReceived = nullptr;
    m_writeDone = nullptr;
}
