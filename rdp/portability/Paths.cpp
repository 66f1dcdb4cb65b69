#include "rdp/portability/Paths.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

namespace {

struct FindHandle {
    DIR* directory;
    std::string pattern;
};

bool matchFrom(const char* name, const char* pattern)
{
    // Iterative wildcard match: on a mismatch the last '*' takes one more character.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?'
            || std::tolower(static_cast<unsigned char>(*pattern)) == std::tolower(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool nextMatch(FindHandle* find, WIN32_FIND_DATAA* findData)
{
    while (dirent* entry = readdir(find->directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (!filePatternMatch(entry->d_name, find->pattern.c_str()))
            continue;
        std::memset(findData, 0, sizeof *findData);
        std::snprintf(findData->cFileName, sizeof findData->cFileName, "%s", entry->d_name);
        return true;
    }
    return false;
}

char separatorOf(PathStyle style)
{
    return style == PathStyle::backslash ? '\\' : '/';
}

bool hasDriveForm(const char* path, char separator)
{
    return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == separator;
}

} // namespace

bool filePatternMatch(const char* name, const char* pattern)
{
    if (!name || !pattern)
        return false;
    for (const char* tilde = std::strchr(pattern, '~'); tilde; tilde = std::strchr(tilde + 1, '~')) {
        if (tilde[1] == '*' || tilde[1] == '?' || tilde[1] == '.') {
            std::fprintf(stderr, "warning: unimplemented '~' pattern match\n");
            return true;
        }
    }
    return matchFrom(name, pattern);
}

HANDLE findFirstFile(const char* path, WIN32_FIND_DATAA* findData)
{
    if (!path || !findData)
        return INVALID_HANDLE_VALUE;
    const char* split = std::strrchr(path, '/');
    if (!split)
        split = std::strrchr(path, '\\');
    if (!split)
        return INVALID_HANDLE_VALUE;
    std::string directory(path, size_t(split - path));
    if (directory.empty())
        directory.push_back('/');
    struct stat info { };
    if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return INVALID_HANDLE_VALUE;
    DIR* stream = opendir(directory.c_str());
    if (!stream)
        return INVALID_HANDLE_VALUE;
    auto* find = new FindHandle { stream, split + 1 };
    if (!nextMatch(find, findData)) {
        findClose(find);
        return INVALID_HANDLE_VALUE;
    }
    return find;
}

bool findNextFile(HANDLE handle, WIN32_FIND_DATAA* findData)
{
    if (!handle || handle == INVALID_HANDLE_VALUE || !findData)
        return false;
    return nextMatch(static_cast<FindHandle*>(handle), findData);
}

bool findClose(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return false;
    auto* find = static_cast<FindHandle*>(handle);
    closedir(find->directory);
    delete find;
    return true;
}

uint32_t makeServicePrincipalName(
    const char* serviceClass, const char* serviceName, const char*, uint16_t, const char*, uint32_t* size, char* target)
{
    if (!serviceClass || !serviceName || !size)
        return kErrorInvalidParameter;
    if (*size > 0 && !target)
        return kErrorInvalidParameter;
    size_t needed = std::strlen(serviceClass) + std::strlen(serviceName) + 2;
    if (!target || *size < needed) {
        *size = uint32_t(needed);
        return kErrorBufferOverflow;
    }
    std::snprintf(target, needed, "%s/%s", serviceClass, serviceName);
    return 0;
}

int pathAddSeparator(char* path, size_t size, PathStyle style)
{
    if (!path)
        return 1;
    char separator = separatorOf(style);
    size_t length = std::strlen(path);
    if ((length > 0 && path[length - 1] == separator) || length + 1 >= size)
        return 1;
    path[length] = separator;
    path[length + 1] = '\0';
    return 0;
}

int pathAddExtension(char* path, size_t size, const char* extension, PathStyle style)
{
    if (!path || !extension)
        return 1;
    const char* dot = std::strrchr(path, '.');
    const char* separator = std::strrchr(path, separatorOf(style));
    if (dot && (!separator || dot > separator))
        return 1;
    bool needsDot = extension[0] != '.';
    size_t length = std::strlen(path) + std::strlen(extension) + (needsDot ? 1 : 0);
    if (length >= size)
        return 1;
    std::strcat(path, needsDot ? "." : "");
    std::strcat(path, extension);
    return 0;
}

int pathAppend(char* path, size_t size, const char* more, PathStyle style)
{
    if (!path || !more)
        return 1;
    char separator = separatorOf(style);
    size_t length = std::strlen(path);
    bool pathEnds = length > 0 && path[length - 1] == separator;
    bool moreStarts = more[0] == separator;
    if (pathEnds && moreStarts)
        ++more;
    bool insert = !pathEnds && !moreStarts;
    size_t total = length + (insert ? 1 : 0) + std::strlen(more);
    if (total >= size)
        return 1;
    if (insert) {
        path[length++] = separator;
        path[length] = '\0';
    }
    std::strcat(path, more);
    return 0;
}

int pathAllocCombine(const char* path, const char* more, uint32_t, char** out, PathStyle style)
{
    if (!path || !more || !out)
        return 1;
    *out = nullptr;
    char separator = separatorOf(style);
    std::string combined;
    if (more[0] == separator) {
        if (!hasDriveForm(path, separator))
            return 0;
        combined = std::string(1, path[0]) + ":" + more;
    } else {
        size_t length = std::strlen(path);
        combined = path;
        if (length == 0 || path[length - 1] != separator)
            combined += separator;
        combined += more;
    }
    *out = strdup(combined.c_str());
    return *out ? 0 : 1;
}

int pathFindExtension(const char* path, size_t size, const char** extension)
{
    if (!path || !extension)
        return 1;
    size_t length = strnlen(path, size);
    for (size_t i = length; i > 0; --i) {
        char character = path[i - 1];
        if (character == '.') {
            *extension = &path[i - 1];
            return 0;
        }
        if (character == '/' || character == ':' || character == '\\')
            return 1;
    }
    return 1;
}

bool pathIsUNC(const char* path, const char** server)
{
    if (!path || path[0] != '\\' || path[1] != '\\')
        return false;
    if (server)
        *server = path + 2;
    return true;
}

int pathStripLongPrefix(char* path, size_t size)
{
    if (!path)
        return 1;
    size_t length = strnlen(path, size);
    if (length >= 7 && std::strncmp(path, "\\\\?\\", 4) == 0 && hasDriveForm(path + 4, '\\'))
        std::memmove(path, path + 4, length - 4 + 1);
    return 0;
}

int pathConvertSeparators(char* path, size_t length, uint32_t flags)
{
    if (!path)
        return 1;
    char from;
    char to;
    if (flags & kPathSeparatorToBackslash) {
        from = '/';
        to = '\\';
    } else if (flags & kPathSeparatorToSlash) {
        from = '\\';
        to = '/';
    } else {
        return 1;
    }
    for (size_t i = 0; i < length && path[i]; ++i)
        if (path[i] == from)
            path[i] = to;
    return 0;
}

const char* sharedLibraryExtension(uint32_t flags)
{
    if (flags & kLibraryExtensionExplicit) {
        switch (flags & 3) {
        case 1:
            return "dll";
        case 3:
            return "dylib";
        default:
            return "so";
        }
    }
    return (flags & kLibraryExtensionDot) ? ".so" : "so";
}

void* LoadLibraryA(const char* fileName)
{
    void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        std::fprintf(stderr, "LoadLibraryA: %s\n", dlerror());
    return library;
}

void* GetProcAddress(void* library, const char* symbol)
{
    dlerror();
    void* address = dlsym(library, symbol);
    if (!address)
        std::fprintf(stderr, "GetProcAddress: could not find procedure %s: %s\n", symbol, dlerror());
    return address;
}

bool freeLibrary(void* library)
{
    return library && dlclose(library) == 0;
}
