#include "rdp/portability/registry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rdp/portability/StringShims.h"

namespace {

const char* const kTypeNames[] = { "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
    "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
    "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD" };

void parseKey(Reg* registry, const std::string& line)
{
    size_t close = line.rfind(']');
    if (close == std::string::npos || close < 1)
        return;
    RegKey key;
    key.name = line.substr(1, close - 1);
    std::string rest = key.name;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('\\', start);
        std::string component = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component == "HKEY_LOCAL_MACHINE") {
            key.hasSubname = true;
            key.subname = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
            break;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    registry->keys.push_back(std::move(key));
}

void parseValue(Reg* registry, const std::string& line)
{
    if (registry->keys.empty())
        return;
    size_t end = line.find("\"=", 1);
    if (end == std::string::npos)
        return;
    RegVal value;
    value.name = line.substr(1, end - 1);
    std::string data = line.substr(end + 2);
    auto quoted = [](const std::string& text, size_t from) {
        size_t close = text.find('"', from);
        return text.substr(from, close == std::string::npos ? std::string::npos : close - from);
    };
    if (!data.empty() && data[0] == '"') {
        value.type = REG_SZ;
        value.string = quoted(data, 1);
    } else if (data.rfind("dword:", 0) == 0) {
        value.type = REG_DWORD;
        value.dword = uint32_t(std::strtoul(data.c_str() + 6, nullptr, 16));
    } else if (data.rfind("str:\"", 0) == 0) {
        value.type = REG_SZ;
        value.string = quoted(data, 5);
    } else if (data.rfind("str(2):\"", 0) == 0) {
        value.type = REG_EXPAND_SZ;
    } else if (data.rfind("str(7):\"", 0) == 0) {
        value.type = REG_MULTI_SZ;
    } else if (data.rfind("hex:", 0) == 0) {
        value.type = REG_BINARY;
    }
    if (value.type != REG_SZ && value.type != REG_DWORD)
        std::fprintf(stderr, "unimplemented format: %s\n", kTypeNames[value.type]);
    registry->keys.back().values.push_back(std::move(value));
}

std::mutex gSharedMutex;
Reg* gShared = nullptr;
bool gSharedTried = false;
std::string gSharedPath = kRegistryFilePath;

// The shared registry, loaded on first use; null when the file cannot be opened.
Reg* shared()
{
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (!gSharedTried) {
        gSharedTried = true;
        gShared = registryOpen(true, gSharedPath.c_str());
    }
    return gShared;
}

} // namespace

void registryParse(Reg* registry, const char* text, size_t length)
{
    std::string all(text, length);
    all.push_back('\n');
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        std::string line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '[')
            parseKey(registry, line);
        else if (line[0] == '"')
            parseValue(registry, line);
    }
}

Reg* registryOpen(bool readOnly, const char* path)
{
    FILE* fp = std::fopen(path, readOnly ? "r" : "r+");
    if (fp == nullptr && !readOnly)
        fp = std::fopen(path, "w+");
    if (fp == nullptr)
        return nullptr;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), fp)) > 0)
        text.append(chunk, n);
    std::fclose(fp);
    auto* registry = new Reg;
    registry->filename = path;
    registry->readOnly = readOnly;
    registryParse(registry, text.data(), text.size());
    return registry;
}

void registryClose(Reg* registry)
{
    if (registry == nullptr)
        return;
    for (const RegKey& key : registry->keys)
        for (const RegVal& value : key.values)
            if (value.type != REG_SZ && value.type != REG_DWORD)
                std::fprintf(stderr, "unimplemented format: %s\n", kTypeNames[value.type]);
    delete registry;
}

void registryDump(const Reg* registry)
{
    for (const RegKey& key : registry->keys) {
        std::fprintf(stderr, "[%s]\n", key.name.c_str());
        for (const RegVal& value : key.values) {
            if (value.type == REG_SZ)
                std::fprintf(stderr, "\"%s\"=\"%s\"\n", value.name.c_str(), value.string.c_str());
            else if (value.type == REG_DWORD)
                std::fprintf(
                    stderr, "\"%s\"=dword:%08lX\n", value.name.c_str(), static_cast<unsigned long>(value.dword));
        }
    }
}

void registrySetSharedPath(const char* path)
{
    std::lock_guard<std::mutex> lock(gSharedMutex);
    delete gShared;
    gShared = nullptr;
    gSharedTried = false;
    gSharedPath = path;
}

int32_t registryOpenKey(HKEY, const char* subKey, uint32_t, uint32_t, HKEY* result)
{
    *result = nullptr;
    Reg* registry = shared();
    if (registry == nullptr)
        return -1;
    for (const RegKey& key : registry->keys)
        if (key.hasSubname && subKey != nullptr && stringCompareNoCase(key.subname.c_str(), subKey) == 0) {
            *result = &key;
            return ERROR_SUCCESS;
        }
    return ERROR_FILE_NOT_FOUND;
}

int32_t registryQueryValue(HKEY key, const char* name, uint32_t*, uint32_t* type, uint8_t* data, uint32_t* size)
{
    if (key == nullptr || name == nullptr)
        return ERROR_FILE_NOT_FOUND;
    for (const RegVal& value : key->values) {
        if (value.name != name || (value.type != REG_SZ && value.type != REG_DWORD))
            continue;
        if (type != nullptr)
            *type = value.type;
        if (value.type == REG_DWORD) {
            if (data != nullptr && size != nullptr && *size >= 4)
                std::memcpy(data, &value.dword, 4);
            if (size != nullptr)
                *size = 4;
        } else {
            // A string is copied only while it fits the caller's room.
            if (data != nullptr && size != nullptr && value.string.size() < *size + 1)
                std::memcpy(data, value.string.c_str(), value.string.size() + 1);
            if (size != nullptr)
                *size = uint32_t(value.string.size());
        }
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

bool registryQueryDword(const char* subKey, const char* name, uint32_t* value)
{
    HKEY key = nullptr;
    uint32_t type = 0, size = 4;
    uint8_t data[4];
    if (registryOpenKey(HKEY_LOCAL_MACHINE, subKey, 0, 0, &key) != ERROR_SUCCESS
        || registryQueryValue(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS || type != REG_DWORD)
        return false;
    std::memcpy(value, data, 4);
    return true;
}

bool registryQueryString(const char* subKey, const char* name, std::string* value)
{
    HKEY key = nullptr;
    uint32_t type = 0, size = 0;
    if (registryOpenKey(HKEY_LOCAL_MACHINE, subKey, 0, 0, &key) != ERROR_SUCCESS
        || registryQueryValue(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::vector<uint8_t> data(size_t(size) + 1);
    if (registryQueryValue(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return false;
    value->assign(reinterpret_cast<const char*>(data.data()), size);
    return true;
}
