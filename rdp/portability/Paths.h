// Windows-style file-system services: directory enumeration with Windows file-name patterns (the redirected disk
// answers directory queries with it), the service principal name builder, path string helpers in backslash, slash
// and native (slash) flavours, and shared-library loading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rdp/portability/Handles.h"

struct WIN32_FIND_DATAA {
    uint32_t dwFileAttributes;
    uint64_t ftCreationTime;
    uint64_t ftLastAccessTime;
    uint64_t ftLastWriteTime;
    uint32_t nFileSizeHigh;
    uint32_t nFileSizeLow;
    uint32_t dwReserved0;
    uint32_t dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
};

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

// The path ends in a pattern after its last '/' (else its last '\'); "." and ".." are never returned. Only the
// file name of the find data is filled, every other field is zero. -1 when the directory is missing or nothing
// matches.
HANDLE findFirstFile(const char* path, WIN32_FIND_DATAA* findData);
bool findNextFile(HANDLE handle, WIN32_FIND_DATAA* findData);
bool findClose(HANDLE handle);
// '*' any run of characters, '?' one character, ASCII case ignored. "~*", "~?" and "~." are not supported: they
// print a warning and match.
bool filePatternMatch(const char* name, const char* pattern);

inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBufferOverflow = 111;
// "CLASS/NAME" into the target; size in characters, the terminator included. 111 with the needed size when the
// target is too small, 87 for a size without a target.
uint32_t makeServicePrincipalName(const char* serviceClass, const char* serviceName, const char* instanceName,
    uint16_t instancePort, const char* referrer, uint32_t* size, char* target);

enum class PathStyle { backslash, slash, native };

// 0 on success, 1 on failure.
int pathAddSeparator(char* path, size_t size, PathStyle style);
int pathAddExtension(char* path, size_t size, const char* extension, PathStyle style);
int pathAppend(char* path, size_t size, const char* more, PathStyle style);
// The joined path, std::malloc'ed, in *out; an absolute "more" after a path without a drive gives success and no
// output.
int pathAllocCombine(const char* path, const char* more, uint32_t flags, char** out, PathStyle style);
int pathFindExtension(const char* path, size_t size, const char** extension);
bool pathIsUNC(const char* path, const char** server);
int pathStripLongPrefix(char* path, size_t size);
inline constexpr uint32_t kPathSeparatorToBackslash = 1;
inline constexpr uint32_t kPathSeparatorToSlash = 2;
int pathConvertSeparators(char* path, size_t length, uint32_t flags);

inline constexpr uint32_t kLibraryExtensionDot = 0x1;
inline constexpr uint32_t kLibraryExtensionExplicit = 0x80000000;
// "so" (with a dot when asked); with the explicit bit the low two bits choose 1 "dll", 2 "so", 3 "dylib", without a
// dot.
const char* sharedLibraryExtension(uint32_t flags);
void* LoadLibraryA(const char* fileName);
void* GetProcAddress(void* library, const char* symbol);
bool freeLibrary(void* library);
