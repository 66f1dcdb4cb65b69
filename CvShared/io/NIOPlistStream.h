// Whole property-list messages over a byte stream. One message on the wire is a 32-bit little-endian
// length followed by that many bytes of binary property list; a message without an object is the
// length 0 alone. The tunnel-server conversation of the cloud gateway speaks it.
//
// The object runs on a run loop over an NIOStream: one message read or written per request, each
// reported through a callback on the loop's thread. The static helpers frame and parse messages,
// and read and write them blocking.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NIOStream.h"
#include "CvShared/sockets/MStreamSocketInfo.h"

class NData;
class NInputStream;
class NMutableData;
class NOutputStream;
class NRunLoop;
class NSocket;

class NIOPlistStream final : public NObject, public MStreamSocketInfo {
    N_CLASS_NAME(NIOPlistStream)
public:
    N_QUERY_INTERFACE(NObject, MStreamSocketInfo)

    // Performed with the plist stream, the message's root object or null, and 0 or the failure:
    // -1 for a body that is no property list (the stream stays usable) or a length above the
    // bound, -103 when the peer closed, or the read's error.
    using MessageCallback = NCallback<NIOPlistStream*, NObject*, int32_t>;
    // Performed with the plist stream and the write's result.
    using SentCallback = NCallback<NIOPlistStream*, int32_t>;

    static constexpr uint64_t kHeaderLength = 4;
    // Longest message body accepted: far above anything the gateway conversation sends, low enough
    // that a corrupted or hostile length cannot make the receiver buffer gigabytes.
    static constexpr uint64_t kMaxMessageLength = 16 * 1024 * 1024;

    // The framed message: length, then the object's property list (nothing for no object). Null when
    // the object cannot be written as a property list.
    static NSmartPtr<NMutableData> messageData(const NObject* object);
    // The body length that a 4-byte header announces.
    static uint32_t messageLength(const uint8_t* header);
    // Decodes a message body: 0 and the root object, or -1 when it is empty or no property list.
    static int32_t objectFromBody(const uint8_t* body, uint64_t length, NSmartPtr<NObject>& object);

    // Reads one message from a stream, blocking up to the stream's time-out: 0 and the object; -1 for a
    // body that is no property list (the stream stays usable) or a length above maxLength ("corrupted",
    // the stream is then out of step); the stream's code when it fails or ends.
    static int32_t readMessage(
        NInputStream* stream, NSmartPtr<NObject>& object, uint64_t maxLength = kMaxMessageLength);
    // Frames and writes one message; the stream's result code.
    static int32_t writeMessage(NOutputStream* stream, const NObject* object);

    // The tag names the loop registrations of the stream beneath.
    static NSmartPtr<NIOPlistStream> create(
        NRunLoop* runLoop, NInputStream* input, NOutputStream* output, const char* tag);
    // The same over the socket's input and output streams.
    static NSmartPtr<NIOPlistStream> createWithSocket(NRunLoop* runLoop, NSocket* socket, const char* tag);
    // The socket under the input; null when it is not on a socket.
    NSmartPtr<NSocket> socket() const override;

    // Reads the next message; exactly one message is delivered per call. The callback replaces an
    // earlier one.
    void readMessage(MessageCallback* messageCallback);
    // Frames and sends one message; a null object is sent as the length 0 alone.
    void writeMessage(const NObject* object, SentCallback* sentCallback);
    // Stops the stream beneath (its pending writes too) and drops both callbacks.
    void stop();

    NIOStream* stream() const { return m_stream.get(); }
    uint64_t maxMessageLength() const { return m_maxMessageLength; }

    NIOPlistStream(NIOStream* stream, const char* tag);

protected:
    ~NIOPlistStream() override;

private:
    void headerDone(NIOStream* stream, NData* data, int32_t result);
    void bodyDone(NIOStream* stream, NData* data, int32_t result);
    void writeDone(NIOStream* stream, int32_t result);
    void failRead(int32_t result);
    void deliverMessage(NObject* object, int32_t result);
    void sendFailed(int32_t result);

    NSmartPtr<NIOStream> m_stream;
    const char* m_tag;
    uint64_t m_maxMessageLength = kMaxMessageLength;
    NSmartPtr<NIOStream::ReadDone> m_headerDone;
    NSmartPtr<NIOStream::ReadDone> m_bodyDone;
    NSmartPtr<NIOStream::WriteDone> m_writeDone;
    NSmartPtr<MessageCallback> m_messageCallback;
    NSmartPtr<SentCallback> m_sentCallback;
};
