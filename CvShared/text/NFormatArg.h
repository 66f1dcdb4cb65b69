// One argument of the printf-like formatter, carried with its type, so that a conversion
// can never read an argument as something it is not.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "CvShared/core/NObject.h"

class NFormatArg {
public:
    enum class Kind : uint8_t { Signed, Unsigned, Double, CString, UTF16String, Object, Pointer };

    NFormatArg(bool value) : m_kind(Kind::Signed), m_bits(32) { m_value.i = value; }
    NFormatArg(char value) : m_kind(Kind::Signed), m_bits(8) { m_value.i = value; }
    NFormatArg(signed char value) : m_kind(Kind::Signed), m_bits(8) { m_value.i = value; }
    NFormatArg(unsigned char value) : m_kind(Kind::Unsigned), m_bits(8) { m_value.u = value; }
    NFormatArg(char16_t value) : m_kind(Kind::Unsigned), m_bits(16) { m_value.u = value; }
    NFormatArg(short value) : m_kind(Kind::Signed), m_bits(16) { m_value.i = value; }
    NFormatArg(unsigned short value) : m_kind(Kind::Unsigned), m_bits(16) { m_value.u = value; }
    NFormatArg(int value) : m_kind(Kind::Signed), m_bits(32) { m_value.i = value; }
    NFormatArg(unsigned value) : m_kind(Kind::Unsigned), m_bits(32) { m_value.u = value; }
    NFormatArg(long value) : m_kind(Kind::Signed), m_bits(64) { m_value.i = value; }
    NFormatArg(unsigned long value) : m_kind(Kind::Unsigned), m_bits(64) { m_value.u = value; }
    NFormatArg(long long value) : m_kind(Kind::Signed), m_bits(64) { m_value.i = value; }
    NFormatArg(unsigned long long value) : m_kind(Kind::Unsigned), m_bits(64) { m_value.u = value; }
    NFormatArg(float value) : m_kind(Kind::Double), m_bits(64) { m_value.d = value; }
    NFormatArg(double value) : m_kind(Kind::Double), m_bits(64) { m_value.d = value; }
    NFormatArg(const char* value) : m_kind(Kind::CString), m_bits(64) { m_value.s = value; }
    NFormatArg(char* value) : NFormatArg(static_cast<const char*>(value)) {}
    NFormatArg(const char16_t* value) : m_kind(Kind::UTF16String), m_bits(64) { m_value.w = value; }
    NFormatArg(const NObject* value) : m_kind(Kind::Object), m_bits(64) { m_value.o = value; }
    NFormatArg(char16_t* value) : NFormatArg(static_cast<const char16_t*>(value)) {}
    NFormatArg(std::nullptr_t) : m_kind(Kind::Object), m_bits(64) { m_value.o = nullptr; }
    // Objects print by their description; any other pointer prints as its address.
    template <class T>
    NFormatArg(const T* value) : m_bits(64)
    {
        if constexpr (std::is_base_of_v<NObject, T>) {
            m_kind = Kind::Object;
            m_value.o = value;
        } else {
            m_kind = Kind::Pointer;
            m_value.p = value;
        }
    }
    template <class T>
    NFormatArg(const NSmartPtr<T>& value) : NFormatArg(value.get())
    {
    }

    Kind kind() const { return m_kind; }
    // Width in bits of the integer the caller passed (8, 16, 32 or 64).
    int bits() const { return m_bits; }
    int64_t signedValue() const { return m_value.i; }
    uint64_t unsignedValue() const { return m_value.u; }
    double doubleValue() const { return m_value.d; }
    const char* cString() const { return m_value.s; }
    const char16_t* utf16String() const { return m_value.w; }
    const NObject* objectValue() const { return m_value.o; }
    const void* pointerValue() const { return m_value.p; }

private:
    Kind m_kind;
    uint8_t m_bits;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char* s;
        const char16_t* w;
        const NObject* o;
        const void* p;
    } m_value;
};

// The argument list of one formatting call.
using NFormatArgs = std::span<const NFormatArg>;

// Builds the typed argument list of a variadic formatting call on the caller's stack.
#define N_FORMAT_ARGS(args)                                                            \
    const NFormatArg nFormatArgStorage[sizeof...(args) + 1] = {NFormatArg(args)..., 0}; \
    const NFormatArgs nFormatArgList(nFormatArgStorage, sizeof...(args))
