// The NString operations that interpret its text: numbers, splitting and paths.
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NASCII.h"
#include "CvShared/text/NString.h"

namespace {

// Sign and magnitude are kept apart so that one parser serves both the signed and the full
// unsigned 64-bit range. The magnitude is meaningful only when `result` is OK.
struct ParsedInteger {
    NResult result;
    bool negative = false;
    uint64_t magnitude = 0;
};

// Accepts optional white space, an optional sign directly before the digits, at least one
// digit of the radix, optional white space. A magnitude beyond 64 bits is an overflow.
ParsedInteger parseInteger(std::u16string_view text, int radix, bool allowMinus)
{
    // Starts as a failure, which the early returns below hand back as it is.
    ParsedInteger parsed { kNResultFail };
    if (radix < 2 || radix > 36)
        return parsed;
    size_t i = 0, end = text.size();
    while (i < end && NIsSpace(text[i]))
        ++i;
    // Testing `end > i` stops the two trims from crossing when the text is all white space.
    while (end > i && NIsSpace(text[end - 1]))
        --end;
    // At most one sign is taken. When minus is not allowed, a "-" is left for the digit loop. A
    // lone sign fails at the next check, because no digit follows it.
    if (i < end && (text[i] == u'+' || (allowMinus && text[i] == u'-')))
        parsed.negative = text[i++] == u'-';
    if (i == end)
        return parsed;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < end; ++i) {
        uint32_t digit = NDigitValue(text[i]);
        // Also rejects digits too large for the radix, such as 8 in radix 8.
        if (digit >= uint32_t(radix))
            return parsed;
        // The loop goes on after an overflow, so a bad character further on still makes the result
        // a failure: 18446744073709551616 overflows, but the same digits followed by "x" in radix
        // 10 fail.
        if (__builtin_mul_overflow(value, uint64_t(radix), &value)
            || __builtin_add_overflow(value, uint64_t(digit), &value))
            overflow = true;
    }
    parsed.result = overflow ? kNResultOverflow : kNResultOK;
    parsed.magnitude = value;
    return parsed;
}

// Applies the sign and the range of the target type; `value` is written only on success.
NResult toSigned(const ParsedInteger& parsed, int64_t min, int64_t max, int64_t& value)
{
    if (parsed.result.failed())
        return parsed.result;
    if (parsed.negative) {
        // Negating in unsigned arithmetic avoids signed overflow at the lowest value. With the
        // int32_t limits the bound is 2147483648, so -2147483648 is accepted and -2147483649
        // overflows, while the positive bound is 2147483647.
        if (parsed.magnitude > uint64_t(0) - uint64_t(min))
            return kNResultOverflow;
        value = int64_t(uint64_t(0) - parsed.magnitude);
    } else {
        if (parsed.magnitude > uint64_t(max))
            return kNResultOverflow;
        value = int64_t(parsed.magnitude);
    }
    return kNResultOK;
}

using Components = std::vector<std::u16string_view>;

// Collapses every run of "/" into one and drops a trailing "/" (except from "/" itself).
std::u16string normalizedPath(std::u16string_view path)
{
    std::u16string result;
    result.reserve(path.size());
    for (char16_t unit : path) {
        if (unit == u'/' && !result.empty() && result.back() == u'/')
            continue;
        result.push_back(unit);
    }
    // The size test keeps the root, a lone "/", from being emptied.
    if (result.size() >= 2 && result.back() == u'/')
        result.pop_back();
    return result;
}

// Components of a normalised path: "/" first for an absolute one.
Components componentsOf(std::u16string_view path)
{
    Components components;
    if (path.empty())
        return components;
    if (path[0] == u'/') {
        components.push_back(path.substr(0, 1));
        path.remove_prefix(1);
    }
    while (!path.empty()) {
        size_t slash = path.find(u'/');
        // With no slash left, substr takes the rest of the path and the loop ends.
        components.push_back(path.substr(0, slash));
        if (slash == std::u16string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return components;
}

// A lone backslash also counts as a root, though componentsOf splits at "/" alone.
bool isRoot(std::u16string_view component)
{
    return component == u"/" || component == u"\\";
}

// Returns a view into `normalized`, so callers keep that string alive until they have copied the
// result. The last component of "/" is "/" itself.
std::u16string_view lastComponentOf(std::u16string_view normalized)
{
    Components components = componentsOf(normalized);
    return components.empty() ? std::u16string_view() : components.back();
}

} // namespace

// A failure and an overflow both give 0, here and in the three integer getters below; a caller
// that must tell them from a real 0 uses the get...Value form.
int32_t NString::intValue() const
{
    int32_t value = 0;
    return getIntValue(&value).ok() ? value : 0;
}

int64_t NString::integerValue() const
{
    int64_t value = 0;
    return getIntegerValue(&value).ok() ? value : 0;
}

int64_t NString::longLongValue() const
{
    int64_t value = 0;
    return getLongLongValue(&value).ok() ? value : 0;
}

uint64_t NString::unsignedLongLongValue() const
{
    uint64_t value = 0;
    return getUnsignedLongLongValue(&value).ok() ? value : 0;
}

double NString::doubleValue() const
{
    double value = 0;
    (void)getDoubleValue(&value);
    return value;
}

// The text is parsed in 64 bits and checked against the int32_t limits before narrowing. `out` may
// be null just to test the text, and is left alone on failure.
NResult NString::getIntValue(int32_t* out, int radix) const
{
    int64_t value;
    NResult result = toSigned(parseInteger(view(), radix, true), std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max(), value);
    if (result.ok() && out != nullptr)
        *out = int32_t(value);
    return result;
}

NResult NString::getIntegerValue(int64_t* out, int radix) const
{
    return getLongLongValue(out, radix);
}

NResult NString::getLongLongValue(int64_t* out, int radix) const
{
    int64_t value;
    NResult result = toSigned(parseInteger(view(), radix, true), std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(), value);
    if (result.ok() && out != nullptr)
        *out = value;
    return result;
}

NResult NString::getUnsignedLongLongValue(uint64_t* out, int radix) const
{
    // With minus disallowed, "-1" is not wrapped into a huge number. The parser already reports
    // anything beyond 64 bits, so no range check follows.
    ParsedInteger parsed = parseInteger(view(), radix, false);
    if (parsed.result.ok() && out != nullptr)
        *out = parsed.magnitude;
    return parsed.result;
}

// Reads as much of the front as forms a number and ignores the rest: "3.5kg" gives 3.5. The result
// is OK even when there is no number, and the value is then 0.
NResult NString::getDoubleValue(double* out) const
{
    std::u16string_view units = view();
    size_t i = 0;
    while (i < units.size() && NIsSpace(units[i]))
        ++i;
    // The leading number in ASCII, parsed in the C locale.
    std::string text;
    // The check against 0x80 must come before the narrowing to char: U+0131 would otherwise be cut
    // to 0x31 and pass for the digit 1.
    for (; i < units.size() && units[i] < 0x80 && text.size() < 1024; ++i) {
        char c = char(units[i]);
        if (!std::strchr("0123456789+-.eE", c))
            break;
        text.push_back(c);
    }
    const char* begin = text.c_str();
    bool negative = false;
    // from_chars does not accept a leading "+", so the sign is taken off here and applied at the
    // end.
    if (*begin == '+' || *begin == '-')
        negative = *begin++ == '-';
    double value = 0;
    // from_chars would accept a "-" of its own, so a second sign, as in "--5", is kept from it and
    // the value stays 0.
    if (*begin == '.' || (*begin >= '0' && *begin <= '9')) {
        auto [end, error] = std::from_chars(begin, text.c_str() + text.size(), value, std::chars_format::general);
        if (error == std::errc::result_out_of_range) {
            // from_chars leaves the value alone; the platform reads a huge number as infinity.
            bool tiny = std::strchr(begin, '-') != nullptr && std::strpbrk(begin, "eE") != nullptr;
            // `begin` is already past the leading sign, so the minus of "-1e999" is not mistaken
            // for that of an exponent. 1e-999 gives 0 and 1e999 gives infinity.
            value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (error != std::errc()) {
            value = 0;
        }
    }
    if (out != nullptr)
        *out = negative ? -value : value;
    return kNResultOK;
}

// "a,,b" split at "," gives "a", "", "b". A separator at the very end adds no empty piece, so "a,"
// gives just "a", while ",a" gives "" and "a". Empty text gives an empty array.
NSmartPtr<NMutableArray> NString::componentsSeparatedByString(const NString* separator) const
{
    auto pieces = NMutableArray::array();
    std::u16string_view text = view();
    std::u16string_view glue = separator != nullptr ? separator->view() : std::u16string_view();
    if (text.empty())
        return pieces;
    // A null or empty separator yields the whole text as one piece. The loop below depends on this
    // return, since an empty match would never move `position` forward.
    if (glue.empty()) {
        pieces->addObject(stringWithUTF16(std::u16string(text)));
        return pieces;
    }
    size_t position = 0;
    while (position < text.size()) {
        size_t found = text.find(glue, position);
        if (found == std::u16string_view::npos) {
            pieces->addObject(stringWithUTF16(std::u16string(text.substr(position))));
            break;
        }
        pieces->addObject(stringWithUTF16(std::u16string(text.substr(position, found - position))));
        position = found + glue.size();
    }
    return pieces;
}

NSmartPtr<NMutableArray> NString::pathComponents() const
{
    auto components = NMutableArray::array();
    // Held in a local because the components are views into it; each is copied into its own
    // string.
    std::u16string path = normalizedPath(view());
    for (std::u16string_view component : componentsOf(path))
        components->addObject(stringWithUTF16(std::u16string(component)));
    return components;
}

NSmartPtr<NString> NString::stringByAppendingPathComponent(const NString* component) const
{
    // An empty string takes the component without a "/" before it, where appendPathComponent would
    // make "/a" out of "a". `component` must not be null here, as it is dereferenced.
    if (length() == 0)
        return NString::stringWithCharacters(component->view().data(), component->length());
    auto result = NMutableString::stringWithString(this);
    result->appendPathComponent(component);
    return result;
}

NSmartPtr<NString> NString::stringByDeletingLastPathComponent() const
{
    std::u16string path = normalizedPath(view());
    // Keeps a lone backslash as a root; the search for "/" below would find nothing in it and
    // return an empty string.
    if (path.size() == 1 && isRoot(path))
        return stringWithUTF16(std::move(path));
    size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos)
        return emptyString();
    // When the one slash found is the leading one it is kept, so "/a" gives "/", while "/a/b"
    // gives "/a".
    return stringWithUTF16(path.substr(0, slash == 0 ? 1 : slash));
}

NSmartPtr<NString> NString::stringByDeletingPathExtension() const
{
    std::u16string path = normalizedPath(view());
    size_t slash = path.rfind(u'/');
    size_t lastStart = slash == std::u16string::npos ? 0 : slash + 1;
    size_t dot = path.rfind(u'.');
    // A dot before the last component belongs to a directory: "/a.b/c" keeps its text, though
    // still normalised. "a/b.tar.gz" loses just ".gz".
    if (dot == std::u16string::npos || dot < lastStart)
        return stringWithUTF16(std::move(path));
    path.resize(dot);
    return stringWithUTF16(std::move(path));
}

NSmartPtr<NString> NString::lastPathComponent() const
{
    std::u16string path = normalizedPath(view());
    return stringWithUTF16(std::u16string(lastComponentOf(path)));
}

NSmartPtr<NString> NString::pathExtension() const
{
    std::u16string path = normalizedPath(view());
    std::u16string_view last = lastComponentOf(path);
    // Searching the last component alone keeps a directory's dot out of it. "b.tar.gz" gives "gz",
    // and a name ending in a dot gives an empty string.
    size_t dot = last.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return emptyString();
    return stringWithUTF16(std::u16string(last.substr(dot + 1)));
}

// Splitting and joining again with "/" does the work: "//a//b/" becomes "/a/b".
NSmartPtr<NString> NString::stringByStandardizingPath() const
{
    return pathWithSeparator(NSTR("/"));
}

// Rebuilds the path with another separator, which also replaces the root: with ":" the path "/a/b"
// becomes ":a:b". A null separator means "/".
NSmartPtr<NMutableString> NString::pathWithSeparator(const NString* separator) const
{
    std::u16string path = normalizedPath(view());
    Components components = componentsOf(path);
    std::u16string_view glue = separator != nullptr ? separator->view() : std::u16string_view(u"/");
    std::u16string result;
    bool afterRoot = false;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i == 0 && isRoot(components[i])) {
            result += glue;
            afterRoot = true;
            continue;
        }
        // The root has already written a separator, so the component after it must not add a
        // second.
        if (i > 0 && !afterRoot)
            result += glue;
        result += components[i];
        afterRoot = false;
    }
    auto string = NMutableString::string();
    string->appendCharacters(result.data(), result.size());
    return string;
}

// Adds a "/" unless the text ends in one, even to an empty string. A leading "/" of the component
// is not removed, so "a" and "/b" give "a//b".
void NMutableString::appendPathComponent(const NString* component)
{
    std::u16string_view units = view();
    if (units.empty() || units.back() != u'/')
        appendCharacter(u'/');
    appendString(component);
}

// Cuts the text in place without normalising, so it differs from
// stringByDeletingLastPathComponent: text with no slash stays as it is, "/a" becomes empty, and
// "a/b/" loses just its final slash.
void NMutableString::deleteLastPathComponent()
{
    std::u16string_view units = view();
    if (units.size() == 1 && isRoot(units))
        return;
    size_t slash = units.rfind(u'/');
    if (slash == std::u16string_view::npos)
        return;
    deleteCharactersInRange(slash, units.size() - slash);
}
