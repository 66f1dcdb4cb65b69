#include "CvShared/io/NStream.h"

#include "CvShared/core/NData.h"

int32_t NInputStream::poll(int32_t eventKind)
{
    if ((eventKind & kNRunLoopEventRead) == 0)
        return kNRunLoopEventError;
    switch (waitForData(0.0)) {
    case kNResultOK:
        return kNRunLoopEventRead;
    case kNResultSocketEmpty:
        return 0;
    case kNResultEOF:
        return kNRunLoopEventEnd;
    default:
        return kNRunLoopEventError;
    }
}

void NInputStream::setTimeout(double seconds)
{
    NRecursiveLock lock(m_mutex);
    m_timeout = seconds;
}

int32_t NInputStream::wait()
{
    return waitForData(timeout());
}

int32_t NInputStream::readFully(void* buffer, uint64_t length, uint64_t* outCount)
{
    const double start = NMonotonicSeconds();
    const double limit = timeout();
    if (length == 0) {
        if (outCount != nullptr)
            *outCount = 0;
        return kNResultOK;
    }
    auto* cursor = static_cast<uint8_t*>(buffer);
    uint64_t total = 0;
    int32_t result = kNResultOK;
    while (length > 0) {
        uint64_t count = 0;
        result = read(cursor, length, &count);
        if (result == kNResultOK) {
            count = count > length ? length : count;
            cursor += count;
            total += count;
            length -= count;
            continue;
        }
        if (result == kNResultEOF) {
            total += count > length ? length : count;
            break;
        }
        if (result != kNResultSocketEmpty)
            break;
        result = waitForData(limit);
        if (isCancelled())
            return kNResultCancelled;
        if (result == kNResultSocketEmpty) {
            if (NMonotonicSeconds() - start > limit) {
                if (outCount != nullptr)
                    *outCount = total;
                return kNResultTimeout;
            }
            continue;
        }
        if (result < 0)
            break;
    }
    if (outCount != nullptr)
        *outCount = total;
    return result;
}

void NInputStream::cancel()
{
    NRecursiveLock lock(m_mutex);
    m_cancelled = true;
}

NSmartPtr<NMutableData> NInputStream::readAll()
{
    constexpr uint64_t kStep = 2048;
    NSmartPtr<NMutableData> data = NMutableData::data();
    for (;;) {
        int32_t result = wait();
        if (result == kNResultEOF)
            return data;
        if (result < 0)
            return nullptr;
        const uint64_t oldLength = data->length();
        data->setLength(oldLength + kStep);
        uint64_t count = 0;
        result = read(data->mutableBytes() + oldLength, kStep, &count);
        if (result == kNResultEOF) {
            data->setLength(oldLength);
            return data;
        }
        if (result < 0)
            return nullptr;
        data->setLength(oldLength + (count < kStep ? count : kStep));
    }
}

NSmartPtr<MRunLoopSource> NInputStream::runLoopSource()
{
    return nullptr;
}

NSmartPtr<MRunLoopSource> NInputStream::runLoopSourceOrSelf()
{
    NSmartPtr<MRunLoopSource> source = runLoopSource();
    if (!source)
        source = NSmartPtr<MRunLoopSource>(static_cast<MRunLoopSourcePoll*>(this));
    return source;
}

uint64_t NInputStream::bytesRead() const
{
    NRecursiveLock lock(m_mutex);
    return m_bytesRead;
}

bool NInputStream::isCancelled() const
{
    NRecursiveLock lock(m_mutex);
    return m_cancelled;
}

double NInputStream::timeout() const
{
    NRecursiveLock lock(m_mutex);
    return m_timeout;
}

void NOutputStream::cancel()
{
    NRecursiveLock lock(m_mutex);
    m_cancelled = true;
}

void NOutputStream::setTimeout(double seconds)
{
    NRecursiveLock lock(m_mutex);
    m_timeout = seconds;
}

uint64_t NOutputStream::bytesWritten() const
{
    NRecursiveLock lock(m_mutex);
    return m_bytesWritten;
}

bool NOutputStream::isCancelled() const
{
    NRecursiveLock lock(m_mutex);
    return m_cancelled;
}

double NOutputStream::timeout() const
{
    NRecursiveLock lock(m_mutex);
    return m_timeout;
}
