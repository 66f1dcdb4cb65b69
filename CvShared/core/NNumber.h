// Boxed booleans, integers and floating-point numbers. Immutable; false, true and the int32
// numbers 0 to 9 are shared by the whole process.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

enum NNumberKind : uint32_t {
    kNNumberBool = 0,
    kNNumberInt32 = 1,
    kNNumberInt64 = 2,
    kNNumberFloat = 3,
    kNNumberDouble = 4,
    kNNumberUInt32 = 5,
    kNNumberUInt64 = 6,
};

class NNumber : public NObject {
    N_CLASS_NAME(NNumber)
public:
    N_QUERY_INTERFACE(NObject)

    // In-place constructors: the integer ones pick the narrowest kind like the creators.
    explicit NNumber(bool value);
    explicit NNumber(int32_t value);
    explicit NNumber(uint32_t value);
    explicit NNumber(int64_t value);
    explicit NNumber(uint64_t value);
    explicit NNumber(float value);
    explicit NNumber(double value);

    static NSmartPtr<NNumber> numberWithBool(int32_t value);
    static NSmartPtr<NNumber> trueNumber();
    static NSmartPtr<NNumber> falseNumber();
    static NSmartPtr<NNumber> numberWithInt(int32_t value);
    static NSmartPtr<NNumber> numberWithUnsignedInt(uint32_t value);
    static NSmartPtr<NNumber> numberWithInt64(int64_t value);
    static NSmartPtr<NNumber> numberWithUnsignedInt64(uint64_t value);
    static NSmartPtr<NNumber> numberWithFloat(float value);
    static NSmartPtr<NNumber> numberWithDouble(double value);

    bool boolValue() const;
    int32_t intValue() const;
    uint32_t unsignedIntValue() const;
    int64_t int64Value() const;
    uint64_t unsignedInt64Value() const;
    float floatValue() const;
    double doubleValue() const;

    uint32_t numberKind() const { return m_kind; }
    bool isInteger() const;
    bool isFloatingPoint() const { return m_kind == kNNumberFloat || m_kind == kNNumberDouble; }
    bool isInt32() const { return m_kind == kNNumberInt32; }
    bool fitsUnsignedInt() const;

    // -1, 0 or 1; compared as doubles as soon as one is floating-point (a NaN compares as 0).
    static int32_t compare(const NNumber* a, const NNumber* b);

    // Equal numbers hash alike whatever their kinds: integers hash their int64Value and
    // floating-point numbers the bits of their doubleValue.
    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override { return copy(); }

    // Builds the shared numbers once; releases them (also at process exit).
    static void initSharedNumbers();
    static void releaseSharedNumbers();

private:
    static NNumber* sharedNumber(int index);
    static NSmartPtr<NNumber> makeInt32(int32_t value);

    union {
        uint8_t b;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
        uint64_t raw;
    } m_value {};
    uint32_t m_kind = kNNumberInt32;
};
