// The NT one-way functions of NTLM (NTOWFv1, NTOWFv2) and the reader of the local account file that maps user
// and domain names to stored LM and NT hashes. The file is optional: without it lookups find nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr const char* kSamFilePath = "/etc/winpr/SAM";

struct WINPR_SAM_ENTRY {
    char* User;
    uint32_t UserLength;
    char* Domain; // null when the line's domain is empty
    uint32_t DomainLength;
    uint8_t LmHash[16]; // zero when absent
    uint8_t NtHash[16]; // zero when absent
};

struct WINPR_SAM {
    FILE* fp;
    char* line;
    char* buffer;
    bool readOnly;
};

// Null (logged) when the file cannot be opened. The path defaults to the system's account file.
WINPR_SAM* samOpen(bool readOnly, const char* path = kSamFilePath);
WINPR_SAM_ENTRY* samLookupUser(WINPR_SAM* sam, const char* user);
// User and domain in UTF-16LE with byte lengths; a domain length of 0 matches any domain.
WINPR_SAM_ENTRY* samLookupUserW(
    WINPR_SAM* sam, const char16_t* user, uint32_t userLength, const char16_t* domain, uint32_t domainLength);
void samFreeEntry(WINPR_SAM* sam, WINPR_SAM_ENTRY* entry);
void samClose(WINPR_SAM* sam);

// MD4 of the UTF-16LE password bytes into output (16 bytes, std::malloc'ed when null).
uint8_t* NTOWFv1W(const char16_t* password, uint32_t passwordLength, uint8_t* output);
uint8_t* NTOWFv1A(const char* password, uint32_t passwordLength, uint8_t* output);
// HMAC-MD5 under NTOWFv1 of the upper-cased user followed by the domain as given; byte lengths. Null when both
// password and user are null.
uint8_t* NTOWFv2W(const char16_t* password, uint32_t passwordLength, const char16_t* user, uint32_t userLength,
    const char16_t* domain, uint32_t domainLength, uint8_t* output);
uint8_t* NTOWFv2A(const char* password, uint32_t passwordLength, const char* user, uint32_t userLength,
    const char* domain, uint32_t domainLength, uint8_t* output);
