// The tagged binary coder: objects as compact sequences of numbered fields. A wire format of
// the own protocol: a message is a plain concatenation of fields, each a varint key
// (field number × 8 + wire type, zigzag) and a value.
//
// Wire types: 0 varint, 1 float (4 bytes LE), 2 double (8 bytes LE), 3 bytes, 4 UTF-8 string,
// 5 null object, 6 nested message, 7 invalid. Types 3, 4 and 6 carry a zigzag varint length.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"

class NData;
class NMutableData;
class NNumber;
class NOutputStream;
class NString;

enum NBinaryWireType : uint32_t {
    kNBinaryWireVarint = 0,
    kNBinaryWireFloat = 1,
    kNBinaryWireDouble = 2,
    kNBinaryWireBytes = 3,
    kNBinaryWireString = 4,
    kNBinaryWireNull = 5,
    kNBinaryWireMessage = 6,
    kNBinaryWireInvalid = 7,
};

// Every encode writes one complete field and returns 0 or the output stream's first failure.
class MDataEncoder : public virtual MObject {
    N_CLASS_NAME(MDataEncoder)
public:
    virtual int32_t encodeUInt8(uint8_t value, int64_t field) = 0;
    virtual int32_t encodeUInt16(uint16_t value, int64_t field) = 0;
    virtual int32_t encodeUInt32(uint32_t value, int64_t field) = 0;
    virtual int32_t encodeUInt64(uint64_t value, int64_t field) = 0;
    virtual int32_t encodeInt8(int8_t value, int64_t field) = 0;
    virtual int32_t encodeInt16(int16_t value, int64_t field) = 0;
    virtual int32_t encodeInt32(int32_t value, int64_t field) = 0;
    virtual int32_t encodeInt64(int64_t value, int64_t field) = 0;
    virtual int32_t encodeLong(int64_t value, int64_t field) = 0;
    virtual int32_t encodeFloat(float value, int64_t field) = 0;
    virtual int32_t encodeDouble(double value, int64_t field) = 0;
    virtual int32_t encodeBytes(const void* bytes, uint64_t length, int64_t field) = 0;
    // Booleans and signed integers in zigzag form, unsigned ones rotated; -1 for another kind.
    virtual int32_t encodeNumber(const NNumber* number, int64_t field) = 0;
    virtual int32_t encodeString(const NString* string, int64_t field) = 0;
    // Null, NString, NNumber, NData or an MDataCoding object; -1 for anything else.
    virtual int32_t encodeObject(MObject* object, int64_t field) = 0;
    // A new buffer encoder for a nested message.
    virtual NSmartPtr<MDataEncoder> createEncoder() = 0;
    // Writes a nested buffer encoder's bytes as a wire type 6 field.
    virtual int32_t encodeEncoder(MDataEncoder* nested, int64_t field) = 0;
};

// Typed reads by field number and occurrence index (0 for the first): 0, -9 when there is no
// such occurrence or it has another wire type, -1 on failure, -10 when a length-delimited
// value runs past the end of the message (the output is then left alone).
class MDataDecoder : public virtual MObject {
    N_CLASS_NAME(MDataDecoder)
public:
    virtual int32_t decodeUInt8(uint8_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeUInt16(uint16_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeUInt32(uint32_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeUInt64(uint64_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeInt8(int8_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeInt16(int16_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeInt32(int32_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeInt64(int64_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeLong(int64_t* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeFloat(float* out, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeDouble(double* out, int64_t field, uint64_t index) = 0;
    // Copies a wire type 3 value whose length equals the expected one (-1 otherwise).
    virtual int32_t decodeBytes(void* buffer, uint64_t expectedLength, int64_t field, uint64_t index) = 0;
    virtual int32_t decodeData(NSmartPtr<NData>* out, int64_t field, uint64_t index) = 0;
    // Bytes that are not valid UTF-8 give a null string with result 0.
    virtual int32_t decodeString(NSmartPtr<NString>* out, int64_t field, uint64_t index) = 0;
    // Wire types 0-4 as objects; a null field gives the shared NNull and -9.
    virtual int32_t decodeObject(NSmartPtr<NObject>* out, int64_t field, uint64_t index) = 0;
    virtual uint64_t fieldCount() = 0;
    // The field number of the i-th scanned field; -1 when i is not below fieldCount.
    virtual int64_t fieldNumberAtIndex(uint64_t i) = 0;
    virtual uint64_t countOfField(int64_t field) = 0;
    // A decoder over a nested message, sharing this decoder's bytes.
    virtual int32_t decodeDecoder(NSmartPtr<MDataDecoder>* out, int64_t field, uint64_t index) = 0;
};

// An object that writes its own fields into an encoder and reads them back.
class MDataCoding : public virtual MObject {
    N_CLASS_NAME(MDataCoding)
public:
    virtual int32_t encodeWithEncoder(MDataEncoder* encoder) = 0;
    virtual int32_t decodeWithDecoder(MDataDecoder* decoder) = 0;
};

class NBinaryEncoder : public NObject, public MDataEncoder {
    N_CLASS_NAME(NBinaryEncoder)
public:
    N_QUERY_INTERFACE(NObject, MDataEncoder)

    // Appends to an NMutableData of its own.
    NBinaryEncoder();
    // Writes every piece to the stream.
    explicit NBinaryEncoder(NOutputStream* output);

    // The bytes written so far; null for a stream encoder.
    NMutableData* buffer() const { return m_buffer.get(); }

    int32_t encodeUInt8(uint8_t value, int64_t field) override;
    int32_t encodeUInt16(uint16_t value, int64_t field) override;
    int32_t encodeUInt32(uint32_t value, int64_t field) override;
    int32_t encodeUInt64(uint64_t value, int64_t field) override;
    int32_t encodeInt8(int8_t value, int64_t field) override;
    int32_t encodeInt16(int16_t value, int64_t field) override;
    int32_t encodeInt32(int32_t value, int64_t field) override;
    int32_t encodeInt64(int64_t value, int64_t field) override;
    int32_t encodeLong(int64_t value, int64_t field) override;
    int32_t encodeFloat(float value, int64_t field) override;
    int32_t encodeDouble(double value, int64_t field) override;
    int32_t encodeBytes(const void* bytes, uint64_t length, int64_t field) override;
    int32_t encodeNumber(const NNumber* number, int64_t field) override;
    int32_t encodeString(const NString* string, int64_t field) override;
    int32_t encodeObject(MObject* object, int64_t field) override;
    NSmartPtr<MDataEncoder> createEncoder() override;
    int32_t encodeEncoder(MDataEncoder* nested, int64_t field) override;

    // The key and length of a bytes (3) or nested message (6) field whose value the next writes make: the
    // record's own fields, or bytes the caller puts straight into buffer(). A large value then needs no
    // buffer of its own and is not copied twice.
    int32_t encodeLengthHeader(uint32_t wireType, uint64_t length, int64_t field);
    // The size of that header.
    static uint64_t lengthHeaderSize(uint32_t wireType, uint64_t length, int64_t field);

protected:
    ~NBinaryEncoder() override;

private:
    int32_t writeBytes(const void* bytes, uint64_t length);
    int32_t writeVarintField(int64_t field, uint64_t wireValue);
    // The key, then the low size bytes of the bits, little-endian.
    int32_t writeFixedField(int64_t field, uint32_t wireType, uint64_t bits, int size);
    int32_t writeLengthDelimited(int64_t field, uint32_t wireType, const void* bytes, uint64_t length);

    NSmartPtr<NMutableData> m_buffer;
    NSmartPtr<NOutputStream> m_output;
};

class NBinaryDecoder : public NObject, public MDataDecoder {
    N_CLASS_NAME(NBinaryDecoder)
public:
    N_QUERY_INTERFACE(NObject, MDataDecoder)

    NBinaryDecoder();
    // May live on the caller's stack.
    ~NBinaryDecoder() override;

    // Records every field of the bytes, which the caller keeps alive and unchanged while this
    // decoder (or a nested one) is used. 0, or -1 for a cut-off varint, a negative or
    // overflowing length, or wire type 7. Called once per decoder.
    int32_t scanFields(const void* bytes, uint64_t length);

    // The length of a wire type 3 field without reading its bytes, or a negative code.
    int64_t dataLength(int64_t field, uint64_t index);

    int32_t decodeUInt8(uint8_t* out, int64_t field, uint64_t index) override;
    int32_t decodeUInt16(uint16_t* out, int64_t field, uint64_t index) override;
    int32_t decodeUInt32(uint32_t* out, int64_t field, uint64_t index) override;
    int32_t decodeUInt64(uint64_t* out, int64_t field, uint64_t index) override;
    int32_t decodeInt8(int8_t* out, int64_t field, uint64_t index) override;
    int32_t decodeInt16(int16_t* out, int64_t field, uint64_t index) override;
    int32_t decodeInt32(int32_t* out, int64_t field, uint64_t index) override;
    int32_t decodeInt64(int64_t* out, int64_t field, uint64_t index) override;
    int32_t decodeLong(int64_t* out, int64_t field, uint64_t index) override;
    int32_t decodeFloat(float* out, int64_t field, uint64_t index) override;
    int32_t decodeDouble(double* out, int64_t field, uint64_t index) override;
    int32_t decodeBytes(void* buffer, uint64_t expectedLength, int64_t field, uint64_t index) override;
    int32_t decodeData(NSmartPtr<NData>* out, int64_t field, uint64_t index) override;
    // A wire type 3 value where it lies in the scanned bytes, without a copy: valid while they are.
    int32_t decodeBytesInPlace(const uint8_t** outBytes, uint64_t* outLength, int64_t field, uint64_t index);
    int32_t decodeString(NSmartPtr<NString>* out, int64_t field, uint64_t index) override;
    int32_t decodeObject(NSmartPtr<NObject>* out, int64_t field, uint64_t index) override;
    uint64_t fieldCount() override { return m_keys.size(); }
    int64_t fieldNumberAtIndex(uint64_t i) override;
    uint64_t countOfField(int64_t field) override;
    int32_t decodeDecoder(NSmartPtr<MDataDecoder>* out, int64_t field, uint64_t index) override;

private:
    // One field's position in the index: fields sorted by number, occurrences in written order.
    struct IndexEntry {
        int64_t field;
        uint64_t ordinal;
        bool operator<(const IndexEntry& other) const
        {
            return field != other.field ? field < other.field : ordinal < other.ordinal;
        }
    };

    int32_t readVarint(uint64_t position, uint64_t* value, uint64_t* next) const;
    void buildIndex();
    // The ordinal of the occurrence in the scanned fields, or -9.
    int32_t findField(int64_t field, uint64_t index, uint64_t* ordinal) const;
    int32_t findValue(int64_t field, uint64_t index, uint32_t wireType, uint64_t* offset) const;
    int32_t readInteger(int64_t field, uint64_t index, uint64_t* value) const;
    template <class T> int32_t readNarrowed(T* out, int64_t field, uint64_t index) const;
    // The value of a length-delimited field: -9 for another wire type, -1 for a bad length,
    // -10 when it runs past the end.
    int32_t findBytes(int64_t field, uint64_t index, uint32_t wireType, const uint8_t** bytes, uint64_t* length) const;
    // The 4- or 8-byte value of the field at the ordinal, as float or double by the output.
    template <class T> int32_t readReal(uint64_t ordinal, T* out) const;
    // A float or double field into either width.
    template <class T> int32_t decodeReal(T* out, int64_t field, uint64_t index) const;

    const uint8_t* m_bytes = nullptr;
    uint64_t m_length = 0;
    std::vector<int64_t> m_keys;
    std::vector<uint64_t> m_offsets;
    std::vector<IndexEntry> m_index;
};
