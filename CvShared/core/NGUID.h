// 16-byte identifiers laid out as a GUID structure (a little-endian 32-bit and two 16-bit
// fields, then eight single bytes), with a plain and a braced text form.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NData;

class NGUID final : public NObject {
    N_CLASS_NAME(NGUID)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NGUID(const uint8_t bytes[16]);

    // 128 random bits from the system's random source; null when that source fails.
    static NSmartPtr<NGUID> createGUID();
    // Bytes 0-11 zero, bytes 12-15 the value in big-endian order.
    static NSmartPtr<NGUID> guidWithInt(int32_t value);
    // Bytes 0-7 = a and 8-15 = b, each little-endian.
    static NSmartPtr<NGUID> guidWithWords(uint64_t a, uint64_t b);
    static NSmartPtr<NGUID> guidWithBytes(const uint8_t bytes[16]);
    // The plain form (white space around it allowed, either case); null when it does not parse.
    static NSmartPtr<NGUID> guidWithString(const NString* text);
    // 0 with the 16 bytes filled, -1 when the text is not the plain form.
    static int32_t parseString(const NString* text, uint8_t bytes[16]);

    // XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX in upper case.
    NSmartPtr<NString> string() const;
    NSmartPtr<NData> data() const;
    const uint8_t* bytes() const { return m_bytes; }

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    // The braced form.
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;

private:
    uint8_t m_bytes[16];
};
