/*
 * Turns bytes in a given encoding into UTF-16 units and back, and maps case, normalises and
 * compares UTF-16 text through ICU. Decoding and encoding each switch on the encoding: Unicode
 * forms, ASCII and Latin-1 are handled by small loops or the NUnicode helpers, while the remaining
 * charsets go through an ICU converter kept per thread. Converted text is appended to the caller's
 * string, and a failing conversion leaves that string as it was, by building in a local buffer or
 * cutting back to the old size. Case mapping and normalisation share one helper that grows its
 * buffer and hands back the input when ICU fails.
 */
#include "CvShared/text/NStringConversion.h"

#include <bit>
#include <cstring>
#include <memory>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "CvShared/text/NUnicode.h"

namespace {

static_assert(sizeof(UChar) == sizeof(char16_t));

const UChar* asUChar(const char16_t* units)
{
    return reinterpret_cast<const UChar*>(units);
}

UChar* asUChar(char16_t* units)
{
    return reinterpret_cast<UChar*>(units);
}

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

char16_t swapUnit(char16_t unit)
{
    return char16_t((unit >> 8) | (unit << 8));
}

// The bytes are copied with memcpy because they need not be aligned for char16_t. Surrogates are
// not checked, so an unpaired one passes through.
void appendUTF16(std::u16string& out, const uint8_t* bytes, size_t length, bool bigEndian)
{
    size_t count = length / 2; // a trailing odd byte is ignored
    size_t start = out.size();
    out.resize(start + count);
    std::memcpy(out.data() + start, bytes, count * 2);
    // Swaps when the wanted order differs from the machine's, starting at `start` so that text
    // already in `out` is left alone. On a little-endian machine the big-endian bytes 00 41 load
    // as 0x4100 and become 0x0041.
    if (bigEndian != (std::endian::native == std::endian::big)) {
        for (size_t i = start; i < out.size(); ++i)
            out[i] = swapUnit(out[i]);
    }
}

bool decodeUTF32(std::u16string& out, const uint8_t* bytes, size_t length, bool bigEndian)
{
    if (length % 4 != 0)
        return false;
    // Collected apart from `out`, because a bad code point may turn up after good ones have been
    // converted.
    std::u16string units;
    units.reserve(length / 4);
    for (size_t i = 0; i < length; i += 4) {
        char32_t c = bigEndian
            ? char32_t(bytes[i]) << 24 | char32_t(bytes[i + 1]) << 16 | char32_t(bytes[i + 2]) << 8 | bytes[i + 3]
            : char32_t(bytes[i + 3]) << 24 | char32_t(bytes[i + 2]) << 16 | char32_t(bytes[i + 1]) << 8 | bytes[i];
        if (c > 0x10FFFF || isSurrogate(c))
            return false;
        // Above the 16-bit range a code point becomes a surrogate pair. For U+1F600 the offset is
        // 0xF600: its high bits give 0xD800 + 0x3D = 0xD83D, its low ten bits give 0xDC00 + 0x200
        // = 0xDE00.
        if (c >= 0x10000) {
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(char16_t(c));
        }
    }
    out += units;
    return true;
}

bool encodeUTF32(std::string& out, std::u16string_view units, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(units.size() * 4);
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A high surrogate followed by a low one is joined into one code point, and `++i` consumes
        // the second unit. A surrogate without its partner falls to the next branch and fails the
        // whole conversion.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (isSurrogate(c))
            return false;
        for (int b = 0; b < 4; ++b) {
            // Big-endian output takes shifts 24, 16, 8, 0; little-endian takes 0, 8, 16, 24.
            int shift = bigEndian ? 24 - 8 * b : 8 * b;
            bytes.push_back(char((c >> shift) & 0xFF));
        }
    }
    out += bytes;
    return true;
}

// The mark is written in the machine's own order whatever `bigEndian` says, so a caller that asks
// for one must also pass the native order, as NStringEncodeUnits does.
void encodeUTF16(std::string& out, std::u16string_view units, bool bigEndian, bool byteOrderMark)
{
    size_t start = out.size();
    if (byteOrderMark) {
        char16_t mark = 0xFEFF;
        out.append(reinterpret_cast<const char*>(&mark), 2);
        start += 2;
    }
    if (bigEndian == (std::endian::native == std::endian::big)) {
        out.append(reinterpret_cast<const char*>(units.data()), units.size() * 2);
        return;
    }
    // Whole units swapped at once, which the compiler turns into vector shuffles.
    out.resize(start + units.size() * 2);
    char* to = out.data() + start;
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t swapped = swapUnit(units[i]);
        // memcpy again, since a position inside a byte string need not be aligned for a 16-bit
        // store.
        std::memcpy(to + 2 * i, &swapped, 2);
    }
}

// Lets unique_ptr close the converter, which for the thread-local slots happens when the thread
// ends.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// The ICU converter of a legacy charset, stopping at any byte or character it cannot map
// (never substituting). One per thread, since a converter keeps state.
UConverter* legacyConverter(NStringEncoding encoding)
{
    thread_local ConverterPtr macRoman, cp1251;
    ConverterPtr& slot = encoding == kNStringEncodingWindowsCP1251 ? cp1251 : macRoman;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        const char* name = encoding == kNStringEncodingWindowsCP1251 ? "windows-1251" : "macintosh";
        slot.reset(ucnv_open(name, &status));
        if (U_FAILURE(status)) {
            // The slot stays empty after a failed open, so the next call tries again; the callers
            // report the null as a failed conversion.
            slot.reset();
            return nullptr;
        }
        // ICU's default callbacks would write a substitute character and report success. Stopping
        // instead gives an error status, which decodeLegacy and encodeLegacy turn into false.
        ucnv_setToUCallBack(slot.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(slot.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    // Drops whatever an earlier conversion left behind, for instance one that stopped in an error.
    // The slot keeps ownership: callers must not close the pointer or hand it to another thread.
    ucnv_reset(slot.get());
    return slot.get();
}

// Windows code page 1251 leaves byte 0x98 unassigned; ICU's table maps it to a C1 control.
constexpr uint8_t kCP1251Unassigned = 0x98;

bool decodeLegacy(std::u16string& out, const char* bytes, size_t length, NStringEncoding encoding)
{
    if (encoding == kNStringEncodingWindowsCP1251 && std::memchr(bytes, kCP1251Unassigned, length) != nullptr)
        return false;
    UConverter* converter = legacyConverter(encoding);
    // ICU takes lengths as int32_t, so longer input is refused before the casts below.
    if (converter == nullptr || length > size_t(INT32_MAX))
        return false;
    // Every charset here maps one byte to one unit.
    std::u16string units(length, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t count
        = ucnv_toUChars(converter, asUChar(units.data()), int32_t(units.size()), bytes, int32_t(length), &status);
    // The buffer has no room for a terminator when every byte yields a unit. ICU then reports a
    // warning, which must not count as failure.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return false;
    units.resize(size_t(count));
    out += units;
    return true;
}

bool encodeLegacy(std::string& out, std::u16string_view units, NStringEncoding encoding)
{
    // Mirrors the check in decodeLegacy, so that this unit is refused in both directions.
    if (encoding == kNStringEncodingWindowsCP1251 && units.find(char16_t(kCP1251Unassigned)) != units.npos)
        return false;
    UConverter* converter = legacyConverter(encoding);
    // Dividing by 4 keeps the size of the byte buffer, four bytes per unit, within int32_t.
    if (converter == nullptr || units.size() > size_t(INT32_MAX / 4))
        return false;
    std::string bytes(units.size() * 4, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t count = ucnv_fromUChars(
        converter, bytes.data(), int32_t(bytes.size()), asUChar(units.data()), int32_t(units.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return false;
    bytes.resize(size_t(count));
    out += bytes;
    return true;
}

// Any encoding not listed here counts as legacy, so a new one that has its own code path must be
// added to the list.
bool isLegacy(NStringEncoding encoding)
{
    switch (encoding) {
    case kNStringEncodingASCII:
    case kNStringEncodingUTF8:
    case kNStringEncodingUTF16:
    case kNStringEncodingUTF16BE:
    case kNStringEncodingUTF16LE:
    case kNStringEncodingUTF32BE:
    case kNStringEncodingUTF32LE:
    case kNStringEncodingISOLatin1:
        return false;
    default:
        return true;
    }
}

// Runs an ICU "preflight then fill" string function.
template <class Function> std::u16string icuTransform(std::u16string_view units, Function function)
{
    // The text comes back unchanged when it is too long; the limit also keeps the buffer size,
    // with its 16 spare units, within int32_t.
    if (units.size() > size_t(INT32_MAX / 4))
        return std::u16string(units);
    std::u16string result(units.size() + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = function(asUChar(result.data()), int32_t(result.size()), &status);
    // ICU returned the length it needs, so the second run gets exactly that much. `function` can
    // therefore run twice and must give the same result both times.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(size_t(length), u'\0');
        // ICU functions return at once if the status already holds an error, so it must be cleared
        // before the retry.
        status = U_ZERO_ERROR;
        length = function(asUChar(result.data()), int32_t(result.size()), &status);
    }
    if (U_FAILURE(status))
        return std::u16string(units);
    result.resize(size_t(length));
    return result;
}

} // namespace

bool NStringDecodeBytes(const void* bytes, size_t length, NStringEncoding encoding, std::u16string& out)
{
    auto data = static_cast<const uint8_t*>(bytes);
    // Empty input succeeds before `bytes` is read, so the pointer may be null when the length is
    // 0.
    if (length == 0)
        return true;
    switch (encoding) {
    case kNStringEncodingASCII:
        for (size_t i = 0; i < length; ++i)
            if (data[i] >= 0x80)
                return false;
        out.append(data, data + length);
        return true;
    case kNStringEncodingUTF8: {
        // Sized to the units the bytes can give (one per lead byte, two for a four-byte form), not one per byte:
        // the string is cleared and kept at that size.
        size_t units = 0;
        // A byte that is not a continuation byte counts one unit, and one from 0xF0 up counts
        // another. C3 A9 gives 1; F0 9F 98 80 gives 2, the surrogate pair.
        for (size_t i = 0; i < length; ++i)
            units += size_t((data[i] & 0xC0) != 0x80) + size_t(data[i] >= 0xF0);
        size_t start = out.size();
        out.resize(start + units);
        size_t written = 0;
        if (!NUTF8ToUTF16(out.data() + start, static_cast<const char*>(bytes), length, &written)) {
            out.resize(start);
            return false;
        }
        out.resize(start + written);
        return true;
    }
    case kNStringEncodingUTF16:
        // A leading mark decides the order and is dropped. Without one the machine's order is
        // assumed. The explicit BE and LE cases below do not look for a mark, so there it stays in
        // the text as U+FEFF.
        if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
            appendUTF16(out, data + 2, length - 2, data[0] == 0xFE);
            return true;
        }
        appendUTF16(out, data, length, std::endian::native == std::endian::big);
        return true;
    case kNStringEncodingUTF16BE:
    case kNStringEncodingUTF16LE:
        appendUTF16(out, data, length, encoding == kNStringEncodingUTF16BE);
        return true;
    case kNStringEncodingUTF32BE:
    case kNStringEncodingUTF32LE:
        return decodeUTF32(out, data, length, encoding == kNStringEncodingUTF32BE);
    case kNStringEncodingISOLatin1:
        // Latin-1 bytes equal the first 256 code points, so widening is the whole conversion.
        // `data` is unsigned, which makes 0xE9 become U+00E9 and not a sign-extended 0xFFE9.
        out.append(data, data + length);
        return true;
    default:
        return decodeLegacy(out, static_cast<const char*>(bytes), length, encoding);
    }
}

bool NStringEncodeUnits(std::u16string_view units, NStringEncoding encoding, std::string& out, bool byteOrderMark)
{
    switch (encoding) {
    case kNStringEncodingASCII:
    case kNStringEncodingUTF8: {
        if (units.size() > SIZE_MAX / 4)
            return false;
        size_t start = out.size();
        // Three bytes per unit is the worst case: a surrogate pair takes four bytes for two units.
        // The size check above keeps this product from wrapping.
        out.resize(start + units.size() * 3);
        size_t consumed = 0, written = 0;
        bool ok = NUTF16ToUTF8(
            out.data() + start, units.data(), units.size(), &consumed, &written, encoding == kNStringEncodingUTF8);
        // Trims to what was written, or back to the old length on failure.
        out.resize(ok ? start + written : start);
        return ok;
    }
    case kNStringEncodingUTF16:
        encodeUTF16(out, units, std::endian::native == std::endian::big, byteOrderMark);
        return true;
    case kNStringEncodingUTF16BE:
    case kNStringEncodingUTF16LE:
        encodeUTF16(out, units, encoding == kNStringEncodingUTF16BE, false);
        return true;
    case kNStringEncodingUTF32BE:
    case kNStringEncodingUTF32LE:
        return encodeUTF32(out, units, encoding == kNStringEncodingUTF32BE);
    case kNStringEncodingISOLatin1: {
        std::string bytes;
        bytes.reserve(units.size());
        for (char16_t unit : units) {
            if (unit > 0xFF)
                return false;
            bytes.push_back(char(unit));
        }
        out += bytes;
        return true;
    }
    default:
        return isLegacy(encoding) && encodeLegacy(out, units, encoding);
    }
}

std::u16string NStringMapCase(std::u16string_view units, NStringCaseMapping mapping)
{
    return icuTransform(units, [&](UChar* destination, int32_t capacity, UErrorCode* status) {
        switch (mapping) {
        case NStringCaseMapping::Lower:
            return u_strToLower(destination, capacity, asUChar(units.data()), int32_t(units.size()), "", status);
        case NStringCaseMapping::Upper:
            return u_strToUpper(destination, capacity, asUChar(units.data()), int32_t(units.size()), "", status);
        // Folding takes no locale and is done after the switch. It can lengthen the text, as when
        // ß becomes ss, which icuTransform allows for.
        case NStringCaseMapping::Fold:
            break;
        }
        return u_strFoldCase(
            destination, capacity, asUChar(units.data()), int32_t(units.size()), U_FOLD_CASE_DEFAULT, status);
    });
}

std::u16string NStringNormalize(std::u16string_view units, NStringNormalization form)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns these shared instances, so they must not be closed here.
    const UNormalizer2* normalizer = nullptr;
    switch (form) {
    case NStringNormalization::NFC:
        normalizer = unorm2_getNFCInstance(&status);
        break;
    case NStringNormalization::NFD:
        normalizer = unorm2_getNFDInstance(&status);
        break;
    case NStringNormalization::NFKC:
        normalizer = unorm2_getNFKCInstance(&status);
        break;
    case NStringNormalization::NFKD:
        normalizer = unorm2_getNFKDInstance(&status);
        break;
    }
    if (U_FAILURE(status) || normalizer == nullptr)
        return std::u16string(units);
    return icuTransform(units, [&](UChar* destination, int32_t capacity, UErrorCode* error) {
        return unorm2_normalize(normalizer, asUChar(units.data()), int32_t(units.size()), destination, capacity, error);
    });
}

int NStringCaseInsensitiveCompare(std::u16string_view a, std::u16string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t result = u_strCaseCompare(
        asUChar(a.data()), int32_t(a.size()), asUChar(b.data()), int32_t(b.size()), U_FOLD_CASE_DEFAULT, &status);
    // ICU promises just the sign of the result, so it is reduced to -1, 0 or 1.
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// One code point in, one out: ß stays U+00DF here, whereas the Fold mapping of NStringMapCase
// turns it into ss.
char32_t NStringFoldCodePoint(char32_t codePoint)
{
    return char32_t(u_foldCase(UChar32(codePoint), U_FOLD_CASE_DEFAULT));
}

// Includes no-break spaces such as U+00A0, which ICU's u_isWhitespace leaves out.
bool NStringIsWhitespace(char32_t codePoint)
{
    return u_isUWhiteSpace(UChar32(codePoint));
}
