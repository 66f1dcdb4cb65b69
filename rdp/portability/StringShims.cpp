#include "rdp/portability/StringShims.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <strings.h>

char* duplicateCString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    char* copy = strdup(text);
    if (copy == nullptr)
        std::fprintf(stderr, "strdup: %s\n", std::strerror(errno));
    return copy;
}

char16_t* duplicateWideString(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    size_t units = wideStrLen(text) + 1;
    auto* copy = static_cast<char16_t*>(std::malloc(units * sizeof(char16_t)));
    if (copy == nullptr) {
        std::fprintf(stderr, "wcsdup: %s\n", std::strerror(errno));
        return nullptr;
    }
    std::memcpy(copy, text, units * sizeof(char16_t));
    return copy;
}

size_t wideStrLen(const char16_t* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

size_t wideStrLenNullable(const char16_t* text)
{
    return text == nullptr ? 0 : wideStrLen(text);
}

int wideStrCompare(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return int(*a) - int(*b);
}

char16_t* wideStrChar(const char16_t* text, char16_t character)
{
    for (;; ++text) {
        if (*text == character)
            return const_cast<char16_t*>(text);
        if (*text == 0)
            return nullptr;
    }
}

namespace {

bool isDelimiter(char16_t unit, const char16_t* delimiters)
{
    for (; *delimiters != 0; ++delimiters) {
        if (*delimiters == unit)
            return true;
    }
    return false;
}

} // namespace

char16_t* wideStrTokenise(char16_t* text, const char16_t* delimiters, char16_t** context)
{
    char16_t* start = text != nullptr ? text : *context;
    if (start == nullptr)
        return nullptr;
    while (*start != 0 && isDelimiter(*start, delimiters))
        ++start;
    if (*start == 0) {
        *context = start;
        return nullptr;
    }
    char16_t* end = start;
    while (*end != 0 && !isDelimiter(*end, delimiters))
        ++end;
    if (*end != 0)
        *end++ = 0;
    *context = end;
    return start;
}

int stringCompareNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b);
}

int stringCompareNoCaseBounded(const char* a, const char* b, size_t count)
{
    return strncasecmp(a, b, count);
}

char* stringTokenise(char* text, const char* delimiters, char** context)
{
    return strtok_r(text, delimiters, context);
}

namespace {

char asciiLower(char character)
{
    return character >= 'A' && character <= 'Z' ? char(character + 32) : character;
}

char asciiUpper(char character)
{
    return character >= 'a' && character <= 'z' ? char(character - 32) : character;
}

} // namespace

char* lowerCaseString(char* text)
{
    if (text == nullptr || *text == 0)
        return nullptr;
    lowerCaseBuffer(text, std::strlen(text));
    return text;
}

char* upperCaseString(char* text)
{
    if (text == nullptr || *text == 0)
        return nullptr;
    upperCaseBuffer(text, std::strlen(text));
    return text;
}

size_t lowerCaseBuffer(char* text, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        text[i] = asciiLower(text[i]);
    return count;
}

size_t upperCaseBuffer(char* text, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        text[i] = asciiUpper(text[i]);
    return count;
}

size_t lowerCaseWideBuffer(char16_t* text, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        text[i] = char16_t(std::towlower(wint_t(text[i])));
    return count;
}

size_t upperCaseWideBuffer(char16_t* text, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        text[i] = char16_t(std::towupper(wint_t(text[i])));
    return count;
}

bool isCharAlphaA(char character)
{
    char folded = char(uint8_t(character) & ~0x20);
    return folded >= 'A' && folded <= 'Z';
}

bool isCharAlphaNumericA(char character)
{
    return isCharAlphaA(character) || (character >= '0' && character <= '9');
}

bool isCharUpperA(char character)
{
    return character >= 'A' && character <= 'Z';
}

bool isCharLowerA(char character)
{
    return character >= 'a' && character <= 'z';
}

char16_t* CharLowerW(char16_t*)
{
    std::fputs("CharLowerW unimplemented!\n", stderr);
    return nullptr;
}

char16_t* CharUpperW(char16_t*)
{
    std::fputs("CharUpperW unimplemented!\n", stderr);
    return nullptr;
}

bool IsCharAlphaW(char16_t)
{
    std::fputs("IsCharAlphaW unimplemented!\n", stderr);
    return false;
}

bool IsCharAlphaNumericW(char16_t)
{
    std::fputs("IsCharAlphaNumericW unimplemented!\n", stderr);
    return false;
}

bool IsCharUpperW(char16_t)
{
    std::fputs("IsCharUpperW unimplemented!\n", stderr);
    return false;
}

bool IsCharLowerW(char16_t)
{
    std::fputs("IsCharLowerW unimplemented!\n", stderr);
    return false;
}

void* heapAlloc(void*, uint32_t flags, size_t size)
{
    return (flags & kHeapZeroMemory) != 0 ? std::calloc(1, size) : std::malloc(size);
}

void* heapReAlloc(void*, uint32_t, void* block, size_t size)
{
    return std::realloc(block, size);
}

bool heapFree(void*, uint32_t, void* block)
{
    std::free(block);
    return true;
}

namespace {

// What sits just before every aligned block: the block std::malloc gave.
struct AlignedHeader {
    void* base;
};

void* alignedAllocate(size_t size, size_t alignment, size_t offset)
{
    size_t header = sizeof(AlignedHeader);
    if (size > SIZE_MAX - alignment - header)
        return nullptr;
    auto* base = static_cast<uint8_t*>(std::malloc(size + alignment + header));
    if (base == nullptr)
        return nullptr;
    uintptr_t earliest = uintptr_t(base) + header + offset;
    uintptr_t aligned = (earliest + alignment - 1) / alignment * alignment;
    auto* block = reinterpret_cast<uint8_t*>(aligned - offset);
    AlignedHeader record { base };
    std::memcpy(block - header, &record, header);
    return block;
}

} // namespace

void* alignedMalloc(size_t size, size_t alignment)
{
    if (alignment % 2 != 0)
        return nullptr;
    return alignedAllocate(size, alignment < 8 ? 8 : alignment, 0);
}

void* alignedOffsetMalloc(size_t size, size_t alignment, size_t offset)
{
    if (alignment % 2 != 0 || offset >= size)
        return nullptr;
    return alignedAllocate(size, alignment < 8 ? 8 : alignment, offset);
}

void alignedFree(void* block)
{
    if (block == nullptr)
        return;
    AlignedHeader record;
    std::memcpy(&record, static_cast<uint8_t*>(block) - sizeof record, sizeof record);
    std::free(record.base);
}

int intToDecimal(int value, char* text, size_t size)
{
    char digits[16];
    int length = std::snprintf(digits, sizeof digits, "%d", value);
    if (text == nullptr || size_t(length) + 1 > size)
        return ERANGE;
    std::memcpy(text, digits, size_t(length) + 1);
    return 0;
}

int boundedMemoryMove(void* target, size_t targetSize, const void* source, size_t count)
{
    if (targetSize < count)
        return ERANGE;
    if (count != 0)
        std::memmove(target, source, count);
    return 0;
}

int boundedWideMove(char16_t* target, size_t targetSize, const char16_t* source, size_t count)
{
    if (targetSize < count)
        return ERANGE;
    if (count != 0)
        std::memmove(target, source, count * sizeof(char16_t));
    return 0;
}

void HexDump(const uint8_t* data, size_t length)
{
    for (size_t offset = 0; offset < length; offset += 16) {
        size_t line = length - offset < 16 ? length - offset : 16;
        std::fprintf(stderr, "%04zx ", offset);
        for (size_t i = 0; i < line; ++i)
            std::fprintf(stderr, "%02x ", data[offset + i]);
        for (size_t i = line; i < 16; ++i)
            std::fputs("   ", stderr);
        for (size_t i = 0; i < line; ++i) {
            uint8_t byte = data[offset + i];
            std::fputc(byte >= 32 && byte <= 126 ? byte : '.', stderr);
        }
        std::fputc('\n', stderr);
    }
}

char* BinToHexString(const uint8_t* data, size_t length, bool space)
{
    static const char kDigits[] = "0123456789ABCDEF";
    size_t width = space ? 3 : 2;
    if (length > (SIZE_MAX - 1) / width)
        return nullptr;
    auto* text = static_cast<char*>(std::calloc(length * width + 1, 1));
    if (text == nullptr)
        return nullptr;
    char* out = text;
    for (size_t i = 0; i < length; ++i) {
        *out++ = kDigits[data[i] >> 4];
        *out++ = kDigits[data[i] & 0x0F];
        if (space)
            *out++ = ' ';
    }
    return text;
}

namespace {

uint8_t hexValue(char character)
{
    char upper = asciiUpper(character);
    if (upper >= '0' && upper <= '9')
        return uint8_t(upper - '0');
    if (upper >= 'A' && upper <= 'F')
        return uint8_t(upper - 'A' + 10);
    return 0;
}

} // namespace

size_t HexStrToBin(const char* text, uint8_t* data, size_t size)
{
    size_t pairs = std::strlen(text) / 2;
    size_t count = pairs < size ? pairs : size;
    for (size_t i = 0; i < count; ++i)
        data[i] = uint8_t(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
    return count;
}
