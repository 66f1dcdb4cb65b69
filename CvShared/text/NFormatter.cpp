#include "CvShared/text/NFormatter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "CvShared/text/NASCII.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NUnicode.h"

void NFormatterMutableStringSink::writeCharacters(const char16_t* units, size_t count)
{
    m_string->appendCharacters(units, count);
}

void NFormatterMutableStringSink::writeUTF8(const char* bytes, size_t length)
{
    m_string->appendUTF8(bytes, length);
}

void NFormatterMutableStringSink::writeString(const NString* string)
{
    m_string->appendString(string);
}

namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

void NFormatterUTF8Sink::writeCharacters(const char16_t* units, size_t count)
{
    if (count == 0)
        return;
    if (m_pendingHigh != 0) {
        const char16_t pair[2] = { m_pendingHigh, units[0] };
        m_pendingHigh = 0;
        if (isLowSurrogate(units[0])) {
            char bytes[4];
            size_t written = 0;
            NUTF16ToUTF8(bytes, pair, 2, nullptr, &written, true);
            m_out.append(bytes, written);
            ++units, --count;
        } else {
            m_out.append(kReplacementCharacter);
        }
    }
    while (count > 0) {
        const size_t start = m_out.size();
        m_out.resize(start + count * 3);
        size_t consumed = 0, written = 0;
        const bool complete = NUTF16ToUTF8(m_out.data() + start, units, count, &consumed, &written, true);
        m_out.resize(start + written);
        if (complete)
            return;
        units += consumed, count -= consumed;
        // A high surrogate at the end of a piece may find its pair at the start of the next.
        if (count == 1 && isHighSurrogate(units[0])) {
            m_pendingHigh = units[0];
            return;
        }
        m_out.append(kReplacementCharacter);
        ++units, --count;
    }
}

void NFormatterUTF8Sink::writeUTF8(const char* bytes, size_t length)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    size_t valid = 0;
    while (valid < length) {
        if (data[valid] < 0x80) {
            ++valid;
            continue;
        }
        char32_t codePoint;
        const size_t used = NUTF8DecodeOne(data + valid, length - valid, &codePoint);
        if (used == 0)
            break;
        valid += used;
    }
    if (valid == 0)
        return;
    finish();
    m_out.append(bytes, valid);
}

void NFormatterUTF8Sink::writeString(const NString* string)
{
    if (string == nullptr)
        return;
    const std::u16string_view units = string->view();
    writeCharacters(units.data(), units.size());
}

void NFormatterUTF8Sink::finish()
{
    if (m_pendingHigh == 0)
        return;
    m_pendingHigh = 0;
    m_out.append(kReplacementCharacter);
}

namespace {

using Kind = NFormatArg::Kind;

enum Flag : unsigned { kZero = 1, kLeft = 2, kPlus = 4, kSpace = 8, kLowerHex = 16 };

struct Directive {
    unsigned flags = 0;
    int32_t width = -1;
    int32_t precision = -1;
};

// Collects output in a stack buffer, so that the sink sees a few long runs.
class Output {
public:
    explicit Output(NFormatterSink& sink)
        : m_sink(sink)
    {
    }
    ~Output() { flush(); }

    void put(char16_t unit)
    {
        if (m_count == kCapacity)
            flush();
        m_buffer[m_count++] = unit;
    }
    void putRepeated(char16_t unit, size_t count)
    {
        while (count-- > 0)
            put(unit);
    }
    void putASCII(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            put(char16_t(uint8_t(text[i])));
    }
    void putUnits(const char16_t* units, size_t count)
    {
        if (count > kCapacity - m_count) {
            flush();
            if (count > kCapacity) {
                m_sink.writeCharacters(units, count);
                return;
            }
        }
        std::memcpy(m_buffer + m_count, units, count * sizeof(char16_t));
        m_count += count;
    }
    void putString(const NString* string)
    {
        flush();
        m_sink.writeString(string);
    }
    // Decodes UTF-8 text; an invalid sequence ends the run.
    void putUTF8(const char* bytes, size_t length)
    {
        auto data = reinterpret_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < length;) {
            if (data[i] < 0x80) {
                put(data[i++]);
                continue;
            }
            char32_t codePoint;
            size_t used = NUTF8DecodeOne(data + i, length - i, &codePoint);
            if (used == 0)
                return;
            if (codePoint >= 0x10000) {
                put(char16_t(0xD800 + ((codePoint - 0x10000) >> 10)));
                put(char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
            } else {
                put(char16_t(codePoint));
            }
            i += used;
        }
    }
    void flush()
    {
        if (m_count > 0)
            m_sink.writeCharacters(m_buffer, m_count);
        m_count = 0;
    }

private:
    static constexpr size_t kCapacity = 512;
    NFormatterSink& m_sink;
    char16_t m_buffer[kCapacity];
    size_t m_count = 0;
};

bool isInteger(const NFormatArg& arg)
{
    return arg.kind() == Kind::Signed || arg.kind() == Kind::Unsigned;
}

bool isPointerKind(const NFormatArg& arg)
{
    return arg.kind() == Kind::CString || arg.kind() == Kind::UTF16String || arg.kind() == Kind::Object
        || arg.kind() == Kind::Pointer;
}

bool isNullPointer(const NFormatArg& arg)
{
    return isPointerKind(arg) && arg.pointerValue() == nullptr;
}

// The argument's bits at its own width, as the caller passed it.
uint64_t unsignedBits(const NFormatArg& arg)
{
    uint64_t value = arg.unsignedValue();
    return arg.bits() >= 64 ? value : value & ((uint64_t(1) << arg.bits()) - 1);
}

int64_t signedBits(const NFormatArg& arg)
{
    if (arg.kind() == Kind::Signed || arg.bits() >= 64)
        return arg.signedValue();
    int shift = 64 - arg.bits();
    return int64_t(arg.unsignedValue() << shift) >> shift;
}

// Sign, zero padding and digits, spaces on the left: the "-" flag only turns zero padding off.
void putNumberField(Output& out, const Directive& d, char sign, const char* digits, size_t digitCount)
{
    size_t used = digitCount + (sign != 0 ? 1 : 0);
    size_t fill = d.width > 0 && size_t(d.width) > used ? size_t(d.width) - used : 0;
    bool zeroPad = (d.flags & kZero) != 0 && (d.flags & kLeft) == 0;
    if (!zeroPad)
        out.putRepeated(u' ', fill);
    if (sign != 0)
        out.put(char16_t(sign));
    if (zeroPad)
        out.putRepeated(u'0', fill);
    out.putASCII(digits, digitCount);
}

char signFor(const Directive& d, bool negative)
{
    return negative ? '-' : (d.flags & kPlus) ? '+' : (d.flags & kSpace) ? ' ' : 0;
}

void putInteger(Output& out, const Directive& d, bool negative, uint64_t magnitude, unsigned radix)
{
    const char* table = (d.flags & kLowerHex) ? "0123456789abcdef" : "0123456789ABCDEF";
    char digits[64];
    size_t at = sizeof digits;
    do {
        digits[--at] = table[magnitude % radix];
        magnitude /= radix;
    } while (magnitude != 0);
    putNumberField(out, d, signFor(d, negative), digits + at, sizeof digits - at);
}

// N = |value| x 10^p rounded half away from zero; then N / 10^p "." N mod 10^p. Values too
// large for that, and non-finite ones, are written exactly by to_chars in the C locale.
void putFixed(Output& out, Directive d, double value)
{
    int precision = d.precision < 0 ? 6 : std::min(d.precision, 100);
    if (d.width > 256)
        d.width = 256;
    bool negative = value < 0;
    double magnitude = std::fabs(value);
    char digits[512];
    size_t count = 0;
    double scaled
        = std::isfinite(magnitude) && precision <= 19 ? std::round(magnitude * std::pow(10.0, precision)) : INFINITY;
    if (scaled < 1.8e19) {
        uint64_t whole = uint64_t(scaled);
        uint64_t divisor = 1;
        for (int i = 0; i < precision; ++i)
            divisor *= 10;
        auto end = std::to_chars(digits, digits + sizeof digits, whole / divisor).ptr;
        if (precision > 0) {
            *end++ = '.';
            uint64_t fraction = whole % divisor;
            for (int i = precision - 1; i >= 0; --i) {
                end[i] = char('0' + fraction % 10);
                fraction /= 10;
            }
            end += precision;
        }
        count = size_t(end - digits);
    } else if (std::isnan(magnitude)) {
        std::memcpy(digits, "nan", 3), count = 3, negative = false;
    } else if (std::isinf(magnitude)) {
        std::memcpy(digits, "inf", 3), count = 3;
    } else {
        auto result = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, precision);
        count = result.ec == std::errc() ? size_t(result.ptr - digits) : 0;
    }
    putNumberField(out, d, signFor(d, negative), digits, count);
}

void putPadded(Output& out, const Directive& d, const char16_t* units, size_t count)
{
    size_t fill = d.width > 0 && size_t(d.width) > count ? size_t(d.width) - count : 0;
    if ((d.flags & kLeft) == 0)
        out.putRepeated(u' ', fill);
    out.putUnits(units, count);
    if ((d.flags & kLeft) != 0)
        out.putRepeated(u' ', fill);
}

// A UTF-8 argument of s: decoded first so that the width counts UTF-16 units; invalid text
// writes nothing.
void putCString(Output& out, const Directive& d, const char* text)
{
    size_t length = std::strlen(text);
    if (d.width <= 0) {
        if (NUTF8CharacterCount(text, length) >= 0)
            out.putUTF8(text, length);
        return;
    }
    char16_t stackUnits[1024];
    std::u16string heapUnits;
    char16_t* units = stackUnits;
    if (length > std::size(stackUnits)) {
        heapUnits.resize(length);
        units = heapUnits.data();
    }
    size_t count = 0;
    if (NUTF8ToUTF16(units, text, length, &count))
        putPadded(out, d, units, count);
}

// Writes one conversion; false when the argument is not of a kind the conversion takes.
bool putConversion(Output& out, const Directive& directive, char16_t conversion, const NFormatArg& arg)
{
    Directive d = directive;
    switch (conversion) {
    case 'd':
    case 'i': {
        if (!isInteger(arg))
            return false;
        int64_t value = signedBits(arg);
        putInteger(out, d, value < 0, value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value), 10);
        return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'b':
        if (!isInteger(arg))
            return false;
        if (conversion == 'x')
            d.flags |= kLowerHex;
        putInteger(out, d, false, unsignedBits(arg),
            conversion == 'u'       ? 10
                : conversion == 'o' ? 8
                : conversion == 'b' ? 2
                                    : 16);
        return true;
    case 'p':
        if (!isInteger(arg) && !isPointerKind(arg))
            return false;
        d.flags |= kLowerHex;
        putInteger(out, d, false, isInteger(arg) ? unsignedBits(arg) : uint64_t(uintptr_t(arg.pointerValue())), 16);
        return true;
    case 'c':
        if (!isInteger(arg))
            return false;
        out.put(char16_t(arg.unsignedValue() & 0xFF));
        return true;
    case 'C':
        if (!isInteger(arg))
            return false;
        out.put(char16_t(arg.unsignedValue() & 0xFFFF));
        return true;
    case 'f':
        if (arg.kind() != Kind::Double)
            return false;
        putFixed(out, d, arg.doubleValue());
        return true;
    case 's':
    case 'S':
        if (isNullPointer(arg))
            return true;
        if (arg.kind() == Kind::CString) {
            putCString(out, d, arg.cString());
            return true;
        }
        if (arg.kind() == Kind::UTF16String) {
            const char16_t* text = arg.utf16String();
            putPadded(out, d, text, std::char_traits<char16_t>::length(text));
            return true;
        }
        return false;
    default: // @, N, O, n
        if (isNullPointer(arg)) {
            out.putASCII("(null)", 6);
            return true;
        }
        if (arg.kind() != Kind::Object)
            return false;
        out.putString(arg.objectValue()->description());
        return true;
    }
}

bool isConversion(char16_t c)
{
    return c < 0x80 && c != 0 && std::strchr("diuoxXbpcCsSf@NOn", int(c)) != nullptr;
}

template <class Unit> int formatImpl(NFormatterSink& sink, const Unit* format, size_t length, NFormatArgs args)
{
    Output out(sink);
    size_t next = 0;
    int count = 0;
    size_t i = 0;
    auto at = [&](size_t index) -> char16_t { return index < length ? char16_t(format[index]) : 0; };
    while (i < length && format[i] != 0) {
        size_t start = i;
        while (i < length && format[i] != 0 && format[i] != '%')
            ++i;
        if constexpr (sizeof(Unit) == 1)
            out.putUTF8(reinterpret_cast<const char*>(format + start), i - start);
        else
            out.putUnits(reinterpret_cast<const char16_t*>(format + start), i - start);
        if (at(i) != '%')
            break;
        ++i;
        Directive d;
        for (;; ++i) {
            char16_t c = at(i);
            if (c == '0')
                d.flags |= kZero;
            else if (c == '-')
                d.flags |= kLeft;
            else if (c == '+')
                d.flags |= kPlus;
            else if (c == ' ')
                d.flags |= kSpace;
            else
                break;
        }
        if (at(i) >= '1' && at(i) <= '9') {
            int64_t width = 0;
            for (int n = 0; n < 10 && at(i) >= '0' && at(i) <= '9'; ++n, ++i)
                width = width * 10 + (at(i) - '0');
            d.width = int32_t(std::min<int64_t>(width, kNFormatMaxWidth));
        }
        if (at(i) == '.') {
            ++i;
            int64_t precision = 0;
            for (int n = 0; n < 10 && at(i) >= '0' && at(i) <= '9'; ++n, ++i)
                precision = precision * 10 + (at(i) - '0');
            d.precision = int32_t(std::min<int64_t>(precision, kNFormatMaxWidth));
        }
        while (at(i) == 'l' || at(i) == 'h')
            ++i;
        char16_t conversion = at(i);
        if (conversion == 0 || conversion >= 0x80)
            continue; // cut off, or a byte of literal text: the directive is dropped
        ++i;
        if (conversion == '%') {
            out.put(u'%');
            ++count;
            continue;
        }
        if (!isConversion(conversion)) {
            // Dropped; a letter stands where C expects a conversion, so it takes its argument
            // and the later conversions stay on their own.
            if (NIsASCIILetter(conversion) && next < args.size())
                ++next;
            continue;
        }
        if (next >= args.size() || !putConversion(out, d, conversion, args[next])) {
            out.putASCII(kNFormatBadArgument, sizeof kNFormatBadArgument - 1);
            if (next < args.size())
                ++next;
            continue;
        }
        ++next;
        ++count;
    }
    return count;
}

} // namespace

int NFormatter::formatV(NFormatterSink& sink, const char* format, size_t formatLength, NFormatArgs args)
{
    return formatImpl(sink, format, formatLength, args);
}

int NFormatter::formatV(NFormatterSink& sink, const char16_t* format, size_t formatLength, NFormatArgs args)
{
    return formatImpl(sink, format, formatLength, args);
}
