// The helpers of the Windows C library that the RDP stack's code expects: duplicates, wide-string length,
// comparison, search and tokenising, ASCII case mapping and classification, heap and aligned allocation, bounded
// copies, and the hexadecimal text and dump helpers of the security code. Wide strings are zero-terminated
// UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>

// Null gives null. On allocation failure "strdup" / "wcsdup" and the system error go to standard error.
char* duplicateCString(const char* text);
char16_t* duplicateWideString(const char16_t* text);

size_t wideStrLen(const char16_t* text);
// 0 for null.
size_t wideStrLenNullable(const char16_t* text);
// The difference of the first units that differ, 0 for equal strings.
int wideStrCompare(const char16_t* a, const char16_t* b);
// The first unit equal to the character (the terminator included, as strchr), or null.
char16_t* wideStrChar(const char16_t* text, char16_t character);
// strtok_r over units: splits at any unit of the delimiters; the position is kept in *context.
char16_t* wideStrTokenise(char16_t* text, const char16_t* delimiters, char16_t** context);

int stringCompareNoCase(const char* a, const char* b);
int stringCompareNoCaseBounded(const char* a, const char* b, size_t count);
char* stringTokenise(char* text, const char* delimiters, char** context);

// ASCII letters only, in place. The string forms give null for null or an empty string; the buffer forms return
// the count.
char* lowerCaseString(char* text);
char* upperCaseString(char* text);
size_t lowerCaseBuffer(char* text, size_t count);
size_t upperCaseBuffer(char* text, size_t count);
// The C library's per-character case mapping, in place.
size_t lowerCaseWideBuffer(char16_t* text, size_t count);
size_t upperCaseWideBuffer(char16_t* text, size_t count);

// ASCII classification: a letter is a byte that with bit 5 cleared is 'A' to 'Z'.
bool isCharAlphaA(char character);
bool isCharAlphaNumericA(char character);
bool isCharUpperA(char character);
bool isCharLowerA(char character);

// The character functions of the wide interface that the layer lacks: each prints its fixed line on standard
// error and returns 0.
char16_t* CharLowerW(char16_t* text);
char16_t* CharUpperW(char16_t* text);
bool IsCharAlphaW(char16_t character);
bool IsCharAlphaNumericW(char16_t character);
bool IsCharUpperW(char16_t character);
bool IsCharLowerW(char16_t character);

// The process heap: the heap argument is ignored; flag 8 zero-fills.
inline constexpr uint32_t kHeapZeroMemory = 0x00000008;
void* heapAlloc(void* heap, uint32_t flags, size_t size);
void* heapReAlloc(void* heap, uint32_t flags, void* block, size_t size);
bool heapFree(void* heap, uint32_t flags, void* block);

// Blocks aligned to an even alignment (odd gives null), freed with alignedFree. The offset form aligns the
// byte at the offset, which must lie inside the block; alignments below 8 become 8.
void* alignedMalloc(size_t size, size_t alignment);
void* alignedOffsetMalloc(size_t size, size_t alignment, size_t offset);
void alignedFree(void* block);

// "%d" into text; ERANGE, and nothing written, when the digits and the terminator do not fit.
int intToDecimal(int value, char* text, size_t size);
// memmove_s and wmemmove_s: ERANGE when the target is smaller than the count (counted in units for the wide form).
int boundedMemoryMove(void* target, size_t targetSize, const void* source, size_t count);
int boundedWideMove(char16_t* target, size_t targetSize, const char16_t* source, size_t count);

// Sixteen bytes a line to standard error: offset, bytes in hex, then as characters.
void HexDump(const uint8_t* data, size_t length);
// Upper-case hex, two characters a byte and a space after each when asked; std::malloc'ed, terminated.
char* BinToHexString(const uint8_t* data, size_t length, bool space);
// Pairs of hex digits (either case; any other character counts as 0) into at most size bytes; the bytes written.
size_t HexStrToBin(const char* text, uint8_t* data, size_t size);
