// The message scheme that the CLIPBOARD, INPUT, SOUND and VIDEO channels share: a message writes and
// reads itself as numbered fields of the tagged binary coder, field 0 being its type code. These are the
// field forms that recur (flags, nested rectangles and sizes, repeated fields) and the send pattern: one
// encoder over a buffer of the client's, emptied for every message.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/io/NBinaryCoder.h"

class ZVPClientModule;

// The first negative coder result ends the coding and is its result.
#define ZVP_CODE(call)                                                                                                 \
    do {                                                                                                               \
        if (int32_t result_ = (call); result_ < 0)                                                                     \
            return result_;                                                                                            \
    } while (0)

namespace ZVPScheme {

// The field of the type code.
constexpr int64_t kTypeField = 0;

// Writes the message's type code: the first field of every channel message.
inline int32_t writeType(MDataEncoder* encoder, uint8_t type) { return encoder->encodeUInt8(type, kTypeField); }

// Scans the body and reads its type code: 0, or the coder's failure.
int32_t readType(NBinaryDecoder* decoder, const uint8_t* bytes, uint64_t length, uint8_t* outType);

bool hasField(MDataDecoder* decoder, int64_t field);
// A flag: any non-zero value reads as true.
int32_t decodeFlag(MDataDecoder* decoder, int64_t field, bool* out);
// A double member travels as a single-precision float.
int32_t decodeFloatAsDouble(MDataDecoder* decoder, int64_t field, double* out);

// Rectangle: fields 0-3 x, y, width, height; size: fields 0-1 width, height; each an i32 in a nested record.
// The member is changed only when the whole record was read.
int32_t encodeRect(MDataEncoder* encoder, const NIntRect& rect, int64_t field);
int32_t decodeRect(MDataDecoder* decoder, int64_t field, NIntRect* out);
int32_t encodeSize(MDataEncoder* encoder, const NIntSize& size, int64_t field);
int32_t decodeSize(MDataDecoder* decoder, int64_t field, NIntSize* out);

// Repeated fields: one occurrence per element in order; an empty array writes nothing.
int32_t encodeLongs(MDataEncoder* encoder, const std::vector<int64_t>& values, int64_t field);
// Empties the array, then appends every occurrence.
int32_t decodeLongs(MDataDecoder* decoder, int64_t field, std::vector<int64_t>* out);
// NString elements; others are skipped.
int32_t encodeStrings(MDataEncoder* encoder, const NArray* strings, int64_t field);
// A new array of every occurrence (empty when there is none).
int32_t decodeStrings(MDataDecoder* decoder, int64_t field, NSmartPtr<NArray>* out);

} // namespace ZVPScheme

// A channel client's send buffer: the encoder and its data, reused for every message.
class ZVPChannelSender {
public:
    ZVPChannelSender();
    // Empties the buffer, lets the message write itself and sends the bytes on the module's channel:
    // the encoding's failure, or the send's result.
    int32_t send(ZVPClientModule* module, MDataCoding* message);
    // The bytes of the message that was encoded last.
    NMutableData* buffer() const { return m_encoder->buffer(); }

private:
    NSmartPtr<NBinaryEncoder> m_encoder;
};
