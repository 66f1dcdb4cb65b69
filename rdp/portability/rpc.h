// The little of a Windows RPC runtime the RD Gateway needs: UUIDs made from random bytes, their text form
// ("%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", lower case, 36 characters) read back strictly, and their
// order. The gateway sends one in braces as the id that ties its two HTTP channels together.
#pragma once

#include <cstdint>

struct UUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(UUID) == 16);

using RPC_STATUS = int32_t;
inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_STRING_UUID = 1705;

// 16 random bytes from OpenSSL's generator; no version or variant bits are set. The sequential form is the same.
RPC_STATUS uuidCreate(UUID* uuid);
RPC_STATUS uuidCreateSequential(UUID* uuid);
RPC_STATUS uuidCreateNil(UUID* uuid);
// A new text of 36 characters and its terminator (std::malloc'ed, freed with rpcStringFree); null uuid = nil.
RPC_STATUS uuidToString(const UUID* uuid, char** text);
// Exactly 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere; null text
// gives the nil UUID. 1705 otherwise, leaving uuid as it was.
RPC_STATUS uuidFromString(const char* text, UUID* uuid);
// The fields as unsigned numbers in order, then the eight bytes: -1, 0 or 1; null stands for nil. status is set
// to 0 when given.
int uuidCompare(const UUID* a, const UUID* b, RPC_STATUS* status);
bool uuidEqual(const UUID* a, const UUID* b, RPC_STATUS* status);
bool uuidIsNil(const UUID* uuid, RPC_STATUS* status);
RPC_STATUS rpcStringFree(char** text);
// The 16 bytes in the GUID wire layout (little-endian fields), and back.
void uuidToBytes(const UUID* uuid, uint8_t bytes[16]);
void uuidFromBytes(const uint8_t bytes[16], UUID* uuid);
