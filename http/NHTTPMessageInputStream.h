// Reads HTTP messages from another input stream without blocking, on a run loop: tells its
// listeners when a header and when a whole message has arrived and hands the message out as a
// request or response. It stays an input stream for what follows a header (a tunnel, WebSocket
// frames): reads take the bytes already received first, then those of the stream below.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/NInputStreamAsyncReader.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/MStreamSocketInfo.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/threads/NRunLoop.h"
#include "http/NHTTPMessage.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"

class NHTTPMessageInputStream : public NInputStream, public MStreamSocketInfo {
    N_CLASS_NAME(NHTTPMessageInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSocketInfo)

    // Performed on the run loop's thread with the reader and 0, or a negative code on failure.
    using Event = NSelectorList<NHTTPMessageInputStream*, int32_t>;

    static constexpr uint64_t kBufferCapacity = 32768;
    static constexpr uint64_t kReadSize = 8192;

    NHTTPMessageInputStream(NInputStream* input, bool parsesRequests);
    ~NHTTPMessageInputStream() override;

    // Listeners are added before the first readAsync. headerReceived also carries every read error of
    // the stream below (-103 when it ended); messageReceived a failure after the header.
    Event& headerReceived() { return m_headerReceived; }
    Event& messageReceived() { return m_messageReceived; }

    // Reads the next header, or after headerReceived the rest of the current message; the outcome arrives
    // through the events. A message without body is finished by the next call, which starts the next one.
    void readAsync(NRunLoop* runLoop);
    void stopReading();
    // Reads the next header on the calling thread, waiting on the stream below within its time-out:
    // takes what each read brings, and what came after the header stays here, served first. 0, or
    // the parser's or the stream's failure (-103 when it ended first). Not mixed with readAsync.
    int32_t readHeader();
    // The message being read: its header is whole after headerReceived or readHeader.
    NSmartPtr<NHTTPMessage> message();
    // Bytes received and not yet taken by the parser or a read.
    uint64_t bufferedLength();
    // The current message, built on the first call for each message; null when it makes no request or response.
    NSmartPtr<NHTTPRequest> request();
    NSmartPtr<NHTTPResponse> response();

    int32_t waitForData(double seconds) override;
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    // Also cancels the stream below.
    void cancel() override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;
    // The socket of the stream below, when it names one.
    NSmartPtr<NSocket> socket() const override;

    NInputStream* input() const { return m_input.get(); }

private:
    void continueReading();
    void processMessage();
    void scheduleRead();
    void readCompleted(NInputStreamAsyncReader* reader, int32_t result);
    int32_t feed(const uint8_t* bytes, uint64_t length, uint64_t& consumed);
    void finishMessage();
    // Performs the event without the lock; a readAsync from inside it is queued on the loop, so that
    // pipelined messages never nest one call inside another.
    void raise(Event& event, int32_t code);

    bool m_parsesRequests;
    NSmartPtr<NInputStream> m_input;
    NSmartPtr<NHTTPMessage> m_message;
    bool m_headerPhase = true;
    NSmartPtr<NMutableData> m_buffer;
    NSmartPtr<NHTTPRequest> m_request;
    NSmartPtr<NHTTPResponse> m_response;
    NSmartPtr<NRunLoop> m_runLoop;
    uint8_t m_readBuffer[kReadSize];
    uint64_t m_readCount = 0;
    bool m_reading = false;
    int m_raising = 0;
    NSmartPtr<NInputStreamAsyncReader> m_asyncReader;
    NSmartPtr<NInputStreamAsyncReader::Completion> m_readHandler;
    Event m_headerReceived;
    Event m_messageReceived;
};

// An output stream wrapper kept as the contract of a chunked body writer; it frames nothing and
// refuses every write.
class NHTTPChunkedOutputStream : public NOutputStream, public MOutputStreamAsyncWrite {
    N_CLASS_NAME(NHTTPChunkedOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamAsyncWrite)

    explicit NHTTPChunkedOutputStream(NOutputStream* output);

    int32_t write(const void* bytes, uint64_t length) override;
    void cancel() override;
    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) override;
    void cancelAsyncWrites() override;

private:
    NSmartPtr<NOutputStream> m_output;
    NSmartPtr<MOutputStreamAsyncWrite> m_asyncOutput;
};
