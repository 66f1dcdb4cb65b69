// Whole property-list messages over a byte stream. One message on the wire is a 32-bit little-endian
// length followed by that many bytes of binary property list; a message without an object is the
// length 0 alone. The tunnel-server conversation of the cloud gateway speaks it.
#pragma once

#include <cstdint>

#include "CvShared/NObject.h"
#include "CvShared/NResult.h"

class NInputStream;
class NMutableData;
class NOutputStream;

class NIOPlistStream {
public:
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
};
