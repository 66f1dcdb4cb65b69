#include "CvShared/io/NBinaryCoder.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "CryptoInterop.h"
#include "CryptoTestStreams.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

namespace {

std::string hexOf(NBinaryEncoder* encoder)
{
    return interop::hex(encoder->buffer()->stdString());
}

// The nested object of the worked example: one signed byte at field 0.
class Nested final : public NObject, public MDataCoding {
    N_CLASS_NAME(Nested)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override { return encoder->encodeInt8(m_value, 0); }
    int32_t decodeWithDecoder(MDataDecoder* decoder) override { return decoder->decodeInt8(&m_value, 0, 0); }
    int8_t m_value = -1;
};

class Failing final : public NObject, public MDataCoding {
    N_CLASS_NAME(Failing)
public:
    N_QUERY_INTERFACE(NObject, MDataCoding)
    int32_t encodeWithEncoder(MDataEncoder* encoder) override { return encoder->encodeInt8(1, 0) - 42; }
    int32_t decodeWithDecoder(MDataDecoder*) override { return 0; }
};

// A decoder over its own copy of the bytes.
struct Scanned {
    std::string bytes;
    NSmartPtr<NBinaryDecoder> decoder = nMake<NBinaryDecoder>();
    int32_t result = 0;
    explicit Scanned(std::string message)
        : bytes(std::move(message))
    {
        result = decoder->scanFields(bytes.data(), bytes.size());
    }
};

} // namespace

TEST(NBinaryCoderTest, FieldsEncodeByteForByte)
{
    using Encode = std::function<int32_t(NBinaryEncoder*)>;
    const struct {
        const char* what;
        Encode encode;
        const char* hex;
    } cases[] = {
        { "uint8 5 at 0", [](NBinaryEncoder* e) { return e->encodeUInt8(5, 0); }, "000a" },
        { "uint32 300 at 1", [](NBinaryEncoder* e) { return e->encodeUInt32(300, 1); }, "10d804" },
        { "string abc at 2", [](NBinaryEncoder* e) { return e->encodeString(NSTR("abc"), 2); }, "2806616263" },
        { "float 1.5 at 3", [](NBinaryEncoder* e) { return e->encodeFloat(1.5f, 3); }, "320000c03f" },
        { "nested int8 -1 at 4", [](NBinaryEncoder* e) { return e->encodeObject(nMake<Nested>().get(), 4); },
            "4c040001" },
        { "null object at 5", [](NBinaryEncoder* e) { return e->encodeObject(nullptr, 5); }, "5a" },
        { "field 16", [](NBinaryEncoder* e) { return e->encodeUInt8(0, 16); }, "800200" },
        { "int32 -1", [](NBinaryEncoder* e) { return e->encodeInt32(-1, 0); }, "0001" },
        { "uint32 max", [](NBinaryEncoder* e) { return e->encodeUInt32(0xFFFFFFFF, 0); }, "00feffffff1f" },
        { "uint16 max", [](NBinaryEncoder* e) { return e->encodeUInt16(0xFFFF, 0); }, "00feff07" },
        { "int8 -128", [](NBinaryEncoder* e) { return e->encodeInt8(-128, 0); }, "00ff01" },
        { "empty string", [](NBinaryEncoder* e) { return e->encodeString(NSTR(""), 0); }, "0800" },
        { "string with a NUL",
            [](NBinaryEncoder* e) {
                return e->encodeString(NString::stringWithBytes("p\0u", 3, kNStringEncodingUTF8).get(), 0);
            },
            "0806700075" },
        { "double 2.0", [](NBinaryEncoder* e) { return e->encodeDouble(2.0, 0); }, "040000000000000040" },
        { "bytes", [](NBinaryEncoder* e) { return e->encodeBytes("xy", 2, 1); }, "16047879" },
        { "no bytes", [](NBinaryEncoder* e) { return e->encodeBytes(nullptr, 0, 1); }, "1600" },
        { "NData object", [](NBinaryEncoder* e) { return e->encodeObject(NData::dataWithBytes("xy", 2).get(), 1); },
            "16047879" },
        { "NString object", [](NBinaryEncoder* e) { return e->encodeObject(NSTR("é"), 0); }, "0804c3a9" },
        { "true", [](NBinaryEncoder* e) { return e->encodeNumber(NNumber::trueNumber(), 0); }, "0002" },
        { "int32 number -2", [](NBinaryEncoder* e) { return e->encodeNumber(NNumber::numberWithInt(-2), 0); }, "0003" },
        { "uint32 number", [](NBinaryEncoder* e) { return e->encodeNumber(NNumber::numberWithUnsignedInt(1), 0); },
            "0002" },
        { "float number", [](NBinaryEncoder* e) { return e->encodeObject(NNumber::numberWithFloat(1.5f).get(), 3); },
            "320000c03f" },
        { "negative field", [](NBinaryEncoder* e) { return e->encodeUInt8(0, -1); }, "0f00" },
    };
    for (const auto& c : cases) {
        auto encoder = nMake<NBinaryEncoder>();
        EXPECT_EQ(c.encode(encoder), 0) << c.what;
        EXPECT_EQ(hexOf(encoder), c.hex) << c.what;
    }
}

TEST(NBinaryCoderTest, TheWorkedExampleReadsBack)
{
    auto encoder = nMake<NBinaryEncoder>();
    ASSERT_EQ(encoder->encodeUInt8(5, 0), 0);
    ASSERT_EQ(encoder->encodeUInt32(300, 1), 0);
    ASSERT_EQ(encoder->encodeString(NSTR("abc"), 2), 0);
    EXPECT_EQ(hexOf(encoder), "000a10d8042806616263");
    ASSERT_EQ(encoder->encodeFloat(1.5f, 3), 0);
    ASSERT_EQ(encoder->encodeObject(nMake<Nested>().get(), 4), 0);
    ASSERT_EQ(encoder->encodeObject(nullptr, 5), 0);
    EXPECT_EQ(hexOf(encoder), "000a10d8042806616263320000c03f4c0400015a");

    Scanned message(encoder->buffer()->stdString());
    ASSERT_EQ(message.result, 0);
    MDataDecoder* decoder = message.decoder;
    EXPECT_EQ(decoder->fieldCount(), 6u);
    uint32_t number = 0;
    EXPECT_EQ(decoder->decodeUInt32(&number, 1, 0), 0);
    EXPECT_EQ(number, 300u);
    NSmartPtr<NString> text;
    EXPECT_EQ(decoder->decodeString(&text, 2, 0), 0);
    EXPECT_EQ(text->stdString(), "abc");
    uint16_t wrongType = 7;
    EXPECT_EQ(decoder->decodeUInt16(&wrongType, 2, 0), kNResultNotFound);
    EXPECT_EQ(wrongType, 7);
    EXPECT_EQ(decoder->decodeUInt16(&wrongType, 9, 0), kNResultNotFound);
    float half = 0;
    EXPECT_EQ(decoder->decodeFloat(&half, 3, 0), 0);
    EXPECT_EQ(half, 1.5f);

    NSmartPtr<MDataDecoder> nestedDecoder;
    ASSERT_EQ(decoder->decodeDecoder(&nestedDecoder, 4, 0), 0);
    auto nested = nMake<Nested>();
    nested->m_value = 0;
    EXPECT_EQ(nested->decodeWithDecoder(nestedDecoder), 0);
    EXPECT_EQ(nested->m_value, -1);

    NSmartPtr<NObject> object = NSTR("untouched");
    EXPECT_EQ(decoder->decodeObject(&object, 5, 0), kNResultNotFound);
    EXPECT_EQ(object.get(), NNull::null().get());
    EXPECT_EQ(decoder->fieldNumberAtIndex(5), 5);
    EXPECT_EQ(decoder->fieldNumberAtIndex(6), -1);
}

TEST(NBinaryCoderTest, IntegersRoundTripAndCutToTheirWidth)
{
    auto encoder = nMake<NBinaryEncoder>();
    const int64_t smallest = std::numeric_limits<int64_t>::min();
    const int64_t largest = std::numeric_limits<int64_t>::max();
    ASSERT_EQ(encoder->encodeInt64(smallest, 0), 0);
    ASSERT_EQ(encoder->encodeInt64(largest, 1), 0);
    ASSERT_EQ(encoder->encodeInt32(-1, 2), 0);
    ASSERT_EQ(encoder->encodeUInt32(0xFFFFFFFF, 3), 0);
    ASSERT_EQ(encoder->encodeUInt64(0x123456789ull, 4), 0);
    ASSERT_EQ(encoder->encodeInt16(-300, 5), 0);
    Scanned message(encoder->buffer()->stdString());
    ASSERT_EQ(message.result, 0);
    int64_t wide = 0;
    EXPECT_EQ(message.decoder->decodeInt64(&wide, 0, 0), 0);
    EXPECT_EQ(wide, smallest);
    EXPECT_EQ(message.decoder->decodeLong(&wide, 1, 0), 0);
    EXPECT_EQ(wide, largest);
    int32_t minusOne = 0;
    EXPECT_EQ(message.decoder->decodeInt32(&minusOne, 2, 0), 0);
    EXPECT_EQ(minusOne, -1);
    uint32_t pattern = 0;
    EXPECT_EQ(message.decoder->decodeUInt32(&pattern, 2, 0), 0); // two's complement of -1
    EXPECT_EQ(pattern, 0xFFFFFFFFu);
    EXPECT_EQ(message.decoder->decodeUInt32(&pattern, 3, 0), 0);
    EXPECT_EQ(pattern, 0xFFFFFFFFu);
    uint8_t low = 0;
    EXPECT_EQ(message.decoder->decodeUInt8(&low, 4, 0), 0);
    EXPECT_EQ(low, 0x89);
    int16_t signed16 = 0;
    EXPECT_EQ(message.decoder->decodeInt16(&signed16, 5, 0), 0);
    EXPECT_EQ(signed16, -300);

    // Unsigned 64-bit values from 2^63 on, where the rotated form stops being the zigzag form.
    auto high = nMake<NBinaryEncoder>();
    const uint64_t highValues[] = { 0x8000000000000000ull, 0x8000000000000005ull, ~0ull, 0x7FFFFFFFFFFFFFFFull };
    for (size_t i = 0; i < std::size(highValues); ++i)
        ASSERT_EQ(high->encodeUInt64(highValues[i], int64_t(i)), 0);
    Scanned highMessage(high->buffer()->stdString());
    ASSERT_EQ(highMessage.result, 0);
    for (size_t i = 0; i < std::size(highValues); ++i) {
        uint64_t back = 0;
        EXPECT_EQ(highMessage.decoder->decodeUInt64(&back, int64_t(i), 0), 0);
        EXPECT_EQ(back, highValues[i]) << i;
    }
}

TEST(NBinaryCoderTest, RepeatedFieldsAreIndexedInWrittenOrder)
{
    auto encoder = nMake<NBinaryEncoder>();
    ASSERT_EQ(encoder->encodeUInt8(10, 1), 0);
    ASSERT_EQ(encoder->encodeUInt8(99, 2), 0);
    ASSERT_EQ(encoder->encodeString(NSTR("middle"), 1), 0); // another wire type still counts
    ASSERT_EQ(encoder->encodeUInt8(30, 1), 0);
    ASSERT_EQ(encoder->encodeUInt8(7, 0), 0); // out of order: the index sorts
    Scanned message(encoder->buffer()->stdString());
    ASSERT_EQ(message.result, 0);
    EXPECT_EQ(message.decoder->countOfField(1), 3u);
    EXPECT_EQ(message.decoder->countOfField(0), 1u);
    EXPECT_EQ(message.decoder->countOfField(3), 0u);
    uint8_t value = 0;
    EXPECT_EQ(message.decoder->decodeUInt8(&value, 1, 0), 0);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(message.decoder->decodeUInt8(&value, 1, 1), kNResultNotFound);
    NSmartPtr<NString> middle;
    EXPECT_EQ(message.decoder->decodeString(&middle, 1, 1), 0);
    EXPECT_EQ(middle->stdString(), "middle");
    EXPECT_EQ(message.decoder->decodeUInt8(&value, 1, 2), 0);
    EXPECT_EQ(value, 30);
    EXPECT_EQ(message.decoder->decodeUInt8(&value, 1, 3), kNResultNotFound);
    EXPECT_EQ(message.decoder->decodeUInt8(&value, 0, 0), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(message.decoder->fieldNumberAtIndex(4), 0);
}

TEST(NBinaryCoderTest, ManyRepeatedFieldsReadBack)
{
    auto encoder = nMake<NBinaryEncoder>();
    for (int32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(encoder->encodeInt32(i * 37 - 5000, i % 3), 0);
    Scanned message(encoder->buffer()->stdString());
    ASSERT_EQ(message.result, 0);
    for (int32_t i = 0; i < 10000; ++i) {
        int32_t value = 0;
        ASSERT_EQ(message.decoder->decodeInt32(&value, i % 3, uint64_t(i / 3)), 0);
        ASSERT_EQ(value, i * 37 - 5000);
    }
}

TEST(NBinaryCoderTest, FloatsAndObjectsByWireType)
{
    auto encoder = nMake<NBinaryEncoder>();
    ASSERT_EQ(encoder->encodeDouble(0.1, 0), 0);
    ASSERT_EQ(encoder->encodeInt64(5000000000, 1), 0);
    ASSERT_EQ(encoder->encodeInt32(-7, 2), 0);
    ASSERT_EQ(encoder->encodeBytes("\x01\x02\x03", 3, 3), 0);
    ASSERT_EQ(encoder->encodeFloat(0.25f, 4), 0);
    Scanned message(encoder->buffer()->stdString());
    ASSERT_EQ(message.result, 0);
    float narrowed = 0;
    EXPECT_EQ(message.decoder->decodeFloat(&narrowed, 0, 0), 0);
    EXPECT_EQ(narrowed, float(0.1));
    double widened = 0;
    EXPECT_EQ(message.decoder->decodeDouble(&widened, 4, 0), 0);
    EXPECT_EQ(widened, 0.25);

    NSmartPtr<NObject> object;
    EXPECT_EQ(message.decoder->decodeObject(&object, 0, 0), 0);
    auto* number = queryInterfaceAs<NNumber>(object.get());
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->numberKind(), kNNumberDouble);
    EXPECT_EQ(number->doubleValue(), 0.1);
    EXPECT_EQ(message.decoder->decodeObject(&object, 1, 0), 0);
    EXPECT_EQ(queryInterfaceAs<NNumber>(object.get())->numberKind(), kNNumberInt64);
    EXPECT_EQ(queryInterfaceAs<NNumber>(object.get())->int64Value(), 5000000000);
    EXPECT_EQ(message.decoder->decodeObject(&object, 2, 0), 0);
    EXPECT_EQ(queryInterfaceAs<NNumber>(object.get())->numberKind(), kNNumberInt32);
    EXPECT_EQ(queryInterfaceAs<NNumber>(object.get())->intValue(), -7);
    EXPECT_EQ(message.decoder->decodeObject(&object, 3, 0), 0);
    ASSERT_NE(queryInterfaceAs<NData>(object.get()), nullptr);
    EXPECT_EQ(queryInterfaceAs<NData>(object.get())->stdString(), "\x01\x02\x03");

    EXPECT_EQ(message.decoder->dataLength(3, 0), 3);
    uint8_t exact[3] = {};
    EXPECT_EQ(message.decoder->decodeBytes(exact, 3, 3, 0), 0);
    EXPECT_EQ(exact[2], 3);
    EXPECT_EQ(message.decoder->decodeBytes(exact, 2, 3, 0), kNResultFail);
}

TEST(NBinaryCoderTest, EncoderFailuresWriteNothing)
{
    auto encoder = nMake<NBinaryEncoder>();
    EXPECT_EQ(encoder->encodeObject(nMake<Failing>().get(), 0), -42);
    EXPECT_EQ(encoder->encodeObject(nMake<NBinaryDecoder>().get(), 0), kNResultFail);
    EXPECT_EQ(encoder->encodeNumber(nullptr, 0), kNResultFail);
    EXPECT_EQ(encoder->buffer()->length(), 0u);
    // A nested encoder must be a buffer encoder.
    auto sink = nMake<test::CollectingOutputStream>();
    auto streamEncoder = nMake<NBinaryEncoder>(sink.get());
    EXPECT_EQ(encoder->encodeEncoder(streamEncoder.get(), 0), kNResultFail);
}

TEST(NBinaryCoderTest, StreamEncoderWritesTheSameBytesAndStopsAtAFailure)
{
    auto sink = nMake<test::CollectingOutputStream>();
    auto encoder = nMake<NBinaryEncoder>(sink.get());
    ASSERT_EQ(encoder->encodeUInt8(5, 0), 0);
    ASSERT_EQ(encoder->encodeUInt32(300, 1), 0);
    ASSERT_EQ(encoder->encodeString(NSTR("abc"), 2), 0);
    NSmartPtr<MDataEncoder> nested = encoder->createEncoder();
    ASSERT_EQ(nested->encodeInt8(-1, 0), 0);
    ASSERT_EQ(encoder->encodeEncoder(nested, 4), 0);
    EXPECT_EQ(interop::hex(sink->m_bytes), "000a10d80428066162634c040001");
    sink->m_failWith = kNResultEOF;
    EXPECT_EQ(encoder->encodeUInt8(1, 0), kNResultEOF);
}

TEST(NBinaryCoderTest, DamagedMessagesFailTheScanCleanly)
{
    const struct {
        const char* what;
        const char* hex;
        int32_t scan;
    } cases[] = {
        { "empty", "", 0 },
        { "key cut off", "80", kNResultFail },
        { "varint value cut off", "0080", kNResultFail },
        { "no varint value", "00", kNResultFail },
        { "wire type 7", "0e", kNResultFail },
        { "length cut off", "06ff", kNResultFail },
        { "negative length", "0601616263", kNResultFail },
        { "length wrapping past 2^64", "06feffffffffffffffff01", kNResultFail },
        { "eleven-byte varint", "00ffffffffffffffffffff01", kNResultFail },
        { "string past the end scans", "080a6162", 0 },
        { "float past the end scans", "020000", 0 },
    };
    for (const auto& c : cases) {
        Scanned message(interop::unhex(c.hex));
        EXPECT_EQ(message.result, c.scan) << c.what;
    }
    Scanned empty("");
    uint8_t value = 0;
    EXPECT_EQ(empty.decoder->fieldCount(), 0u);
    EXPECT_EQ(empty.decoder->decodeUInt8(&value, 0, 0), kNResultNotFound);
}

TEST(NBinaryCoderTest, ReadsPastTheEndLeaveTheOutputAlone)
{
    // Field 0: a string claiming 5 bytes with 2 left.
    Scanned text(interop::unhex("080a6162"));
    ASSERT_EQ(text.result, 0);
    NSmartPtr<NString> string = NSTR("before");
    EXPECT_EQ(text.decoder->decodeString(&string, 0, 0), kNResultInsufficientData);
    EXPECT_EQ(string->stdString(), "before");
    NSmartPtr<NObject> object = string.get();
    EXPECT_EQ(text.decoder->decodeObject(&object, 0, 0), kNResultInsufficientData);
    EXPECT_EQ(object.get(), string.get());

    Scanned bytes(interop::unhex("160a6162"));
    NSmartPtr<NData> data = NData::dataWithBytes("z", 1);
    EXPECT_EQ(bytes.decoder->decodeData(&data, 1, 0), kNResultInsufficientData);
    EXPECT_EQ(data->stdString(), "z");
    char buffer[5] = { 'k', 'k', 'k', 'k', 'k' };
    EXPECT_EQ(bytes.decoder->decodeBytes(buffer, 5, 1, 0), kNResultInsufficientData);
    EXPECT_EQ(buffer[0], 'k');

    Scanned nested(interop::unhex("0c0a6162"));
    NSmartPtr<MDataDecoder> inner;
    EXPECT_EQ(nested.decoder->decodeDecoder(&inner, 0, 0), kNResultInsufficientData);
    EXPECT_EQ(inner, nullptr);

    // Fixed-width values past the end are absent (and fail as objects).
    Scanned fixed(interop::unhex("020000"));
    float value = 3;
    EXPECT_EQ(fixed.decoder->decodeFloat(&value, 0, 0), kNResultNotFound);
    EXPECT_EQ(value, 3.0f);
    double wide = 3;
    EXPECT_EQ(fixed.decoder->decodeDouble(&wide, 0, 0), kNResultNotFound);
    EXPECT_EQ(wide, 3.0);
    EXPECT_EQ(fixed.decoder->decodeObject(&object, 0, 0), kNResultFail);

    // A nested message whose own scan fails hands back that failure.
    Scanned broken(interop::unhex("0c0280"));
    EXPECT_EQ(broken.decoder->decodeDecoder(&inner, 0, 0), kNResultFail);
    EXPECT_EQ(inner, nullptr);
}

TEST(NBinaryCoderTest, InvalidUTF8GivesANullStringWithSuccess)
{
    Scanned message(interop::unhex("0804ff00"));
    ASSERT_EQ(message.result, 0);
    NSmartPtr<NString> string = NSTR("before");
    EXPECT_EQ(message.decoder->decodeString(&string, 0, 0), 0);
    EXPECT_EQ(string, nullptr);
}

TEST(NBinaryCoderTest, DecoderLivesOnTheStack)
{
    const std::string bytes = interop::unhex("000a");
    NBinaryDecoder decoder;
    ASSERT_EQ(decoder.scanFields(bytes.data(), bytes.size()), 0);
    uint8_t value = 0;
    EXPECT_EQ(decoder.decodeUInt8(&value, 0, 0), 0);
    EXPECT_EQ(value, 5);
}

// An independent reader of the wire format, written in Python from the format's description.
TEST(NBinaryCoderTest, PythonReaderAgreesOnEveryWireType)
{
    auto encoder = nMake<NBinaryEncoder>();
    ASSERT_EQ(encoder->encodeInt64(-123456789012, 3), 0);
    ASSERT_EQ(encoder->encodeUInt32(4000000000u, 70), 0);
    ASSERT_EQ(encoder->encodeFloat(-2.5f, 1), 0);
    ASSERT_EQ(encoder->encodeDouble(1e300, 2), 0);
    ASSERT_EQ(encoder->encodeBytes("\x00\xff", 2, 4), 0);
    ASSERT_EQ(encoder->encodeString(NSTR("Grüße"), 5), 0);
    ASSERT_EQ(encoder->encodeObject(nullptr, 6), 0);
    ASSERT_EQ(encoder->encodeObject(nMake<Nested>().get(), 7), 0);
    const char* program = R"(
import struct
def varint(b, p):
    v, s = 0, 0
    while True:
        c = b[p]; p += 1; v |= (c & 0x7f) << s; s += 7
        if c < 0x80: return v, p
def unzig(v): return (v >> 1) ^ -(v & 1)
def fields(b):
    p, out = 0, []
    while p < len(b):
        k, p = varint(b, p); k = unzig(k); f, t = k >> 3, k & 7
        if t == 0: v, p = varint(b, p); out.append((f, unzig(v)))
        elif t == 1: out.append((f, struct.unpack('<f', b[p:p+4])[0])); p += 4
        elif t == 2: out.append((f, struct.unpack('<d', b[p:p+8])[0])); p += 8
        elif t in (3, 4, 6):
            n, p = varint(b, p); n = unzig(n); v = b[p:p+n]; p += n
            out.append((f, v.hex() if t == 3 else v.decode() if t == 4 else fields(v)))
        elif t == 5: out.append((f, None))
    return out
print(repr(fields(sys.stdin.buffer.read())))
)";
    auto outcome = interop::python(program, encoder->buffer()->stdString());
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output,
        "[(3, -123456789012), (70, 4000000000), (1, -2.5), (2, 1e+300), (4, '00ff'), (5, 'Grüße'), "
        "(6, None), (7, [(0, -1)])]\n");
}
