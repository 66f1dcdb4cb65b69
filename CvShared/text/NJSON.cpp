#include "CvShared/text/NJSON.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NASCII.h"
#include "CvShared/text/NString.h"

namespace {

bool isTokenUnit(char16_t unit)
{
    return NIsASCIIAlphanumeric(unit) || unit == u'+' || unit == u'-' || unit == u'.';
}

template <class T> bool parseWhole(const std::string& text, T& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

// Integers as int32 when they fit, else int64, else a decimal reading into a double. A token that is no
// number at all (abc, nan, inf) is none: the caller reports it as a syntax error.
NSmartPtr<NObject> numberFromToken(std::string token)
{
    int32_t int32Value;
    if (parseWhole(token, int32Value))
        return NNumber::numberWithInt(int32Value);
    int64_t int64Value;
    if (parseWhole(token, int64Value))
        return NNumber::numberWithInt64(int64Value);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (first != last && *first == '+')
        ++first;
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || !(NIsDigit(uint8_t(*digits)) || *digits == '.'))
        return nullptr;
    double doubleValue = 0.0;
    auto [end, error] = std::from_chars(first, last, doubleValue);
    if (end != last || (error != std::errc() && error != std::errc::result_out_of_range))
        return nullptr;
    // Out of range keeps the platform's reading: an infinity, or zero for an underflow.
    if (error == std::errc::result_out_of_range)
        doubleValue = std::strtod(first, nullptr);
    return NNumber::numberWithDouble(doubleValue);
}

class JSONWriter {
public:
    explicit JSONWriter(NMutableString* out)
        : m_out(out)
    {
    }

    bool writeValue(const NObject* object, uint32_t depth)
    {
        // A tree that shares subtrees can stand for far more text than memory holds.
        if (m_pending.size() > NJSON::kMaxTextLength) {
            m_tooLong = true;
            return false;
        }
        if (object == nullptr || queryInterfaceAs<NNull>(object) != nullptr) {
            append("null");
            return true;
        }
        if (const NString* string = queryInterfaceAs<NString>(object)) {
            writeString(string);
            return true;
        }
        if (const NNumber* number = queryInterfaceAs<NNumber>(object))
            return writeNumber(number);
        if (depth >= NJSON::kMaxDepth) {
            NLog("NJSON", nullptr, kNLogDebug, "nested too deeply to jsonize");
            return false;
        }
        if (const NArray* array = queryInterfaceAs<NArray>(object))
            return writeArray(array, depth);
        if (const NDictionary* dictionary = queryInterfaceAs<NDictionary>(object))
            return writeDictionary(dictionary, depth);
        NLog("NJSON", nullptr, kNLogDebug, "don't know how to jsonize %N", object);
        return false;
    }

private:
    void append(const char* ascii)
    {
        for (; *ascii != '\0'; ++ascii)
            m_pending.push_back(char16_t(*ascii));
    }

    void appendUnit(char16_t unit) { m_pending.push_back(unit); }

    void writeString(const NString* string)
    {
        static const char kHex[] = "0123456789ABCDEF";
        appendUnit(u'"');
        for (char16_t unit : string->view()) {
            switch (unit) {
            case u'\t':
                append("\\t");
                break;
            case u'\n':
                append("\\n");
                break;
            case u'\r':
                append("\\r");
                break;
            case u'\\':
                append("\\\\");
                break;
            case u'"':
                append("\\\"");
                break;
            default:
                if (unit < 0x20 || unit > 0x7F) {
                    append("\\u");
                    for (int shift = 12; shift >= 0; shift -= 4)
                        appendUnit(char16_t(kHex[(unit >> shift) & 0xF]));
                } else {
                    appendUnit(unit);
                }
            }
        }
        appendUnit(u'"');
    }

    bool writeNumber(const NNumber* number)
    {
        char buffer[64];
        std::to_chars_result result {};
        switch (number->numberKind()) {
        case kNNumberBool:
            append(number->boolValue() ? "true" : "false");
            return true;
        case kNNumberFloat:
        case kNNumberDouble:
            return writeReal(number);
        case kNNumberUInt32:
        case kNNumberUInt64:
            result = std::to_chars(buffer, buffer + sizeof buffer, number->unsignedInt64Value());
            break;
        default:
            result = std::to_chars(buffer, buffer + sizeof buffer, number->int64Value());
            break;
        }
        *result.ptr = '\0';
        append(buffer);
        return true;
    }

    // The shortest text that reads back as the same value; a fraction or exponent is always shown so
    // that the value reads back as a floating-point number, not an integer.
    bool writeReal(const NNumber* number)
    {
        char buffer[64];
        std::to_chars_result result {};
        if (number->numberKind() == kNNumberFloat) {
            float value = number->floatValue();
            if (!std::isfinite(value))
                return refuseNonFinite(number);
            result = std::to_chars(buffer, buffer + sizeof buffer - 3, value);
        } else {
            double value = number->doubleValue();
            if (!std::isfinite(value))
                return refuseNonFinite(number);
            result = std::to_chars(buffer, buffer + sizeof buffer - 3, value);
        }
        std::string_view text(buffer, result.ptr - buffer);
        *result.ptr = '\0';
        if (text.find_first_of(".e") == std::string_view::npos)
            std::memcpy(result.ptr, ".0", 3);
        append(buffer);
        return true;
    }

    bool refuseNonFinite(const NNumber* number)
    {
        NLog("NJSON", nullptr, kNLogDebug, "don't know how to jsonize %N", number);
        return false;
    }

    bool writeArray(const NArray* array, uint32_t depth)
    {
        appendUnit(u'[');
        for (uint64_t i = 0; i < array->count(); ++i) {
            if (i != 0)
                appendUnit(u',');
            if (!writeValue(array->objectAtIndex(i), depth + 1))
                return false;
        }
        appendUnit(u']');
        return true;
    }

    bool writeDictionary(const NDictionary* dictionary, uint32_t depth)
    {
        appendUnit(u'{');
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> value;
        bool first = true;
        while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
            if (!first)
                appendUnit(u',');
            first = false;
            if (!writeValue(key, depth + 1))
                return false;
            appendUnit(u':');
            if (!writeValue(value, depth + 1))
                return false;
        }
        appendUnit(u'}');
        return true;
    }

public:
    bool tooLong() const { return m_tooLong; }

    void flush()
    {
        m_out->appendCharacters(m_pending.data(), m_pending.size());
        m_pending.clear();
    }

private:
    NMutableString* m_out;
    std::u16string m_pending;
    bool m_tooLong = false;
};

// An escape may name half of a surrogate pair alone; such text has no UTF-8 form, so a value read from it could
// be kept but never written to a file or the keychain. Each unpaired half reads as U+FFFD, as browsers do.
void replaceLoneSurrogates(std::u16string& units)
{
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            units[i] = 0xFFFD;
    }
}

} // namespace

NJSON::NJSON(const NString* text)
    : m_text(const_cast<NString*>(text))
{
}

NJSON::~NJSON() = default;

NResult NJSON::parse(const NString* text, NSmartPtr<NObject>& object, uint64_t* errorPosition)
{
    object = nullptr;
    if (errorPosition != nullptr)
        *errorPosition = 0;
    if (text == nullptr)
        return kNResultFail;
    NSmartPtr<NJSON> parser = nMake<NJSON>(text);
    NSmartPtr<NObject> root;
    bool parsed = parser->parseValue(0, root);
    if (parsed) {
        parser->skipWhiteSpace();
        parsed = parser->atEnd();
    }
    if (!parsed) {
        if (errorPosition != nullptr)
            *errorPosition = parser->m_position;
        return kNResultFail;
    }
    object = root;
    return kNResultOK;
}

NSmartPtr<NObject> NJSON::objectFromString(const NString* text)
{
    NSmartPtr<NObject> object;
    if (parse(text, object).failed())
        return nullptr;
    return object;
}

NResult NJSON::serialize(const NObject* object, NSmartPtr<NMutableString>& string)
{
    string = NMutableString::string();
    JSONWriter writer(string);
    bool ok = writer.writeValue(object, 0);
    writer.flush();
    if (ok)
        return kNResultOK;
    return writer.tooLong() ? kNResultOverflow : kNResultFail;
}

NSmartPtr<NString> NJSON::stringFromObject(const NObject* object)
{
    NSmartPtr<NMutableString> string;
    if (serialize(object, string).failed())
        return nullptr;
    return string;
}

bool NJSON::atEnd() const
{
    return m_position >= m_text->length();
}

void NJSON::skipWhiteSpace()
{
    std::u16string_view text = m_text->view();
    while (m_position < text.size() && NIsSpace(text[m_position]))
        ++m_position;
}

bool NJSON::parseValue(uint32_t depth, NSmartPtr<NObject>& value)
{
    skipWhiteSpace();
    if (atEnd())
        return false;
    switch (m_text->view()[m_position]) {
    case u'"':
        return parseString(value);
    case u'{':
        return depth < kMaxDepth && parseObject(depth, value);
    case u'[':
        return depth < kMaxDepth && parseArray(depth, value);
    default:
        return parseToken(value);
    }
}

bool NJSON::parseString(NSmartPtr<NObject>& value)
{
    std::u16string_view text = m_text->view();
    std::u16string units;
    ++m_position;
    while (m_position < text.size()) {
        char16_t unit = text[m_position++];
        if (unit == u'"') {
            replaceLoneSurrogates(units);
            value = NSmartPtr<NObject>(nMake<NMutableStringCFString>(std::move(units), true));
            return true;
        }
        if (unit != u'\\') {
            units.push_back(unit);
            continue;
        }
        if (m_position >= text.size())
            return false;
        unit = text[m_position++];
        switch (unit) {
        case u'n':
            units.push_back(u'\n');
            break;
        case u'r':
            units.push_back(u'\r');
            break;
        case u't':
            units.push_back(u'\t');
            break;
        case u'b':
            units.push_back(u'\b');
            break;
        case u'f':
            units.push_back(u'\f');
            break;
        case u'u': {
            if (text.size() - m_position < 4)
                return false;
            char16_t escaped = 0;
            for (int i = 0; i < 4; ++i) {
                int digit = NHexDigitValueOrNone(text[m_position++]);
                if (digit < 0)
                    return false;
                escaped = char16_t((escaped << 4) | digit);
            }
            units.push_back(escaped);
            break;
        }
        default:
            units.push_back(unit);
            break;
        }
    }
    return false;
}

bool NJSON::parseObject(uint32_t depth, NSmartPtr<NObject>& value)
{
    std::u16string_view text = m_text->view();
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    ++m_position;
    skipWhiteSpace();
    if (atEnd())
        return false;
    if (text[m_position] == u'}') {
        ++m_position;
        value = NSmartPtr<NObject>(dictionary);
        return true;
    }
    for (;;) {
        NSmartPtr<NObject> key, member;
        if (!parseValue(depth + 1, key))
            return false;
        skipWhiteSpace();
        if (atEnd() || text[m_position] != u':')
            return false;
        ++m_position;
        if (!parseValue(depth + 1, member))
            return false;
        dictionary->setObject(member, key);
        skipWhiteSpace();
        if (atEnd())
            return false;
        char16_t separator = text[m_position];
        if (separator != u'}' && separator != u',')
            return false;
        ++m_position;
        if (separator == u'}')
            break;
    }
    value = NSmartPtr<NObject>(dictionary);
    return true;
}

bool NJSON::parseArray(uint32_t depth, NSmartPtr<NObject>& value)
{
    std::u16string_view text = m_text->view();
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    ++m_position;
    skipWhiteSpace();
    if (atEnd())
        return false;
    if (text[m_position] == u']') {
        ++m_position;
        value = NSmartPtr<NObject>(array);
        return true;
    }
    for (;;) {
        NSmartPtr<NObject> element;
        if (!parseValue(depth + 1, element))
            return false;
        array->addObject(element);
        skipWhiteSpace();
        if (atEnd())
            return false;
        char16_t separator = text[m_position];
        if (separator != u']' && separator != u',')
            return false;
        ++m_position;
        if (separator == u']')
            break;
    }
    value = NSmartPtr<NObject>(array);
    return true;
}

bool NJSON::parseToken(NSmartPtr<NObject>& value)
{
    std::u16string_view text = m_text->view();
    const uint64_t start = m_position;
    std::string token;
    while (m_position < text.size() && isTokenUnit(text[m_position]))
        token.push_back(char(text[m_position++]));
    if (token.empty())
        return false;
    std::string lower = token;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true")
        value = NSmartPtr<NObject>(NNumber::trueNumber());
    else if (lower == "false")
        value = NSmartPtr<NObject>(NNumber::falseNumber());
    else if (lower == "null")
        value = NSmartPtr<NObject>(NNull::null());
    else
        value = numberFromToken(std::move(token));
    if (value == nullptr) {
        m_position = start;
        return false;
    }
    return true;
}
