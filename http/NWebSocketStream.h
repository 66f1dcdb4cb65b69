// WebSocket framing as byte streams: the input stream turns received frames back into the bytes of their
// payloads (binary payloads as a plain run of bytes, text and control frames flagged by result codes), the
// output stream sends each write as one binary frame, masked in the client role.
#pragma once

#include <cstdint>
#include <mutex>

#include "CvShared/core/NData.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/NInputStreamAsyncReader.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"

// Read results of NWebSocketInputStream besides those of the streams.
inline constexpr int32_t kNResultWebSocketControl = -150; // a frame that is neither text nor binary, or its payload
inline constexpr int32_t kNResultWebSocketText = -151; // the bytes belong to a text frame

namespace NWebSocketFrame {
inline constexpr uint8_t kContinuation = 0;
inline constexpr uint8_t kText = 1;
inline constexpr uint8_t kBinary = 2;
inline constexpr uint8_t kClose = 8;
inline constexpr uint8_t kPing = 9;
inline constexpr uint8_t kPong = 10;
// RFC 6455: control frames carry at most 125 bytes.
inline constexpr uint64_t kMaxControlPayload = 125;

// The header of a frame of n payload bytes: 2, 4 or 10 bytes, plus 4 with a masking key.
uint64_t headerLength(uint64_t payloadLength, bool masked);
// XORs the bytes with the four key bytes, starting at key position `position` (0-3); 8 bytes at a time.
void applyMask(uint8_t* bytes, uint64_t length, const uint8_t key[4], uint64_t position);
// One whole frame with FIN set: header, key when masked (from the system's random source), payload.
// Null when no random key could be had.
NSmartPtr<NMutableData> build(uint8_t opcode, const void* payload, uint64_t length, bool masked);
} // namespace NWebSocketFrame

class NWebSocketOutputStream;

class NWebSocketInputStream final : public NInputStream, public MStreamSocketInfo {
    N_CLASS_NAME(NWebSocketInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSocketInfo)

    // Performed on the run loop's thread with the stream, 0 or a failure, the opcode of the frame (for a
    // continuation, of its message), the bytes, their count, and whether they end a final frame.
    using AsyncReadCallback = NCallback<NWebSocketInputStream*, int32_t, int32_t, const uint8_t*, uint64_t, bool>;

    static constexpr uint64_t kAsyncReadSize = 8192;

    explicit NWebSocketInputStream(NInputStream* input);

    // When set, a ping is answered with a pong carrying its payload once the payload has been read; the
    // ping still surfaces to the reader.
    void setPongOutput(NWebSocketOutputStream* output);

    // 0 with binary bytes, -151 with text bytes, -150 for the notice of another frame (count 0) and then
    // for its payload; -102 when nothing is there yet (also for an empty binary frame); the failures of
    // the stream below unchanged.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    int32_t waitForData(double seconds) override;
    void cancel() override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    NSmartPtr<NSocket> socket() const override;

    void frameInfo(int32_t* outOpcode, uint64_t* outRemaining) const;

    // Reading keeps the stream alive until it fails, ends or is stopped.
    void startAsyncRead(NRunLoop* runLoop, AsyncReadCallback* callback);
    void stopAsyncRead();

protected:
    ~NWebSocketInputStream() override;

private:
    enum State : uint8_t { kHeader = 0, kBinaryPayload = 1, kTextPayload = 2, kOtherPayload = 3 };

    // Parses the header held so far: the bytes still needed, or 0 when it is complete and taken.
    uint64_t parseHeader();
    int32_t readPayload(void* buffer, uint64_t length, uint64_t* outCount, int32_t result);
    void resetHeader();
    // Whether a read can answer without bytes of the stream below.
    bool hasAnswerWithoutInput() const;
    void answerPing();
    void asyncReadDone(NInputStreamAsyncReader* reader, int32_t result);

    mutable NRecursiveMutex m_streamMutex;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NWebSocketOutputStream> m_pongOutput;
    State m_state = kHeader;
    uint8_t m_header[14] = {};
    uint64_t m_headerHeld = 0;
    uint64_t m_headerNeeded = 2;
    bool m_final = false;
    uint64_t m_remaining = 0;
    uint8_t m_frameOpcode = 0;
    uint8_t m_messageOpcode = 0;
    bool m_noticePending = false;
    uint64_t m_maskPosition = 0;
    bool m_masked = false;
    uint8_t m_key[4] = {};
    // The payload of the ping being read, for its pong.
    NSmartPtr<NMutableData> m_pingPayload;

    NSmartPtr<NRunLoop> m_asyncRunLoop;
    // Held while reading asynchronously: the reader below keeps the stream only during each read.
    NSmartPtr<NWebSocketInputStream> m_asyncSelf;
    NSmartPtr<NInputStreamAsyncReader> m_asyncReader;
    NSmartPtr<AsyncReadCallback> m_asyncCallback;
    NSmartPtr<NInputStreamAsyncReader::Completion> m_asyncHandler;
    uint8_t m_asyncBuffer[kAsyncReadSize];
    uint64_t m_asyncCount = 0;
};

class NWebSocketOutputStream final : public NOutputStream, public MOutputStreamAsyncWrite, public MStreamSocketInfo {
    N_CLASS_NAME(NWebSocketOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamAsyncWrite, MStreamSocketInfo)

    // masked: true in the client role, false in the server's.
    NWebSocketOutputStream(NOutputStream* output, bool masked);

    // One binary frame, synchronous.
    int32_t write(const void* bytes, uint64_t length) override;
    void cancel() override;
    // One binary frame through the asynchronous writer below.
    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) override;
    void cancelAsyncWrites() override;
    NSmartPtr<NSocket> socket() const override;

    int32_t writeTextAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion);
    int32_t sendPing(NRunLoop* runLoop, Completion* completion);
    int32_t sendPong(NRunLoop* runLoop, Completion* completion);
    int32_t sendClose(NRunLoop* runLoop, Completion* completion);
    // The answer to a ping: asynchronous when this stream writes asynchronously, else synchronous; it never
    // takes the place of the completion of the owner's writes.
    int32_t answerPing(const void* payload, uint64_t length);

    bool isMasked() const { return m_masked; }

protected:
    ~NWebSocketOutputStream() override;

private:
    int32_t sendFrame(uint8_t opcode, const void* bytes, uint64_t length, bool counted);
    int32_t queueFrame(NRunLoop* runLoop, uint8_t opcode, const void* bytes, uint64_t length, Completion* completion);
    void written(NOutputStream* stream, int32_t result);

    mutable NRecursiveMutex m_streamMutex;
    // Held over a whole synchronous frame, so that a pong never lands inside another frame.
    std::mutex m_writeMutex;
    NSmartPtr<NOutputStream> m_output;
    MOutputStreamAsyncWrite* m_asyncOutput = nullptr; // the output's interface, borrowed with it
    bool m_masked;
    NSmartPtr<NMutableData> m_frame;
    NSmartPtr<NRunLoop> m_asyncRunLoop;
    // The owner's completion of the writes queued since the last one performed.
    NSmartPtr<Completion> m_completion;
    NSmartPtr<Completion> m_writtenHandler;
};
