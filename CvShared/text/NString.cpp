/*
 * Holds text as UTF-16 units and converts, compares, searches and edits it. The reading methods
 * work on view() and mostly wrap their result in a new immutable string, so positions and lengths
 * count units, not characters. The concrete class keeps its units in its own buffer or points at
 * units stored elsewhere. An edit first copies such units into the buffer, then changes them, then
 * frees the cached byte conversions. Those conversions form a linked list, one node for each
 * encoding asked for, which readers walk without a lock.
 */
#include "CvShared/text/NString.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "CvShared/core/NData.h"
#include "CvShared/core/NMemory.h"
#include "CvShared/core/NObjectSlab.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NASCII.h"
#include "CvShared/text/NFormatter.h"
#include "CvShared/text/NStringConversion.h"
#include "CvShared/text/NUnicode.h"

// One cached conversion of a string's units to bytes; never changed once published.
struct NMutableStringCFString::Conversion {
    NStringEncoding tag;
    Conversion* next;
    // A conversion that failed is kept too, so that asking again returns null without another
    // attempt.
    bool failed;
    // The block is allocated longer than the struct: the converted bytes start here and the
    // terminator follows them.
    char bytes[1];
};

namespace {

// Serialises the making of conversions of all strings, so that two threads asking one
// shared string for the same encoding never convert twice.
std::mutex& conversionMutex()
{
    // A local static is constructed on first use, and the language makes that construction
    // thread-safe.
    static std::mutex mutex;
    return mutex;
}

// Number of zero bytes that end a C string in the encoding: one whole code unit, since a single
// zero byte is an ordinary part of UTF-16 and UTF-32 text.
size_t terminatorSize(NStringEncoding encoding)
{
    switch (encoding) {
    case kNStringEncodingUTF16:
    case kNStringEncodingUTF16BE:
    case kNStringEncodingUTF16LE:
        return 2;
    case kNStringEncodingUTF32BE:
    case kNStringEncodingUTF32LE:
        return 4;
    default:
        return 1;
    }
}

// Lets callers treat a null string as an empty one.
std::u16string_view viewOf(const NString* string)
{
    return string != nullptr ? string->view() : std::u16string_view();
}

NSmartPtr<NString> makeString(std::u16string units)
{
    return nMake<NMutableStringCFString>(std::move(units));
}

// The library's compare() promises only the sign of its result; callers here get exactly -1, 0 or
// 1.
int sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

char32_t foldedUnit(char16_t unit, bool caseInsensitive)
{
    // Half of a surrogate pair is no code point and cannot be folded alone, so characters beyond
    // U+FFFF compare by their plain units here.
    if (!caseInsensitive || (unit >= 0xD800 && unit <= 0xDFFF))
        return unit;
    return NStringFoldCodePoint(unit);
}

// Compares runs of digits by their numeric value: leading zeros skipped, then the longer run
// is the larger number, then digit by digit.
int compareDigitRuns(std::u16string_view a, std::u16string_view b)
{
    // A run of zeros becomes empty, so 0 and 000 are equal. 007 and 12 become 7 and 12, and the
    // shorter one is the smaller number; no run is ever converted, so its length cannot overflow
    // anything.
    size_t za = a.find_first_not_of(u'0'), zb = b.find_first_not_of(u'0');
    a = za == std::u16string_view::npos ? std::u16string_view() : a.substr(za);
    b = zb == std::u16string_view::npos ? std::u16string_view() : b.substr(zb);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
}

// Unit by unit, with optional simple case folding and numeric digit runs.
int compareWithOptions(std::u16string_view a, std::u16string_view b, NStringCompareOptions options)
{
    bool caseInsensitive = (options & kNCompareCaseInsensitive) != 0;
    if ((options & kNCompareNumeric) == 0) {
        if (caseInsensitive)
            return NStringCaseInsensitiveCompare(a, b);
        return sign(a.compare(b));
    }
    // Two positions, because equal numbers may differ in length: after a01 and a1 they stand at 3
    // and 2.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // For file10 and file9 both positions reach 4, where the runs 10 and 9 are compared as
        // numbers and file9 comes first. Unit by unit, the 1 would have sorted before the 9. A
        // digit facing a non-digit is compared as a plain unit below.
        if (NIsDigit(a[i]) && NIsDigit(b[j])) {
            size_t endA = i, endB = j;
            while (endA < a.size() && NIsDigit(a[endA]))
                ++endA;
            while (endB < b.size() && NIsDigit(b[endB]))
                ++endB;
            if (int result = compareDigitRuns(a.substr(i, endA - i), b.substr(j, endB - j)))
                return result;
            i = endA, j = endB;
            continue;
        }
        char32_t ca = foldedUnit(a[i], caseInsensitive), cb = foldedUnit(b[j], caseInsensitive);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i, ++j;
    }
    // One string is used up and the rest matched, so the one with units left is the greater.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// Folds one unit to one unit, so the length stays the same and an offset found in the folded text
// is valid in the original.
std::u16string foldedForSearch(std::u16string_view units)
{
    std::u16string folded(units);
    for (char16_t& unit : folded)
        unit = char16_t(foldedUnit(unit, true));
    return folded;
}

// RFC 2396 unreserved and reserved characters, less ":" and "/", pass unescaped.
bool passesUnescaped(uint8_t byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
        return true;
    // strchr also finds the terminator of the list, so a zero byte needs its own test or it would
    // pass.
    return byte != 0 && std::strchr("-_.!~*'();?@&=+$,", byte) != nullptr;
}

// Replaces every literal occurrence inside [location, location + length); the count replaced.
uint64_t replaceAll(std::u16string& units, std::u16string_view target, std::u16string_view replacement,
    uint64_t location, uint64_t length)
{
    // An empty target would match without moving the position forward, and the loop would never
    // end.
    if (target.empty() || location > units.size())
        return 0;
    uint64_t end = std::min<uint64_t>(units.size(), location + length);
    std::u16string result(units.substr(0, location));
    uint64_t count = 0;
    size_t position = location;
    while (position < end) {
        // The search sees nothing beyond end, so a match must lie wholly inside the range.
        size_t found = std::u16string_view(units).substr(0, end).find(target, position);
        if (found == std::u16string_view::npos)
            break;
        result.append(units, position, found - position);
        result.append(replacement);
        // Goes on behind the match, so matches do not overlap and replacements are not searched
        // again: aaa with aa replaced by b becomes ba.
        position = found + target.size();
        ++count;
    }
    if (count == 0)
        return 0;
    // Copies what follows the last match, including the part outside the range.
    result.append(units, position);
    units = std::move(result);
    return count;
}

size_t leadingWhitespace(std::u16string_view units)
{
    size_t i = 0;
    while (i < units.size() && NStringIsWhitespace(units[i]))
        ++i;
    return i;
}

// Does not go below from. For three blanks leadingWhitespace() gives 3, and so does this, which
// leaves an empty range instead of a negative one.
size_t trailingWhitespace(std::u16string_view units, size_t from)
{
    size_t end = units.size();
    while (end > from && NStringIsWhitespace(units[end - 1]))
        --end;
    return end;
}

} // namespace

// ---- creation

NSmartPtr<NString> NString::emptyString()
{
    return nMake<NMutableStringCFString>();
}

NSmartPtr<NString> NString::stringWithUTF8String(const char* text)
{
    return stringWithCString(text, kNStringEncodingUTF8);
}

NSmartPtr<NString> NString::stringWithCString(const char* text, NStringEncoding encoding)
{
    if (text == nullptr)
        return nullptr;
    return stringWithBytes(text, std::strlen(text), encoding);
}

NSmartPtr<NString> NString::stringWithStdString(const std::string& text, NStringEncoding encoding)
{
    return stringWithBytes(text.data(), text.size(), encoding);
}

NSmartPtr<NString> NString::stringWithBytes(const void* bytes, size_t length, NStringEncoding encoding)
{
    std::u16string units;
    // Zero bytes give an empty string even with a null pointer. Bytes that do not decode give
    // null, not the part before the error.
    if (length > 0 && (bytes == nullptr || !NStringDecodeBytes(bytes, length, encoding, units)))
        return nullptr;
    return makeString(std::move(units));
}

NSmartPtr<NString> NString::stringWithData(const NData* data, NStringEncoding encoding)
{
    if (data == nullptr)
        return nullptr;
    return stringWithBytes(data->bytes(), size_t(data->length()), encoding);
}

NSmartPtr<NString> NString::stringWithContentsOfFile(const NString* path, NStringEncoding encoding)
{
    auto files = NFileManager::defaultManager();
    if (!files || path == nullptr)
        return nullptr;
    auto data = files->contentsAtPath(path);
    return data ? stringWithData(data, encoding) : nullptr;
}

NSmartPtr<NString> NString::stringWithUTF16LE(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    // Counts the units before the terminating zero; the decoder wants the length in bytes, hence
    // the doubling.
    size_t count = std::char_traits<char16_t>::length(text);
    return stringWithBytes(text, count * 2, kNStringEncodingUTF16LE);
}

NSmartPtr<NString> NString::stringWithCharacters(const char16_t* units, size_t count)
{
    // A null pointer is accepted only together with a count of zero.
    if (units == nullptr)
        return count == 0 ? emptyString() : nullptr;
    // The units are taken as they are, so an unpaired surrogate stays in the string.
    return makeString(std::u16string(units, count));
}

NSmartPtr<NString> NString::stringWithUTF16(std::u16string units)
{
    return makeString(std::move(units));
}

NSmartPtr<NString> NString::stringWithFormatV(const NString* format, NFormatArgs args)
{
    // The result is the mutable string that was formatted into, returned under its base type, so a
    // later copy() of it makes a new string.
    auto result = NMutableString::string();
    result->appendFormatV(format, args);
    return result;
}

NSmartPtr<NString> NString::stringWithCFormatV(const char* format, NFormatArgs args)
{
    auto result = NMutableString::string();
    result->appendCFormatV(format, args);
    return result;
}

// The units are not copied: they must stay in place unchanged, with a zero at units[count],
// because characters() returns this very pointer.
NString* NString::makeImmortal(const char16_t* units, size_t count)
{
    auto* literal = new NMutableStringCFString(NMutableStringCFString::Literal {}, units, count);
    literal->retain(); // never reaches zero
    return literal;
}

int NString::compareNullable(const NString* a, const NString* b, NStringCompareOptions options)
{
    // Null sorts before any string, and two nulls are equal.
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : a == nullptr ? -1 : 1;
    return a->compare(b, options);
}

// ---- NObject block

bool NString::isEqual(const NObject* other) const
{
    if (other == this)
        return true;
    auto* string = queryInterfaceAs<NString>(other);
    if (string == nullptr)
        return false;
    // Equal units are equal bytes: one memcmp instead of the unit-by-unit loop of u16string_view's ==.
    const std::u16string_view mine = view(), theirs = string->view();
    // The empty case is settled first, because data() of an empty view may be null and memcmp must
    // not be given a null pointer.
    return mine.size() == theirs.size()
        && (mine.empty() || std::memcmp(mine.data(), theirs.data(), mine.size() * sizeof(char16_t)) == 0);
}

// Depends on the units alone, so strings that are equal by isEqual() have equal hashes. Editing a
// mutable string changes its hash, which matters while it serves as a key in a hashed container.
uint64_t NString::hash() const
{
    // FNV-1a over the units.
    uint64_t hash = 14695981039346656037ull;
    for (char16_t unit : view()) {
        hash ^= unit;
        hash *= 1099511628211ull;
    }
    return hash;
}

NSmartPtr<NString> NString::description() const
{
    // The string itself, not a copy: the caller sees later edits if it is mutable.
    return const_cast<NString*>(this);
}

// ---- reading

NSmartPtr<NString> NString::substringFromIndex(uint64_t index) const
{
    uint64_t total = length();
    // An index past the end is pulled back to it and gives an empty string, and the subtraction
    // cannot wrap.
    index = std::min(index, total);
    return substringWithRange(index, total - index);
}

NSmartPtr<NString> NString::substringToIndex(uint64_t count) const
{
    return substringWithRange(0, std::min(count, length()));
}

std::string NString::stdString(NStringEncoding encoding) const
{
    std::string bytes;
    // A failed conversion gives an empty result, which the caller cannot tell from an empty
    // string; dataUsingEncoding() returns null there instead.
    if (!NStringEncodeUnits(view(), encoding, bytes, encoding == kNStringEncodingUTF16))
        return {};
    return bytes;
}

NSmartPtr<NString> NString::stringByAppendingString(const NString* other) const
{
    std::u16string units(view());
    units += viewOf(other);
    return makeString(std::move(units));
}

NSmartPtr<NString> NString::stringByAppendingFormatV(const NString* format, NFormatArgs args) const
{
    auto result = NMutableString::stringWithString(this);
    result->appendFormatV(format, args);
    // The copy turns the mutable working string into an immutable one.
    return result->copy().as<NString>();
}

NSmartPtr<NString> NString::substringWithRange(uint64_t location, uint64_t length) const
{
    std::u16string_view units = view();
    // substr throws for a start past the end, so that case is answered first. A length reaching
    // past the end is simply cut.
    if (location > units.size())
        return emptyString();
    return makeString(std::u16string(units.substr(location, length)));
}

const char* NString::cStringUsingEncoding(NStringEncoding) const
{
    // The base class has nowhere to keep converted bytes; NMutableStringCFString overrides this
    // with its cache.
    return nullptr;
}

const char* NString::fileSystemRepresentation() const
{
    // A C function would stop at an embedded zero and act on a shorter path, so such a string has
    // no file system form.
    if (view().find(u'\0') != std::u16string_view::npos)
        return nullptr;
    return UTF8String();
}

NRange NString::rangeOfString(const NString* other, NStringCompareOptions options) const
{
    return rangeOfString(other, options, 0, length());
}

NRange NString::rangeOfString(
    const NString* other, NStringCompareOptions options, uint64_t location, uint64_t length) const
{
    constexpr NRange notFound { NNotFound, 0 };
    std::u16string_view units = view(), target = viewOf(other);
    // An empty or null target is never found, although hasPrefix() and hasSuffix() accept it.
    if (location > units.size() || target.empty())
        return notFound;
    std::u16string_view range = units.substr(location, length);
    std::u16string foldedRange, foldedTarget;
    // The views now point into the two local copies, which therefore have to live until the search
    // is done.
    if ((options & kNCompareCaseInsensitive) != 0) {
        foldedRange = foldedForSearch(range);
        foldedTarget = foldedForSearch(target);
        range = foldedRange;
        target = foldedTarget;
    }
    // Also keeps the subtraction for the anchored backwards search from wrapping below zero.
    if (target.size() > range.size())
        return notFound;
    bool backwards = (options & kNCompareBackwards) != 0;
    size_t found;
    if ((options & kNCompareAnchored) != 0) {
        // An anchored search looks at one place only: the start of the range, or its end when
        // backwards. With 10 units and a target of 3 the latter is 7.
        size_t at = backwards ? range.size() - target.size() : 0;
        found = range.substr(at, target.size()) == target ? at : std::u16string_view::npos;
    } else {
        found = backwards ? range.rfind(target) : range.find(target);
    }
    if (found == std::u16string_view::npos)
        return notFound;
    // The match was found relative to the range, so its start is added back.
    return { location + found, target.size() };
}

bool NString::hasPrefix(const NString* other) const
{
    return view().starts_with(viewOf(other));
}

bool NString::hasSuffix(const NString* other) const
{
    return view().ends_with(viewOf(other));
}

NSmartPtr<NString> NString::lowercaseString() const
{
    return makeString(NStringMapCase(view(), NStringCaseMapping::Lower));
}

NSmartPtr<NString> NString::uppercaseString() const
{
    return makeString(NStringMapCase(view(), NStringCaseMapping::Upper));
}

NSmartPtr<NString> NString::caseFoldedString() const
{
    return makeString(NStringMapCase(view(), NStringCaseMapping::Fold));
}

NSmartPtr<NData> NString::dataUsingEncoding(NStringEncoding encoding) const
{
    // The common forms are written straight into the block the data keeps: no intermediate string to clear and copy.
    std::u16string_view units = view();
    // The bound keeps units.size() * 3 and * 2 within size_t. Empty strings take the general path
    // below, so no block of zero bytes is asked for.
    if (!units.empty() && units.size() <= SIZE_MAX / 4) {
        if (encoding == kNStringEncodingUTF8) {
            // Three bytes for each unit are enough: a single unit needs at most three in UTF-8,
            // and a surrogate pair needs four for its two units.
            auto* block = static_cast<char*>(NMalloc(units.size() * 3));
            size_t written = 0;
            if (block == nullptr || !NUTF16ToUTF8(block, units.data(), units.size(), nullptr, &written, true)) {
                NFreeIfNotNull(block);
                return nullptr;
            }
            // Shrinking keeps the bytes where they are.
            void* fitted = NRealloc(block, written);
            // If shrinking fails, the larger block is still valid and is handed over instead.
            // Either way the data object takes ownership and the block is not freed here.
            return NConstData::dataWithOwnedBytes(fitted != nullptr ? fitted : block, written);
        }
        if (encoding == kNStringEncodingUTF16LE || encoding == kNStringEncodingUTF16BE) {
            size_t length = units.size() * 2;
            auto* block = static_cast<char16_t*>(NMalloc(length));
            if (block == nullptr)
                return nullptr;
            // When the wanted byte order is the machine's own, the units are already the right
            // bytes. Otherwise the halves are swapped, 0x1234 becoming 0x3412.
            if ((encoding == kNStringEncodingUTF16BE) == (std::endian::native == std::endian::big)) {
                std::memcpy(block, units.data(), length);
            } else {
                for (size_t i = 0; i < units.size(); ++i)
                    block[i] = char16_t((units[i] >> 8) | (units[i] << 8));
            }
            return NConstData::dataWithOwnedBytes(block, length);
        }
    }
    std::string bytes;
    if (!NStringEncodeUnits(view(), encoding, bytes))
        return nullptr;
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

NSmartPtr<NString> NString::stringByTrimmingWhitespace() const
{
    std::u16string_view units = view();
    size_t start = leadingWhitespace(units);
    return makeString(std::u16string(units.substr(start, trailingWhitespace(units, start) - start)));
}

NSmartPtr<NString> NString::stringByAddingPercentEscapes() const
{
    std::string bytes;
    // Escapes stand for UTF-8 bytes, not units: U+00E9 is the two bytes C3 A9 and becomes %C3%A9.
    // A percent sign is not among the passing characters and becomes %25, so text that already has
    // escapes is escaped again.
    if (!NStringEncodeUnits(view(), kNStringEncodingUTF8, bytes))
        return nullptr;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string units;
    units.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = uint8_t(c);
        if (passesUnescaped(byte)) {
            units.push_back(byte);
        } else {
            units.push_back(u'%');
            units.push_back(kHex[byte >> 4]);
            units.push_back(kHex[byte & 15]);
        }
    }
    return makeString(std::move(units));
}

NSmartPtr<NString> NString::stringByRemovingPercentEscapes() const
{
    std::u16string_view units = view();
    std::u16string result;
    std::string pending; // escaped bytes, decoded together so that multi-byte sequences join
    auto flush = [&]() {
        bool ok = NStringDecodeBytes(pending.data(), pending.size(), kNStringEncodingUTF8, result);
        pending.clear();
        return ok;
    };
    for (size_t i = 0; i < units.size(); ++i) {
        int high, low;
        // Both digits must exist and be hexadecimal. Otherwise the percent sign is copied as
        // ordinary text, as in 100% or %zz.
        if (units[i] == u'%' && i + 2 < units.size() && (high = NHexDigitValueOrNone(units[i + 1])) >= 0
            && (low = NHexDigitValueOrNone(units[i + 2])) >= 0) {
            // For %41 the digits 4 and 1 give 4 * 16 + 1 = 0x41, the letter A.
            pending.push_back(char(high << 4 | low));
            i += 2;
            continue;
        }
        // The collected bytes belong before this unit, so they are decoded first. Bytes that are
        // not valid UTF-8 make the whole result null.
        if (!flush())
            return nullptr;
        result.push_back(units[i]);
    }
    // Decodes the escapes that end the string, which no ordinary unit has flushed.
    if (!flush())
        return nullptr;
    return makeString(std::move(result));
}

NSmartPtr<NString> NString::stringByReplacingOccurrencesOfString(
    const NString* target, const NString* replacement) const
{
    return stringByReplacingOccurrencesOfString(target, replacement, 0, 0, length());
}

NSmartPtr<NString> NString::stringByReplacingOccurrencesOfString(
    const NString* target, const NString* replacement, NStringCompareOptions, uint64_t location, uint64_t length) const
{
    // Works on a copy, so this string and the views of target and replacement stay intact. The
    // compare options have no effect here: matching is literal.
    std::u16string units(view());
    replaceAll(units, viewOf(target), viewOf(replacement), location, length);
    return makeString(std::move(units));
}

NSmartPtr<NString> NString::stringByReplacingCharactersInRange(
    uint64_t location, uint64_t length, const NString* replacement) const
{
    std::u16string units(view());
    // A location past the end leaves the copy unchanged, where replace() would throw.
    if (location <= units.size())
        units.replace(location, length, viewOf(replacement));
    return makeString(std::move(units));
}

int NString::compare(const NString* other) const
{
    return compare(other, 0);
}

int NString::compare(const NString* other, NStringCompareOptions options) const
{
    return compare(other, options, 0, length());
}

int NString::compare(const NString* other, NStringCompareOptions options, uint64_t location, uint64_t length) const
{
    std::u16string_view units = view();
    if (location > units.size())
        location = units.size();
    // The range applies to this string alone; the other one is compared whole, and null counts as
    // empty.
    std::u16string_view self = units.substr(location, length), theirs = viewOf(other);
    int result = compareWithOptions(self, theirs, options);
    if (result != 0 || self.size() == theirs.size())
        return result;
    // Equal under the options (for example 01 and 1 compared as numbers): the shorter first.
    return self.size() < theirs.size() ? -1 : 1;
}

int NString::compareCString(const char* text, NStringEncoding encoding) const
{
    const char* bytes = cStringUsingEncoding(encoding);
    // Compares bytes up to the first zero byte, with text expected in the given encoding. A
    // conversion that fails and a null text both count as empty.
    return sign(std::strcmp(bytes != nullptr ? bytes : "", text != nullptr ? text : ""));
}

NSmartPtr<NString> NString::decomposedStringWithCanonicalMapping() const
{
    return makeString(NStringNormalize(view(), NStringNormalization::NFD));
}

NSmartPtr<NString> NString::precomposedStringWithCanonicalMapping() const
{
    return makeString(NStringNormalize(view(), NStringNormalization::NFC));
}

// The compatibility forms also replace characters such as the fi ligature by plain letters, so
// unlike the canonical forms they can lose distinctions in the text.
NSmartPtr<NString> NString::decomposedStringWithCompatibilityMapping() const
{
    return makeString(NStringNormalize(view(), NStringNormalization::NFKD));
}

NSmartPtr<NString> NString::precomposedStringWithCompatibilityMapping() const
{
    return makeString(NStringNormalize(view(), NStringNormalization::NFKC));
}

// ---- NMutableString

NSmartPtr<NMutableString> NMutableString::string()
{
    // The true marks the string as mutable, and copy() goes by this flag.
    return nMake<NMutableStringCFString>(std::u16string(), true);
}

NSmartPtr<NMutableString> NMutableString::stringWithCString(const char* text, NStringEncoding encoding)
{
    if (text == nullptr)
        return nullptr;
    return stringWithBytes(text, std::strlen(text), encoding);
}

NSmartPtr<NMutableString> NMutableString::stringWithBytes(const void* bytes, size_t length, NStringEncoding encoding)
{
    std::u16string units;
    if (length > 0 && (bytes == nullptr || !NStringDecodeBytes(bytes, length, encoding, units)))
        return nullptr;
    return nMake<NMutableStringCFString>(std::move(units), true);
}

NSmartPtr<NMutableString> NMutableString::stringWithString(const NString* other)
{
    // The units are copied, so later edits do not reach the original. Null gives an empty mutable
    // string.
    return nMake<NMutableStringCFString>(std::u16string(viewOf(other)), true);
}

NSmartPtr<NMutableString> NMutableString::stringWithFormatV(const NString* format, NFormatArgs args)
{
    auto result = string();
    result->appendFormatV(format, args);
    return result;
}

void NMutableString::appendUTF8CString(const char* text)
{
    appendCString(text, kNStringEncodingUTF8);
}

int NMutableString::appendFormatV(const NString* format, NFormatArgs args)
{
    if (format == nullptr)
        return 0;
    // The sink appends the formatted text directly to this string, so what was there before stays
    // in front.
    NFormatterMutableStringSink sink(this);
    std::u16string_view units = format->view();
    return NFormatter::formatV(sink, units.data(), units.size(), args);
}

int NMutableString::appendCFormatV(const char* format, NFormatArgs args)
{
    if (format == nullptr)
        return 0;
    NFormatterMutableStringSink sink(this);
    return NFormatter::formatV(sink, format, std::strlen(format), args);
}

uint64_t NMutableString::replaceOccurrencesOfString(
    const NString* target, const NString* replacement, NStringCompareOptions options)
{
    return replaceOccurrencesOfString(target, replacement, options, 0, length());
}

void NMutableString::setString(const NString* other)
{
    // Passing the string itself works, because replaceCharactersInRange() copies its argument
    // first. Null empties the string.
    replaceCharactersInRange(0, length(), other);
}

void NMutableString::deleteAllCharacters()
{
    deleteCharactersInRange(0, length());
}

NMutableString& NMutableString::appendInt(int32_t value)
{
    appendCFormat("%d", value);
    return *this;
}

NMutableString& NMutableString::appendInt64(int64_t value)
{
    appendCFormat("%lld", value);
    return *this;
}

NMutableString& NMutableString::appendDescription(const NObject* object)
{
    if (object == nullptr) {
        // Appends visible text for null, since there is no object to ask for a description.
        appendUTF8CString("(null)");
        return *this;
    }
    appendString(object->description());
    return *this;
}

// ---- NMutableStringCFString

NMutableStringCFString::NMutableStringCFString(std::u16string units, bool isMutable)
    : m_units(std::move(units))
    , m_mutable(isMutable)
{
}

// Only points at the units. They must outlive the string, or at least its first edit, when
// ownUnits() copies them.
NMutableStringCFString::NMutableStringCFString(Literal, const char16_t* units, size_t count)
    : m_literal(units)
    , m_literalLength(count)
{
}

NMutableStringCFString::~NMutableStringCFString()
{
    dropConversions();
}

// Puts the object and its units into one block and returns the string with its units still unset,
// except for the terminator. The caller must fill in count units through the pointer before the
// string is read, converted or shared.
NSmartPtr<NString> NMutableStringCFString::stringWithInlineUnits(size_t count, char16_t*& units, NObjectSlab* slab)
{
    // The bound keeps (count + 1) * 2 from overflowing and no larger than the slab's object limit.
    // If the slab returns null, the heap block below is used.
    if (slab != nullptr && count < NObjectSlab::kMaxObjectSize / sizeof(char16_t)) {
        // Constructed over no units, then pointed at its own: the block holds both.
        NMutableStringCFString* placed
            = slab->make<NMutableStringCFString>((count + 1) * sizeof(char16_t), Literal {}, u"", 0);
        if (placed != nullptr) {
            // The units begin directly behind the object. The object's size is a multiple of its
            // alignment, so they are aligned too.
            units = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(placed) + sizeof(NMutableStringCFString));
            units[count] = u'\0';
            placed->m_literal = units;
            placed->m_literalLength = count;
            return NSmartPtr<NString>(placed);
        }
    }
    void* memory = ::operator new(sizeof(NMutableStringCFString) + (count + 1) * sizeof(char16_t));
    units = reinterpret_cast<char16_t*>(static_cast<char*>(memory) + sizeof(NMutableStringCFString));
    units[count] = u'\0';
    return NSmartPtr<NString>(new (memory) NMutableStringCFString(Literal {}, units, count));
}

void NMutableStringCFString::dealloc()
{
    // An object from a slab is dealt with there, and its memory must not reach operator delete.
    if (deallocFromSlab())
        return;
    // Made by new or by stringWithInlineUnits: either way one block from operator new.
    this->~NMutableStringCFString();
    ::operator delete(static_cast<void*>(this));
}

// Has to run before m_units is edited: as long as m_literal is set, characters() returns it and an
// edit of m_units would not show. The pointed-at memory itself is never written. The content stays
// the same, so cached conversions remain valid.
void NMutableStringCFString::ownUnits()
{
    if (m_literal == nullptr)
        return;
    m_units.assign(m_literal, m_literalLength);
    m_literal = nullptr;
    m_literalLength = 0;
}

NSmartPtr<NObject> NMutableStringCFString::copy() const
{
    // An immutable string is its own copy, as it never changes.
    if (!m_mutable)
        return const_cast<NMutableStringCFString*>(this);
    // The copy of a mutable string gets its own units and starts with no cached conversions.
    return nMake<NMutableStringCFString>(std::u16string(view()));
}

NSmartPtr<NObject> NMutableStringCFString::mutableCopy() const
{
    return nMake<NMutableStringCFString>(std::u16string(view()), true);
}

// The pointer returned belongs to the string and is valid until the next change of its contents or
// its destruction.
const char* NMutableStringCFString::cStringUsingEncoding(NStringEncoding encoding) const
{
    // On a little-endian machine the units already are these bytes, so nothing is converted or
    // cached.
    if (encoding == kNStringEncodingUTF16LE && std::endian::native == std::endian::little)
        return reinterpret_cast<const char*>(characters());
    // The usual case, without the lock. The acquire pairs with the release store below, so a
    // thread that sees a node also sees its contents.
    for (Conversion* c = m_conversions.load(std::memory_order_acquire); c != nullptr; c = c->next) {
        if (c->tag == encoding)
            return c->failed ? nullptr : c->bytes;
    }
    std::lock_guard lock(conversionMutex());
    // Looks again under the lock, since another thread may have added this encoding between the
    // first search and here.
    Conversion* head = m_conversions.load(std::memory_order_acquire);
    for (Conversion* c = head; c != nullptr; c = c->next) {
        if (c->tag == encoding)
            return c->failed ? nullptr : c->bytes;
    }
    std::string bytes;
    bool ok = NStringEncodeUnits(view(), encoding, bytes, encoding == kNStringEncodingUTF16);
    if (!ok)
        bytes.clear();
    size_t terminator = terminatorSize(encoding);
    auto* conversion = static_cast<Conversion*>(std::malloc(sizeof(Conversion) + bytes.size() + terminator));
    // Running out of memory is not recorded in the list, so a later call tries again.
    if (conversion == nullptr)
        return nullptr;
    conversion->tag = encoding;
    // Set before the node is published: new nodes go in front, and the older ones are not touched
    // while others may be walking them.
    conversion->next = head;
    conversion->failed = !ok;
    std::memcpy(conversion->bytes, bytes.data(), bytes.size());
    // Adds as many zero bytes as one code unit of the encoding has, four for UTF-32.
    std::memset(conversion->bytes + bytes.size(), 0, terminator);
    m_conversions.store(conversion, std::memory_order_release);
    return ok ? conversion->bytes : nullptr;
}

const char16_t* NMutableStringCFString::characters() const
{
    // Every kind of storage is zero-terminated.
    return m_literal != nullptr ? m_literal : m_units.c_str();
}

// Frees the nodes at once, so no other thread may be converting this string or using its converted
// bytes meanwhile.
void NMutableStringCFString::dropConversions()
{
    Conversion* c = m_conversions.exchange(nullptr, std::memory_order_acq_rel);
    while (c != nullptr) {
        // Read before the node is freed, as it lies inside it.
        Conversion* next = c->next;
        std::free(c);
        c = next;
    }
}

void NMutableStringCFString::contentsChanged()
{
    dropConversions();
}

void NMutableStringCFString::appendCString(const char* text, NStringEncoding encoding)
{
    if (text == nullptr)
        return;
    std::u16string units;
    // The bytes are decoded into a separate buffer first, so text that does not decode adds
    // nothing at all.
    if (NStringDecodeBytes(text, std::strlen(text), encoding, units))
        appendCharacters(units.data(), units.size());
}

void NMutableStringCFString::appendString(const NString* other)
{
    if (other != nullptr)
        appendNonNullString(other);
}

void NMutableStringCFString::appendCharacters(const char16_t* units, size_t count)
{
    // Leaves before ownUnits(), so appending nothing neither copies borrowed units nor drops
    // conversions.
    if (count == 0)
        return;
    ownUnits();
    m_units.append(units, count);
    contentsChanged();
}

// Decodes straight into the buffer. At the first invalid sequence it stops and keeps what came
// before, unlike appendCString(), which then appends nothing.
void NMutableStringCFString::appendUTF8(const char* bytes, size_t length)
{
    ownUnits();
    auto data = reinterpret_cast<const uint8_t*>(bytes);
    size_t start = m_units.size();
    // One unit for each byte is the upper limit: ASCII needs exactly that, three bytes give one
    // unit and four bytes give two. The surplus is cut off after the loop.
    m_units.resize(start + length);
    size_t out = start;
    for (size_t i = 0; i < length;) {
        if (data[i] < 0x80) {
            m_units[out++] = data[i++];
            continue;
        }
        char32_t codePoint;
        size_t used = NUTF8DecodeOne(data + i, length - i, &codePoint);
        if (used == 0)
            break;
        if (codePoint >= 0x10000) {
            // Splits a code point beyond U+FFFF into a surrogate pair. For U+1F600 the rest is
            // 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
            m_units[out++] = char16_t(0xD800 + ((codePoint - 0x10000) >> 10));
            m_units[out++] = char16_t(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            m_units[out++] = char16_t(codePoint);
        }
        i += used;
    }
    m_units.resize(out);
    // If nothing was decoded the contents are as before, and the conversions stay valid.
    if (out != start)
        contentsChanged();
}

void NMutableStringCFString::appendSubstring(const NString* other, uint64_t location, uint64_t length)
{
    std::u16string_view units = viewOf(other);
    if (length == 0 || location > units.size())
        return;
    // The earlier test keeps substr from throwing; a length past the end is cut to what is there.
    units = units.substr(location, length);
    appendCharacters(units.data(), units.size());
}

void NMutableStringCFString::uppercase()
{
    ownUnits();
    // The mapping returns a new string, which replaces the units only when it is complete, so
    // view() may safely refer to them as input.
    m_units = NStringMapCase(view(), NStringCaseMapping::Upper);
    contentsChanged();
}

void NMutableStringCFString::lowercase()
{
    ownUnits();
    m_units = NStringMapCase(view(), NStringCaseMapping::Lower);
    contentsChanged();
}

void NMutableStringCFString::trimWhitespace()
{
    ownUnits();
    std::u16string_view units = m_units;
    size_t start = leadingWhitespace(units);
    size_t end = trailingWhitespace(units, start);
    // units is a view of m_units, so the trimmed text is built as a separate string before it is
    // assigned.
    m_units = std::u16string(units.substr(start, end - start));
    contentsChanged();
}

void NMutableStringCFString::replaceCharactersInRange(uint64_t location, uint64_t length, const NString* other)
{
    ownUnits();
    if (location > m_units.size())
        return;
    // Copy first: the other string may be this one.
    std::u16string replacement(viewOf(other));
    // A length past the end is cut to the end, so a location equal to the size appends.
    m_units.replace(location, length, replacement);
    contentsChanged();
}

uint64_t NMutableStringCFString::replaceOccurrencesOfString(
    const NString* target, const NString* replacement, NStringCompareOptions, uint64_t location, uint64_t length)
{
    ownUnits();
    // Copies, because either string may be this one, whose units replaceAll() exchanges. The
    // compare options have no effect here either.
    std::u16string targetUnits(viewOf(target)), replacementUnits(viewOf(replacement));
    uint64_t count = replaceAll(m_units, targetUnits, replacementUnits, location, length);
    // Without a match the units were not touched, and pointers to converted bytes stay valid.
    if (count != 0)
        contentsChanged();
    return count;
}

void NMutableStringCFString::deleteCharactersInRange(uint64_t location, uint64_t length)
{
    ownUnits();
    // erase() would throw for a start past the end; a length past the end is simply cut.
    if (location > m_units.size())
        return;
    m_units.erase(location, length);
    contentsChanged();
}

void NMutableStringCFString::insertString(const NString* other, uint64_t index)
{
    ownUnits();
    // An index equal to the size is allowed and appends; a greater one is ignored.
    if (index > m_units.size())
        return;
    // Copied first for the case that a string is inserted into itself.
    std::u16string units(viewOf(other));
    m_units.insert(index, units);
    contentsChanged();
}
