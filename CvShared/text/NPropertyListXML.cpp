// Property lists in the XML format: read through the XML parser's delegate events, written with the emitter.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NXML.h"

namespace {

// Exact, case-sensitive match of a UTF-16 name against ASCII text. The lengths must agree first,
// so the loop reads past neither of them and a longer name that merely begins with the text does
// not match.
bool named(const NString* name, const char* text)
{
    std::u16string_view units = name->view();
    size_t length = std::strlen(text);
    if (units.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (units[i] != char16_t(text[i]))
            return false;
    }
    return true;
}

// The element's text without the white space around it, as UTF-8.
std::string trimmedText(const NString* text)
{
    std::string bytes = text->stdString(kNStringEncodingUTF8);
    size_t first = bytes.find_first_not_of(" \t\r\n");
    // Empty or blank text ends here, because substr with npos as its start would throw.
    if (first == std::string::npos)
        return std::string();
    // For two spaces, 42 and a line feed, first is 2 and the last kept byte is at 3, so 3 - 2 + 1
    // = 2 bytes are taken.
    return bytes.substr(first, bytes.find_last_not_of(" \t\r\n") - first + 1);
}

// Reads an integer element: int32 when it fits (as stored files expect), otherwise 64-bit signed or
// unsigned. Null when the text is no decimal integer or lies outside both 64-bit ranges.
NSmartPtr<NNumber> integerFromText(const NString* text)
{
    std::string bytes = trimmedText(text);
    const char* begin = bytes.c_str();
    const char* end = begin + bytes.size();
    // from_chars takes a leading minus but no plus, so a plus is stepped over.
    if (begin != end && *begin == '+')
        ++begin;
    int64_t value = 0;
    auto [at, error] = std::from_chars(begin, end, value);
    // Both tests are needed: for 12abc from_chars reports success but stops at the a, and only the
    // comparison with end refuses the text.
    if (error == std::errc() && at == end) {
        // 2147483647 still becomes an int32, while 2147483648 becomes an int64.
        if (value >= INT32_MIN && value <= INT32_MAX)
            return NNumber::numberWithInt(int32_t(value));
        return NNumber::numberWithInt64(value);
    }
    // Digits too large for int64 get a second try as unsigned: 9223372036854775808 overflows the
    // first parse and fits the second. A negative number below the int64 range has no unsigned
    // form and ends as null.
    if (error == std::errc::result_out_of_range && begin != end && *begin != '-') {
        uint64_t unsignedValue = 0;
        auto [uat, uerror] = std::from_chars(begin, end, unsignedValue);
        if (uerror == std::errc() && uat == end)
            return NNumber::numberWithUnsignedInt64(unsignedValue);
    }
    return nullptr;
}

// Reads a real element: a finite decimal number. Null for text that is no number ("inf", "nan",
// "1.5abc", empty) or lies beyond the range of a double, rather than a made-up 0.
NSmartPtr<NNumber> realFromText(const NString* text)
{
    std::string bytes = trimmedText(text);
    const char* begin = bytes.c_str();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+')
        ++begin;
    // from_chars would accept inf and nan, so the first character after a minus must be a digit or
    // a point. For -inf that character is the i, and the text is refused.
    const char* digits = begin != end && *begin == '-' ? begin + 1 : begin;
    if (digits == end || !((*digits >= '0' && *digits <= '9') || *digits == '.'))
        return nullptr;
    double value = 0;
    auto [at, error] = std::from_chars(begin, end, value);
    // 1e999 fails with a range error and 1.5abc stops short of end, while 1e3 passes and gives
    // 1000.
    if (error != std::errc() || at != end || !std::isfinite(value))
        return nullptr;
    return NNumber::numberWithDouble(value);
}

// Builds the object tree from parser events on a stack. A start tag pushes an empty container, an
// empty text buffer or a finished boolean; an end tag turns the top into a value, and closeValue()
// moves it into the container below. Inside a dictionary the stack reads container, key, value
// from the bottom up. For a dictionary with key a and integer 1 it grows to dictionary, a, 1 and
// shrinks back to the dictionary once the pair is stored.
class NPropertyListXMLReader final : public NObject, public MXMLParserDelegate {
    N_CLASS_NAME(NPropertyListXMLReader)
public:
    N_QUERY_INTERFACE(NObject, MXMLParserDelegate)

    explicit NPropertyListXMLReader(NXMLParser* parser)
        : m_parser(parser)
    {
    }

    // Null as well when no outermost value was closed. The failure flag wins over a result that
    // was stored before the document was refused.
    NSmartPtr<NObject> result() const { return m_failed ? nullptr : m_result; }

    void startElement(NString* name, NMutableDictionary*) override
    {
        if (m_failed)
            return;
        // The flag stays on from the start tag to the end tag of a text or boolean element, so a
        // true element inside a key is refused, for example. Elements with unknown names get past
        // this test and push nothing.
        if (m_inValueText && isValueElement(name)) {
            // Its text would be lost or read as a key, and what the writer makes of it reads back otherwise.
            fail("value element inside a text element");
            return;
        }
        if (named(name, "plist")) {
            m_inPlist = true;
        } else if (named(name, "dict") || named(name, "array")) {
            // As deep as the binary reader goes: deeper documents would only exhaust the stack later.
            if (++m_depth > NPropertyList::kMaxDepth) {
                fail("nested too deeply");
                return;
            }
            // The container goes on the stack empty and is filled as its children close, so it is
            // complete by the time its own end tag arrives.
            if (named(name, "dict"))
                m_stack->addObject(NMutableDictionary::dictionary());
            else
                m_stack->addObject(NMutableArray::array());
        } else if (named(name, "key") || named(name, "string") || named(name, "date") || named(name, "integer")
            || named(name, "real") || named(name, "data")) {
            // A mutable buffer, because the parser may deliver the text in several pieces;
            // characters() appends each to the top of the stack.
            m_stack->addObject(NMutableString::string());
            m_collecting = true;
            m_inValueText = true;
        } else if (named(name, "true") || named(name, "false")) {
            // The value is complete at the start tag. Text inside the element is dropped, since
            // characters() finds a number and no mutable string on top.
            m_stack->addObject(named(name, "true") ? NNumber::trueNumber() : NNumber::falseNumber());
            m_collecting = true;
            m_inValueText = true;
        }
    }

    void characters(NString* text) override
    {
        if (m_failed || !m_collecting || m_stack->count() == 0)
            return;
        // The type test keeps text out of anything but a buffer opened by startElement.
        if (auto* top = queryInterfaceAs<NMutableString>(m_stack->rawObjectAtIndex(m_stack->count() - 1)))
            top->appendString(text);
    }

    void endElement(NString* name) override
    {
        // Must happen at each end tag: a closed key stays on top of the stack until its value
        // comes, and the line break and indentation between the two would otherwise be appended to
        // it.
        m_collecting = false;
        if (m_failed)
            return;
        if (isValueElement(name))
            m_inValueText = false;
        // Balances the increment in startElement, so that siblings do not add up to a false depth.
        if (named(name, "dict") || named(name, "array"))
            --m_depth;
        // These have their finished value on the stack already and need no conversion from text.
        if (named(name, "dict") || named(name, "array") || named(name, "true") || named(name, "false")) {
            closeValue();
            return;
        }
        bool textElement = named(name, "key") || named(name, "string") || named(name, "date") || named(name, "data")
            || named(name, "integer") || named(name, "real");
        if (!textElement)
            return;
        if (m_stack->count() == 0)
            return;
        auto* top = queryInterfaceAs<NMutableString>(m_stack->rawObjectAtIndex(m_stack->count() - 1));
        if (top == nullptr)
            return;
        // The key is trimmed and left on the stack, where closeValue() finds it below the value
        // that follows.
        if (named(name, "key")) {
            top->trimWhitespace();
            return;
        }
        // The buffer itself becomes the value, without the white space at its ends: a blank, hi
        // and a blank are read as hi.
        if (named(name, "string")) {
            top->trimWhitespace();
            closeValue();
            return;
        }
        // Takes a reference before the stack gives up its own, which may be the last one.
        NSmartPtr<NString> text(top);
        m_stack->removeLastObject();
        NSmartPtr<NObject> value;
        if (named(name, "date")) {
            value = parseDate(text);
            if (!value) {
                NLog("NPropertyList", this, kNLogDebug, "not a date: %N", text);
                return;
            }
        } else if (named(name, "data")) {
            // Writers wrap and indent the Base64 text; the white space is not part of it.
            auto compact = NMutableString::string();
            for (char16_t unit : text->view()) {
                if (unit != u' ' && unit != u'\t' && unit != u'\n' && unit != u'\r')
                    compact->appendCharacter(unit);
            }
            auto bytes = NBase64Decode(compact);
            // Text the decoder returns null for becomes empty data, so the element still yields a
            // value to go with its key.
            value = bytes ? NSmartPtr<NObject>(bytes) : NSmartPtr<NObject>(NMutableData::data());
        } else if (named(name, "integer")) {
            value = integerFromText(text);
            if (!value) {
                NLog("NPropertyList", this, kNLogDebug, "not an integer: %N", text);
                // The log line above already names the text, so fail() is given no message of its
                // own.
                fail(nullptr);
                return;
            }
        } else {
            value = realFromText(text);
            if (!value) {
                NLog("NPropertyList", this, kNLogDebug, "not a real: %N", text);
                fail(nullptr);
                return;
            }
        }
        // The converted value takes the place of its text, so that closeValue() sees the same
        // layout as for strings and containers.
        m_stack->addObject(value);
        closeValue();
    }

    // Only logs: readXMLData() learns of the error from the parser's return value.
    void parseError(NString* message) override { NLog("NPropertyList", this, kNLogDebug, "xml error: %N", message); }

private:
    // The document is refused: the rest of it is not read.
    void fail(const char* message)
    {
        // A null message means that the caller has logged the reason itself.
        if (message != nullptr)
            NLog("NPropertyList", this, kNLogDebug, "%s", message);
        // With the flag set, result() is null whatever the parser returns after the abort, and
        // events that still arrive change nothing on the stack.
        m_failed = true;
        m_parser->abort();
    }

    // Takes the finished value off the stack and hands it to what lies below: nothing, an array,
    // or a key with its dictionary.
    void closeValue()
    {
        if (m_stack->count() == 0)
            return;
        // The smart pointer keeps the value alive between its removal from the stack and its
        // storage in the parent.
        NSmartPtr<NObject> value = m_stack->objectAtIndex(m_stack->count() - 1);
        m_stack->removeLastObject();
        // Nothing is below, so this is an outermost value; a later one would replace it.
        if (m_stack->count() == 0) {
            m_result = value;
            return;
        }
        NObject* top = m_stack->rawObjectAtIndex(m_stack->count() - 1);
        if (auto* array = queryInterfaceAs<NMutableArray>(top)) {
            array->addObject(value);
            return;
        }
        // A value directly inside a dictionary, with no key before it, has the dictionary itself
        // below it and is dropped.
        if (queryInterfaceAs<NString>(top) == nullptr)
            return;
        // The key is held in the same way, as it leaves the stack before it is used.
        NSmartPtr<NObject> key(top);
        m_stack->removeLastObject();
        if (m_stack->count() == 0)
            return;
        if (auto* dictionary = queryInterfaceAs<NMutableDictionary>(m_stack->rawObjectAtIndex(m_stack->count() - 1)))
            dictionary->setObject(value, key);
    }

    // Names the elements for which startElement() pushes an object. A new element kind has to be
    // added here, there and in endElement().
    static bool isValueElement(const NString* name)
    {
        for (const char* element :
            { "dict", "array", "key", "string", "date", "integer", "real", "data", "true", "false" }) {
            if (named(name, element))
                return true;
        }
        return false;
    }

    // "YYYY-MM-DDTHH:MM:SSZ", split at the separators in turn. Each field is digits within its range:
    // the calendar would otherwise carry an overflowing field into the next, and a year outside four
    // digits has no text the writer makes.
    static NSmartPtr<NDate> parseDate(const NString* text)
    {
        static const char separators[] = { '-', '-', 'T', ':', ':', 'Z' };
        static const int highest[] = { 9999, 12, 31, 23, 59, 59 };
        std::string bytes = trimmedText(text);
        int fields[6] = {};
        size_t from = 0;
        // For 2024-02-29T12:30:00Z the first separator is found at 4, giving 2024, and the search
        // goes on from 5; the Z is found at 19 and leaves from at 20, the length of the text.
        for (int i = 0; i < 6; ++i) {
            size_t at = bytes.find(separators[i], from);
            // At least one and at most four digits a field, which also keeps the sum below far
            // from overflowing an int.
            if (at == std::string::npos || at == from || at - from > 4)
                return nullptr;
            for (size_t k = from; k < at; ++k) {
                if (bytes[k] < '0' || bytes[k] > '9')
                    return nullptr;
                fields[i] = fields[i] * 10 + (bytes[k] - '0');
            }
            // The limit for seconds is 59, so a leap second written as 60 is refused.
            if (fields[i] > highest[i])
                return nullptr;
            from = at + 1;
        }
        // Text after the Z is refused. The month's lower bound is tested before daysInMonth() uses
        // it as an index; its upper bound was tested in the loop.
        if (from != bytes.size() || fields[1] < 1 || fields[2] < 1 || fields[2] > daysInMonth(fields[0], fields[1]))
            return nullptr;
        // Day comes first, then month and year. The final true matches the one the writer passes
        // to components(), so both directions treat the time alike.
        return NDate::dateWithComponents(fields[2], fields[1], fields[0], fields[3], fields[4], fields[5], true);
    }

    // The month must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000,
    // but 28 in 1900, which 100 divides and 400 does not.
    static int daysInMonth(int year, int month)
    {
        static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : days[month - 1];
    }

    // Not owned and used only to abort; readXMLData() keeps the parser alive for the whole parse.
    NXMLParser* m_parser;
    NSmartPtr<NMutableArray> m_stack = NMutableArray::array();
    NSmartPtr<NObject> m_result;
    // Number of dict and array elements open at the moment.
    uint32_t m_depth = 0;
    bool m_collecting = false;
    // Inside a key, string, date, number, data, true or false element.
    bool m_inValueText = false;
    bool m_inPlist = false;
    bool m_failed = false;
};

// "%f" as stored files have it; the shortest exact form when six decimals would lose the value.
void appendReal(NMutableString* text, double value)
{
    // Large enough for any finite double: the greatest has 309 digits before the point, plus a
    // sign, the point, six decimals and the terminator.
    char fixed[512];
    std::snprintf(fixed, sizeof fixed, "%f", value);
    double back = 0;
    auto [at, error] = std::from_chars(fixed, fixed + std::strlen(fixed), back);
    // 0.5 becomes 0.500000 and reads back equal, so that form is kept. 0.0000001 becomes 0.000000,
    // reads back as 0 and takes the shortest form, 1e-07.
    if (error == std::errc() && back == value) {
        text->appendUTF8CString(fixed);
        return;
    }
    char shortest[64];
    auto [end, shortestError] = std::to_chars(shortest, shortest + sizeof shortest, value);
    // to_chars writes no terminator, hence the explicit length.
    text->appendUTF8(shortest, size_t(end - shortest));
}

// Whether XML can carry the text: no control characters but tab, line feed and carriage return, no
// U+FFFE or U+FFFF, no unpaired surrogate. Anything else would make a document no reader accepts.
bool isXMLText(const NString* text)
{
    std::u16string_view units = text->view();
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t unit = units[i];
        if (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r')
            return false;
        if (unit == 0xFFFE || unit == 0xFFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            // Steps over the low half of the pair, which the branch below would otherwise refuse
            // as unpaired.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

NSmartPtr<NString> literal(const char* text)
{
    return NString::stringWithUTF8String(text);
}

// Pass false for escape only when the text cannot hold markup, as with numbers, dates and Base64:
// it then goes into the document as it is.
void writeTextElement(NXMLEmitter* emitter, const char* name, const NString* text, bool escape)
{
    auto elementName = literal(name);
    emitter->startElement(elementName, nullptr, false);
    if (escape) {
        // A reader turns a raw carriage return into a line feed: as a reference it comes back as written.
        auto escaped = NMutableString::stringWithString(NXMLEmitter::escapedString(text));
        // Runs after the escaping, which would otherwise turn the ampersand of the reference into
        // text.
        escaped->replaceOccurrencesOfString(literal("\r"), literal("&#13;"), 0);
        emitter->appendRaw(escaped);
    } else {
        emitter->appendRaw(text);
    }
    emitter->endElement(elementName);
}

} // namespace

NSmartPtr<NObject> NPropertyList::readXMLData(const NData* data)
{
    auto parser = nMake<NXMLParser>(data);
    auto reader = nMake<NPropertyListXMLReader>(parser.get());
    // A parse error gives null even if some values were complete by then.
    if (parser->parseWithDelegate(reader.get()) != kNResultOK)
        return nullptr;
    return reader->result();
}

NSmartPtr<NObject> NPropertyList::readXMLFile(const NString* path)
{
    auto manager = NFileManager::defaultManager();
    auto data = manager ? manager->contentsAtPath(path) : nullptr;
    if (!data)
        return nullptr;
    return readXMLData(data);
}

NSmartPtr<NData> NPropertyList::xmlDataFromObject(const NObject* object)
{
    auto emitter = nMake<NXMLEmitter>(kNStringEncodingUTF8);
    emitter->writeDeclaration();
    emitter->appendRaw("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
    auto plist = literal("plist");
    auto version = NMutableDictionary::dictionary();
    version->setObject(literal("1.0"), literal("version"));
    emitter->startElement(plist, version, false);
    // For the root any result but success gives null, including the kNResultFail that an array
    // passes over in its elements. The text emitted so far goes away with the emitter.
    if (writeXMLValue(object, emitter.get()) != kNResultOK)
        return nullptr;
    emitter->endElement(plist);
    return emitter->data();
}

int32_t NPropertyList::writeXMLToFile(const NObject* object, const NString* path)
{
    // The document is complete in memory before the file manager is asked to write, so an object
    // that cannot be written leaves an existing file untouched.
    auto data = xmlDataFromObject(object);
    if (!data)
        return kNResultFail;
    auto manager = NFileManager::defaultManager();
    if (!manager)
        return kNResultFail;
    return manager->writeFileAtPath(path, data);
}

int32_t NPropertyList::writeXMLValue(const NObject* object, NXMLEmitter* emitter)
{
    return writeXMLValue(object, emitter, 0);
}

// Calls itself for the children of containers, with the root at depth 0. kNResultFail stands for a
// null or an object of a kind that has no element here; the other errors end the whole document.
int32_t NPropertyList::writeXMLValue(const NObject* object, NXMLEmitter* emitter, uint32_t depth)
{
    if (object == nullptr)
        return kNResultFail;
    // A tree that shares subtrees can stand for far more text than memory holds; a cyclic one for endless text.
    if (depth > kMaxDepth || emitter->string()->length() > kMaxXMLTextLength)
        return kNResultOverflow;
    if (auto* number = queryInterfaceAs<NNumber>(object)) {
        auto text = NMutableString::string();
        // The element does not record the width of an integer: an int64 holding 5 is read back as
        // an int32, and a uint32 holding 3000000000 as an int64.
        switch (number->numberKind()) {
        case kNNumberBool:
            // A boolean is an element without text, so it returns before the shared integer output
            // below.
            emitter->startElement(literal(number->boolValue() ? "true" : "false"), nullptr, true);
            return kNResultOK;
        case kNNumberInt32:
            text->appendCFormat("%d", number->intValue());
            break;
        case kNNumberInt64:
            text->appendCFormat("%lld", static_cast<long long>(number->int64Value()));
            break;
        case kNNumberUInt32:
            text->appendCFormat("%u", number->unsignedIntValue());
            break;
        case kNNumberUInt64:
            text->appendCFormat("%llu", static_cast<unsigned long long>(number->unsignedInt64Value()));
            break;
        default:
            // The reader takes only finite numbers: an infinity or NaN has no text it would read back.
            if (!std::isfinite(number->doubleValue()))
                return kNResultInvalidArguments;
            appendReal(text, number->doubleValue());
            writeTextElement(emitter, "real", text, false);
            return kNResultOK;
        }
        writeTextElement(emitter, "integer", text, false);
        return kNResultOK;
    }
    if (auto* string = queryInterfaceAs<NString>(object)) {
        if (!isXMLText(string))
            return kNResultInvalidArguments;
        writeTextElement(emitter, "string", string, true);
        return kNResultOK;
    }
    if (auto* dictionary = queryInterfaceAs<NDictionary>(object)) {
        auto dict = literal("dict");
        emitter->startElement(dict, nullptr, false);
        auto keys = dictionary->keyEnumerator();
        while (auto key = keys->nextObject()) {
            // A key that is no string is written as its description and so comes back as a string.
            auto keyText = key->description();
            if (!isXMLText(keyText))
                return kNResultInvalidArguments;
            writeTextElement(emitter, "key", keyText, true);
            if (int32_t result = writeXMLValue(dictionary->objectForKey(key), emitter, depth + 1);
                result < 0 && result != kNResultFail)
                return result;
        }
        emitter->endElement(dict);
        return kNResultOK;
    }
    if (auto* array = queryInterfaceAs<NArray>(object)) {
        auto name = literal("array");
        emitter->startElement(name, nullptr, false);
        for (uint64_t i = 0; i < array->count(); ++i) {
            // A null or an unsupported element is left out and the rest of the array is still
            // written, so later elements move down by one on reading.
            if (int32_t result = writeXMLValue(array->rawObjectAtIndex(i), emitter, depth + 1);
                result < 0 && result != kNResultFail)
                return result;
        }
        emitter->endElement(name);
        return kNResultOK;
    }
    if (auto* date = queryInterfaceAs<NDate>(object)) {
        int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
        // The reader takes four-digit years only: a NaN date or one beyond them fails the document, like
        // a NaN real, rather than leave its key without a value.
        if (!date->components(true, &day, &month, &year, &hour, &minute, &second, nullptr) || year < 0 || year > 9999)
            return kNResultInvalidArguments;
        // The padding gives each field its fixed width: the year 33 is written as 0033, which
        // parseDate() reads as 33 again.
        auto text
            = NString::stringWithCFormat("%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
        writeTextElement(emitter, "date", text, false);
        return kNResultOK;
    }
    if (auto* data = queryInterfaceAs<NData>(object)) {
        writeTextElement(emitter, "data", NBase64Encode(data), false);
        return kNResultOK;
    }
    return kNResultFail;
}
