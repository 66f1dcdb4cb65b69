#include "CvShared/NFormatter.h"

#include <cmath>
#include <cstring>
#include <string>

#include "CvShared/NString.h"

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

struct Directive {
    bool zero = false, left = false, plus = false, space = false;
    int width = -1, precision = -1;
    bool wide = false, longLong = false;
};

void pad(NFormatterSink& sink, int count)
{
    for (int i = 0; i < count; ++i)
        sink.writeChar(u' ');
}

void writeNumber(NFormatterSink& sink, const Directive& d, bool negative, const std::string& digits)
{
    std::string sign = negative ? "-" : d.plus ? "+" : d.space ? " " : "";
    int fill = d.width - int(sign.size() + digits.size());
    std::string field;
    if (fill > 0 && d.zero && !d.left)
        field = sign + std::string(size_t(fill), '0') + digits;
    else
        field = std::string(size_t(fill > 0 ? fill : 0), ' ') + sign + digits;
    sink.writeUTF8(field.data(), field.size());
}

std::string digitsOf(uint64_t value, unsigned radix, bool lower)
{
    const char* table = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), table[value % radix]);
        value /= radix;
    } while (value != 0);
    return digits;
}

template <class Unit>
int formatImpl(NFormatterSink& sink, const Unit* format, size_t length, NFormatArgs args)
{
    auto writeRun = [&](size_t from, size_t to) {
        if (to <= from)
            return;
        if constexpr (sizeof(Unit) == 1)
            sink.writeUTF8(reinterpret_cast<const char*>(format + from), to - from);
        else
            sink.writeCharacters(reinterpret_cast<const char16_t*>(format + from), to - from);
    };
    size_t next = 0;
    int count = 0;
    size_t i = 0;
    while (i < length && format[i] != 0) {
        size_t start = i;
        while (i < length && format[i] != 0 && format[i] != '%')
            ++i;
        writeRun(start, i);
        if (i >= length || format[i] == 0)
            break;
        ++i;
        Directive d;
        for (; i < length; ++i) {
            Unit c = format[i];
            if (c == '0') d.zero = true;
            else if (c == '-') d.left = true;
            else if (c == '+') d.plus = true;
            else if (c == ' ') d.space = true;
            else break;
        }
        if (i < length && format[i] >= '1' && format[i] <= '9') {
            d.width = 0;
            for (int n = 0; n < 10 && i < length && format[i] >= '0' && format[i] <= '9'; ++n, ++i)
                d.width = d.width * 10 + int(format[i] - '0');
        }
        if (i < length && format[i] == '.') {
            ++i;
            d.precision = 0;
            for (int n = 0; n < 10 && i < length && format[i] >= '0' && format[i] <= '9'; ++n, ++i)
                d.precision = d.precision * 10 + int(format[i] - '0');
        }
        while (i < length && (format[i] == 'l' || format[i] == 'h')) {
            if (format[i] == 'l') {
                if (d.wide)
                    d.longLong = true;
                d.wide = true;
            }
            ++i;
        }
        if (i >= length || format[i] == 0)
            break;
        Unit conversion = format[i++];
        if (conversion == '%') {
            sink.writeChar(u'%');
            ++count;
            continue;
        }
        if (std::strchr("diuoxXbpcCsSfNOn@", int(conversion)) == nullptr || conversion == 0)
            continue;
        ++count;
        if (next >= args.size())
            continue;
        const NFormatArg& arg = args[next++];
        switch (conversion) {
        case 'd':
        case 'i': {
            int64_t value = arg.signedValue();
            if (!d.longLong && arg.bits() == 64)
                value = int32_t(uint32_t(uint64_t(value)));
            writeNumber(sink, d, value < 0, digitsOf(value < 0 ? 0 - uint64_t(value) : uint64_t(value), 10, false));
            break;
        }
        case 'u': case 'o': case 'x': case 'X': case 'b': case 'p': {
            uint64_t value = arg.kind() == NFormatArg::Kind::Pointer ? uint64_t(uintptr_t(arg.pointerValue()))
                                                                     : arg.unsignedValue();
            if (conversion != 'p' && !d.longLong)
                value = uint32_t(value);
            unsigned radix = conversion == 'u' ? 10 : conversion == 'o' ? 8 : conversion == 'b' ? 2 : 16;
            writeNumber(sink, d, false, digitsOf(value, radix, conversion != 'X'));
            break;
        }
        case 'c':
            sink.writeChar(char16_t(int16_t(int8_t(arg.signedValue()))));
            break;
        case 'C':
            sink.writeChar(char16_t(arg.unsignedValue()));
            break;
        case 'f': {
            double value = arg.doubleValue();
            int precision = d.precision < 0 ? 6 : d.precision;
            double scaled = std::round(std::fabs(value) * std::pow(10.0, precision));
            uint64_t whole = uint64_t(scaled);
            uint64_t divisor = uint64_t(std::pow(10.0, precision));
            std::string digits = std::to_string(whole / divisor);
            if (precision > 0) {
                std::string fraction = std::to_string(whole % divisor);
                digits += "." + std::string(size_t(precision) - fraction.size(), '0') + fraction;
            }
            writeNumber(sink, d, value < 0, digits);
            break;
        }
        case 's':
        case 'S': {
            std::u16string text;
            if (arg.kind() == NFormatArg::Kind::CString && arg.cString() != nullptr) {
                auto s = NString::stringWithUTF8String(arg.cString());
                if (s)
                    text = s->view();
            } else if (arg.kind() == NFormatArg::Kind::UTF16String && arg.utf16String() != nullptr) {
                text = arg.utf16String();
            }
            int fill = d.width - int(text.size());
            if (!d.left)
                pad(sink, fill);
            sink.writeCharacters(text.data(), text.size());
            if (d.left)
                pad(sink, fill);
            break;
        }
        default: {
            const NObject* object = arg.objectValue();
            if (object == nullptr) {
                sink.writeUTF8("(null)", 6);
            } else {
                auto description = object->description();
                sink.writeString(description);
            }
            break;
        }
        }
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
