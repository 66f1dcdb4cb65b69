// The Windows-style registry of the stack's tuning options: a registry export file of keys below
// HKEY_LOCAL_MACHINE, read once into memory and answered from there; nothing is written back. Without the file
// every query reports "not found" and callers keep their defaults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr const char* kRegistryFilePath = "/etc/winpr/HKLM.reg";

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;

struct RegVal {
    std::string name;
    uint32_t type = REG_NONE;
    std::string string; // REG_SZ
    uint32_t dword = 0; // REG_DWORD
};

struct RegKey {
    std::string name; // as written between the brackets
    std::string subname; // after the HKEY_LOCAL_MACHINE component; empty when the key has none
    bool hasSubname = false;
    std::vector<RegVal> values;
};

struct Reg {
    std::string filename;
    bool readOnly = true;
    std::vector<RegKey> keys; // the root HKEY_LOCAL_MACHINE's keys in file order
};

using HKEY = const RegKey*;
inline const HKEY HKEY_LOCAL_MACHINE = nullptr;

// Null when the file cannot be opened; read-only uses "r", otherwise "r+" and then "w+".
Reg* registryOpen(bool readOnly, const char* path = kRegistryFilePath);
// Parses registry text (for the loader and its checks).
void registryParse(Reg* registry, const char* text, size_t length);
void registryClose(Reg* registry);
void registryDump(const Reg* registry);

// The shared registry, opened read-only on first use from the system file. Replacing its file (for checks)
// drops the loaded one.
void registrySetSharedPath(const char* path);
// 0 and the key; 2 and null when absent; -1 when the registry cannot be opened. The root is always
// HKEY_LOCAL_MACHINE; the sub-key compares ignoring ASCII case.
int32_t registryOpenKey(HKEY root, const char* subKey, uint32_t options, uint32_t access, HKEY* result);
// 0 when a string or number value of exactly that name is found, 2 otherwise. A string is copied with its
// terminator while it fits *size + 1 bytes and *size becomes its length; a number is 4 bytes.
int32_t registryQueryValue(
    HKEY key, const char* name, uint32_t* reserved, uint32_t* type, uint8_t* data, uint32_t* size);
// Reads a number value; false when absent.
bool registryQueryDword(const char* subKey, const char* name, uint32_t* value);
bool registryQueryString(const char* subKey, const char* name, std::string* value);
