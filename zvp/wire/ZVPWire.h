// The primitive encodings of the own protocol (fixed-width little-endian integers, flags, texts,
// byte strings, integer lists, the 15-byte version text) and the two framings of control messages.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NString.h"

class ZVPMessage;

// Both ends start in the legacy framing; a server of version 1.3 or later switches both to 1.3.
enum class ZVPFraming { kLegacy, k13 };

namespace ZVPWire {

// The most a 1.3 control message may announce: a longer one is refused before anything waits for it.
inline constexpr int64_t kMaxControlLength13 = 1 << 20;
// The legacy header: u16 type, u16 body length.
inline constexpr uint64_t kLegacyHeaderSize = 4;
inline constexpr uint64_t kVersionTextSize = 15;
// Bytes of a 1.3 length varint beyond which it is "bad varint".
inline constexpr uint64_t kMaxLengthVarintSize = 10;

// Readers: 0, or -10 when the bytes end early (the position is then unspecified).
int32_t readU8(NReadByteBuffer& reader, uint8_t* value);
int32_t readU16(NReadByteBuffer& reader, uint16_t* value);
int32_t readU32(NReadByteBuffer& reader, uint32_t* value);
int32_t readFlag(NReadByteBuffer& reader, bool* value);
int32_t readVarint(NReadByteBuffer& reader, int64_t* value);
// A count of 0 or below leaves the text absent; bytes that are no UTF-8 give an absent text.
int32_t readText(NReadByteBuffer& reader, NSmartPtr<NString>* text);
// -4 for a negative count.
int32_t readBytes(NReadByteBuffer& reader, NSmartPtr<NData>* bytes);
// -4 for a negative count; -10 for a count the remaining bytes cannot hold.
int32_t readIntegerList(NReadByteBuffer& reader, std::vector<int64_t>* values);
uint64_t remaining(const NReadByteBuffer& reader);

int32_t writeU8(NWriteByteBuffer* writer, uint8_t value);
int32_t writeU16(NWriteByteBuffer* writer, uint16_t value);
int32_t writeU32(NWriteByteBuffer* writer, uint32_t value);
// An absent text is written as the empty text.
int32_t writeText(NWriteByteBuffer* writer, const NString* text);
int32_t writeBytes(NWriteByteBuffer* writer, const void* bytes, uint64_t length);
int32_t writeIntegerList(NWriteByteBuffer* writer, const std::vector<int64_t>& values);

// "ZVP%03d.%03d.%03d" and a zero byte. Reading needs exactly 15 bytes: fewer -10, more -1; a text
// that is no version -1.
int32_t readVersion(const uint8_t* bytes, uint64_t length, int32_t* major, int32_t* minor, int32_t* patch);
int32_t writeVersion(NWriteByteBuffer* writer, int32_t major, int32_t minor, int32_t patch);
// Whether a server of this version speaks the 1.3 framing.
bool usesFraming13(int32_t major, int32_t minor);

// Frames one control message (an absent message is an empty body) and appends it to out as one write.
int32_t frameControl(uint32_t type, const ZVPMessage* message, ZVPFraming framing, NWriteByteBuffer* out);
int32_t frameControlBody(uint32_t type, const void* body, uint64_t length, ZVPFraming framing, NWriteByteBuffer* out);

// One control message cut from the head of a buffer.
struct ControlCut {
    uint32_t type = 0;
    uint64_t bodyOffset = 0;
    uint64_t bodyLength = 0;
    // Bytes of the buffer the message took, header included.
    uint64_t consumed = 0;
};
// 0 with the next message in out; -6 while its header or body is incomplete (nothing taken);
// -1 for a length varint of more than 10 bytes ("bad varint"), a negative or too long length, or a
// type outside 0-65535.
int32_t cutControl(const uint8_t* bytes, uint64_t length, ZVPFraming framing, ControlCut* out);

} // namespace ZVPWire
