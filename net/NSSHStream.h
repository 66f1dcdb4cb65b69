// The byte streams of an SSH channel, so that any protocol can run through a direct-tcpip channel.
// The input stream keeps the channel's receive window wide; the output stream waits for whatever
// the session is blocked on (a full window is opened by reading the server's adjustment).
#pragma once

#include <cstdint>

#include "CvShared/io/NStream.h"

class NSSHChannel;
class NSocket;

class NSSHInputStream final : public NInputStream {
    N_CLASS_NAME(NSSHInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    static constexpr uint64_t kBufferCapacity = 32768;
    // Below this receive window the stream grows it by kWindowStep before reading.
    static constexpr uint64_t kWindowMinimum = 262144;
    static constexpr uint64_t kWindowStep = 1048576;

    // 0 when bytes are buffered or were read into the buffer; -102 when none came in time, -103 at
    // the end of the channel's data, -3 cancelled, else the mapped failure.
    int32_t waitForData(double seconds) override;
    // Never waits: buffered bytes first, else straight from the channel into the caller's buffer.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    // The transport socket: a run loop watches it for this stream.
    NSmartPtr<MRunLoopSource> runLoopSource() override;

    uint64_t bufferedCount() const;

    explicit NSSHInputStream(NSSHChannel* channel);

protected:
    ~NSSHInputStream() override;

private:
    // False while the window could not be grown yet (the read must wait).
    bool applyWindowRule();

    NRecursiveMutex m_streamMutex;
    NSmartPtr<NSSHChannel> m_channel;
    NSmartPtr<NSocket> m_socket;
    uint8_t m_buffer[kBufferCapacity];
    uint64_t m_buffered = 0;
};

class NSSHOutputStream final : public NOutputStream {
    N_CLASS_NAME(NSSHOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream)

    // How long write waits without any progress before it gives -2 (setTimeout changes it).
    static constexpr double kDefaultStallTimeout = 120;

    // Writes every byte: 0, -3 when cancelled, -2 after the stall time-out, else the failure.
    int32_t write(const void* bytes, uint64_t length) override;
    // Closes the transport socket, which ends a write waiting in another thread; the whole session
    // loses its connection.
    void cancel() override;
    // One channel write: 0 and the count (possibly 0), or the mapped failure (-101 would block).
    int32_t writeSome(const void* bytes, uint64_t length, uint64_t* outWritten);
    // The channel written to, for its end-of-data message.
    NSSHChannel* channel() const { return m_channel.get(); }

    explicit NSSHOutputStream(NSSHChannel* channel);

protected:
    ~NSSHOutputStream() override;

private:
    int32_t writeSome(const void* bytes, uint64_t length, uint64_t* outWritten, int32_t* outDirections);

    NRecursiveMutex m_streamMutex;
    NSmartPtr<NSSHChannel> m_channel;
    NSmartPtr<NSocket> m_socket;
};
