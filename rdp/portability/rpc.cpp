#include "rdp/portability/rpc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/rand.h>

namespace {

const UUID kNil = {};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

template <class T> int order(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

RPC_STATUS uuidCreate(UUID* uuid)
{
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        return RPC_S_OUT_OF_MEMORY;
    std::memcpy(uuid, bytes, sizeof(bytes));
    return RPC_S_OK;
}

RPC_STATUS uuidCreateSequential(UUID* uuid)
{
    return uuidCreate(uuid);
}

RPC_STATUS uuidCreateNil(UUID* uuid)
{
    *uuid = kNil;
    return RPC_S_OK;
}

RPC_STATUS uuidToString(const UUID* uuid, char** text)
{
    const UUID& u = uuid != nullptr ? *uuid : kNil;
    auto* out = static_cast<char*>(std::malloc(37));
    if (out == nullptr)
        return RPC_S_OUT_OF_MEMORY;
    std::snprintf(out, 37, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(u.Data1),
        unsigned(u.Data2), unsigned(u.Data3), u.Data4[0], u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5],
        u.Data4[6], u.Data4[7]);
    *text = out;
    return RPC_S_OK;
}

RPC_STATUS uuidFromString(const char* text, UUID* uuid)
{
    if (text == nullptr) {
        *uuid = kNil;
        return RPC_S_OK;
    }
    if (std::strlen(text) != 36)
        return RPC_S_INVALID_STRING_UUID;
    uint8_t digits[32];
    size_t count = 0;
    for (size_t i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen) {
            if (text[i] != '-')
                return RPC_S_INVALID_STRING_UUID;
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0)
            return RPC_S_INVALID_STRING_UUID;
        digits[count++] = uint8_t(value);
    }
    auto number = [&](size_t from, size_t n) {
        uint32_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value = value << 4 | digits[from + i];
        return value;
    };
    UUID result;
    result.Data1 = number(0, 8);
    result.Data2 = uint16_t(number(8, 4));
    result.Data3 = uint16_t(number(12, 4));
    for (size_t i = 0; i < 8; ++i)
        result.Data4[i] = uint8_t(number(16 + 2 * i, 2));
    *uuid = result;
    return RPC_S_OK;
}

int uuidCompare(const UUID* a, const UUID* b, RPC_STATUS* status)
{
    if (status != nullptr)
        *status = RPC_S_OK;
    const UUID& x = a != nullptr ? *a : kNil;
    const UUID& y = b != nullptr ? *b : kNil;
    if (int r = order(x.Data1, y.Data1))
        return r;
    if (int r = order(x.Data2, y.Data2))
        return r;
    if (int r = order(x.Data3, y.Data3))
        return r;
    for (size_t i = 0; i < 8; ++i)
        if (int r = order(x.Data4[i], y.Data4[i]))
            return r;
    return 0;
}

bool uuidEqual(const UUID* a, const UUID* b, RPC_STATUS* status)
{
    return uuidCompare(a, b, status) == 0;
}

bool uuidIsNil(const UUID* uuid, RPC_STATUS* status)
{
    return uuidCompare(uuid, nullptr, status) == 0;
}

RPC_STATUS rpcStringFree(char** text)
{
    if (text != nullptr) {
        std::free(*text);
        *text = nullptr;
    }
    return RPC_S_OK;
}

void uuidToBytes(const UUID* uuid, uint8_t bytes[16])
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(uuid->Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        bytes[4 + i] = uint8_t(uuid->Data2 >> (8 * i));
        bytes[6 + i] = uint8_t(uuid->Data3 >> (8 * i));
    }
    std::memcpy(bytes + 8, uuid->Data4, 8);
}

void uuidFromBytes(const uint8_t bytes[16], UUID* uuid)
{
    uuid->Data1 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    uuid->Data2 = uint16_t(bytes[4] | bytes[5] << 8);
    uuid->Data3 = uint16_t(bytes[6] | bytes[7] << 8);
    std::memcpy(uuid->Data4, bytes + 8, 8);
}
