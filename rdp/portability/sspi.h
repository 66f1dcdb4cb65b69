// A portable subset of the Windows Security Support Provider Interface: the shared types and status codes, the
// function table through which NLA reaches a security package by name, the fixed package registry ("NTLM", the
// "CREDSSP" stub and "Schannel") and the helpers the packages share.
#pragma once

#include <cstddef>
#include <cstdint>

using SECURITY_STATUS = uint32_t;

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
inline constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = 0x80090300;
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = 0x80090301;
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = 0x80090302;
inline constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = 0x80090305;
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = 0x80090308;
inline constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = 0x8009030F;
inline constexpr SECURITY_STATUS SEC_E_OUT_OF_SEQUENCE = 0x80090310;

inline constexpr uint32_t SECBUFFER_DATA = 1;
inline constexpr uint32_t SECBUFFER_TOKEN = 2;
inline constexpr uint32_t SECBUFFER_STREAM_TRAILER = 6;
inline constexpr uint32_t SECBUFFER_STREAM_HEADER = 7;
inline constexpr uint32_t SECBUFFER_CHANNEL_BINDINGS = 14;

inline constexpr uint32_t SECPKG_CRED_INBOUND = 1;
inline constexpr uint32_t SECPKG_CRED_OUTBOUND = 2;
inline constexpr uint32_t SECPKG_ATTR_SIZES = 0;
inline constexpr uint32_t SECPKG_CRED_ATTR_NAMES = 1;

inline constexpr uint32_t ISC_REQ_MUTUAL_AUTH = 0x02;
inline constexpr uint32_t ISC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr uint32_t ISC_REQ_USE_SESSION_KEY = 0x20;
inline constexpr uint32_t SECURITY_NATIVE_DREP = 0x10;

inline constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_ANSI = 1;
inline constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;

struct SecHandle {
    uint64_t dwLower;
    uint64_t dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;

struct SecBuffer {
    uint32_t cbBuffer;
    uint32_t BufferType;
    void* pvBuffer;
};

struct SecBufferDesc {
    uint32_t ulVersion;
    uint32_t cBuffers;
    SecBuffer* pBuffers;
};

// The strings are UTF-16 with Flags 2, narrow bytes (cast) with Flags 1; lengths in units without terminator.
struct SEC_WINNT_AUTH_IDENTITY {
    char16_t* User;
    uint32_t UserLength;
    char16_t* Domain;
    uint32_t DomainLength;
    char16_t* Password;
    uint32_t PasswordLength;
    uint32_t Flags;
};

struct SecPkgInfoA {
    uint32_t fCapabilities;
    uint16_t wVersion;
    uint16_t wRPCID;
    uint32_t cbMaxToken;
    char* Name;
    char* Comment;
};

struct SecPkgContext_Sizes {
    uint32_t cbMaxToken;
    uint32_t cbMaxSignature;
    uint32_t cbBlockSize;
    uint32_t cbSecurityTrailer;
};

// The SEC_CHANNEL_BINDINGS header that a bindings block starts with.
struct SEC_CHANNEL_BINDINGS {
    uint32_t dwInitiatorAddrType;
    uint32_t cbInitiatorLength;
    uint32_t dwInitiatorOffset;
    uint32_t dwAcceptorAddrType;
    uint32_t cbAcceptorLength;
    uint32_t dwAcceptorOffset;
    uint32_t cbApplicationDataLength;
    uint32_t dwApplicationDataOffset;
};
static_assert(sizeof(SEC_CHANNEL_BINDINGS) == 32);

// The function table, in the published slot order; an absent entry is null.
struct SecurityFunctionTableA {
    uint32_t dwVersion;
    SECURITY_STATUS (*EnumerateSecurityPackagesA)(uint32_t* count, SecPkgInfoA** packages);
    SECURITY_STATUS (*QueryCredentialsAttributesA)(CredHandle* credential, uint32_t attribute, void* buffer);
    SECURITY_STATUS (*AcquireCredentialsHandleA)
    (const char* principal, const char* package, uint32_t use, void* logonId, void* authData, void* getKeyFn,
        void* getKeyArgument, CredHandle* credential, uint64_t* expiry);
    SECURITY_STATUS (*FreeCredentialsHandle)(CredHandle* credential);
    void* Reserved2;
    SECURITY_STATUS (*InitializeSecurityContextA)
    (CredHandle* credential, CtxtHandle* context, const char* target, uint32_t contextReq, uint32_t reserved1,
        uint32_t targetDataRep, SecBufferDesc* input, uint32_t reserved2, CtxtHandle* newContext, SecBufferDesc* output,
        uint32_t* contextAttr, uint64_t* expiry);
    SECURITY_STATUS (*AcceptSecurityContext)
    (CredHandle* credential, CtxtHandle* context, SecBufferDesc* input, uint32_t contextReq, uint32_t targetDataRep,
        CtxtHandle* newContext, SecBufferDesc* output, uint32_t* contextAttr, uint64_t* expiry);
    SECURITY_STATUS (*CompleteAuthToken)(CtxtHandle* context, SecBufferDesc* token);
    SECURITY_STATUS (*DeleteSecurityContext)(CtxtHandle* context);
    SECURITY_STATUS (*ApplyControlToken)(CtxtHandle* context, SecBufferDesc* input);
    SECURITY_STATUS (*QueryContextAttributesA)(CtxtHandle* context, uint32_t attribute, void* buffer);
    SECURITY_STATUS (*ImpersonateSecurityContext)(CtxtHandle* context);
    SECURITY_STATUS (*RevertSecurityContext)(CtxtHandle* context);
    SECURITY_STATUS (*MakeSignature)(CtxtHandle* context, uint32_t qop, SecBufferDesc* message, uint32_t seqNo);
    SECURITY_STATUS (*VerifySignature)(CtxtHandle* context, SecBufferDesc* message, uint32_t seqNo, uint32_t* qop);
    SECURITY_STATUS (*FreeContextBuffer)(void* buffer);
    SECURITY_STATUS (*QuerySecurityPackageInfoA)(const char* package, SecPkgInfoA** info);
    void* Reserved3;
    void* Reserved4;
    SECURITY_STATUS (*ExportSecurityContext)(CtxtHandle* context, uint32_t flags, SecBuffer* packed, void** token);
    SECURITY_STATUS (*ImportSecurityContextA)(const char* package, SecBuffer* packed, void* token, CtxtHandle* context);
    void* AddCredentialsA;
    void* Reserved8;
    SECURITY_STATUS (*QuerySecurityContextToken)(CtxtHandle* context, void** token);
    SECURITY_STATUS (*EncryptMessage)(CtxtHandle* context, uint32_t qop, SecBufferDesc* message, uint32_t seqNo);
    SECURITY_STATUS (*DecryptMessage)(CtxtHandle* context, SecBufferDesc* message, uint32_t seqNo, uint32_t* qop);
    SECURITY_STATUS (*SetContextAttributesA)(CtxtHandle* context, uint32_t attribute, void* buffer, uint32_t size);
};

struct SecPkgInfoW {
    uint32_t fCapabilities;
    uint16_t wVersion;
    uint16_t wRPCID;
    uint32_t cbMaxToken;
    char16_t* Name;
    char16_t* Comment;
};

// The wide form: package and target names in UTF-16; the other slots are the narrow table's.
struct SecurityFunctionTableW {
    uint32_t dwVersion;
    SECURITY_STATUS (*EnumerateSecurityPackagesW)(uint32_t* count, SecPkgInfoW** packages);
    SECURITY_STATUS (*QueryCredentialsAttributesW)(CredHandle* credential, uint32_t attribute, void* buffer);
    SECURITY_STATUS (*AcquireCredentialsHandleW)
    (const char16_t* principal, const char16_t* package, uint32_t use, void* logonId, void* authData, void* getKeyFn,
        void* getKeyArgument, CredHandle* credential, uint64_t* expiry);
    SECURITY_STATUS (*FreeCredentialsHandle)(CredHandle* credential);
    void* Reserved2;
    SECURITY_STATUS (*InitializeSecurityContextW)
    (CredHandle* credential, CtxtHandle* context, const char16_t* target, uint32_t contextReq, uint32_t reserved1,
        uint32_t targetDataRep, SecBufferDesc* input, uint32_t reserved2, CtxtHandle* newContext, SecBufferDesc* output,
        uint32_t* contextAttr, uint64_t* expiry);
    SECURITY_STATUS (*AcceptSecurityContext)
    (CredHandle* credential, CtxtHandle* context, SecBufferDesc* input, uint32_t contextReq, uint32_t targetDataRep,
        CtxtHandle* newContext, SecBufferDesc* output, uint32_t* contextAttr, uint64_t* expiry);
    SECURITY_STATUS (*CompleteAuthToken)(CtxtHandle* context, SecBufferDesc* token);
    SECURITY_STATUS (*DeleteSecurityContext)(CtxtHandle* context);
    SECURITY_STATUS (*ApplyControlToken)(CtxtHandle* context, SecBufferDesc* input);
    SECURITY_STATUS (*QueryContextAttributesW)(CtxtHandle* context, uint32_t attribute, void* buffer);
    SECURITY_STATUS (*ImpersonateSecurityContext)(CtxtHandle* context);
    SECURITY_STATUS (*RevertSecurityContext)(CtxtHandle* context);
    SECURITY_STATUS (*MakeSignature)(CtxtHandle* context, uint32_t qop, SecBufferDesc* message, uint32_t seqNo);
    SECURITY_STATUS (*VerifySignature)(CtxtHandle* context, SecBufferDesc* message, uint32_t seqNo, uint32_t* qop);
    SECURITY_STATUS (*FreeContextBuffer)(void* buffer);
    SECURITY_STATUS (*QuerySecurityPackageInfoW)(const char16_t* package, SecPkgInfoW** info);
    void* Reserved3;
    void* Reserved4;
    SECURITY_STATUS (*ExportSecurityContext)(CtxtHandle* context, uint32_t flags, SecBuffer* packed, void** token);
    SECURITY_STATUS (*ImportSecurityContextW)
    (const char16_t* package, SecBuffer* packed, void* token, CtxtHandle* context);
    void* AddCredentialsW;
    void* Reserved8;
    SECURITY_STATUS (*QuerySecurityContextToken)(CtxtHandle* context, void** token);
    SECURITY_STATUS (*EncryptMessage)(CtxtHandle* context, uint32_t qop, SecBufferDesc* message, uint32_t seqNo);
    SECURITY_STATUS (*DecryptMessage)(CtxtHandle* context, SecBufferDesc* message, uint32_t seqNo, uint32_t* qop);
    SECURITY_STATUS (*SetContextAttributesW)(CtxtHandle* context, uint32_t attribute, void* buffer, uint32_t size);
};

// The dispatch tables: they find the package by name or handle and forward.
SecurityFunctionTableA* InitSecurityInterfaceA();
SecurityFunctionTableW* InitSecurityInterfaceW();

// The packages' own tables.
extern const SecurityFunctionTableA NTLM_SecurityFunctionTableA;
extern const SecurityFunctionTableA CREDSSP_SecurityFunctionTableA;
extern const SecurityFunctionTableA SCHANNEL_SecurityFunctionTableA;

// Once per process (any number of threads may call it); the finish frees the context-buffer list and allows a new
// initialisation.
void sspi_GlobalInit();
void sspi_GlobalFinish();
// The context-buffer list's capacity and the buffers it holds (for checks).
size_t sspi_ContextBufferCapacity();
size_t sspi_ContextBufferCount();

void sspi_SecBufferAlloc(SecBuffer* buffer, uint32_t size);
// Wipes and frees the bytes.
void sspi_SecBufferFree(SecBuffer* buffer);
SecBuffer* sspi_FindSecBuffer(SecBufferDesc* descriptor, uint32_t type);

SecHandle* sspi_SecureHandleAlloc();
void sspi_SecureHandleFree(SecHandle* handle);
void sspi_SecureHandleInvalidate(SecHandle* handle);
bool sspi_SecureHandleIsEmpty(const SecHandle* handle);
void* sspi_SecureHandleGetLowerPointer(const SecHandle* handle);
void sspi_SecureHandleSetLowerPointer(SecHandle* handle, void* pointer);
void* sspi_SecureHandleGetUpperPointer(const SecHandle* handle);
void sspi_SecureHandleSetUpperPointer(SecHandle* handle, void* pointer);

// Flags 2 and new UTF-16 copies (std::malloc'ed) of the UTF-8 strings; an absent string gives null and 0. False
// when a string does not convert.
bool sspi_SetAuthIdentity(
    SEC_WINNT_AUTH_IDENTITY* identity, const char* user, const char* domain, const char* password);
// A narrow source goes through sspi_SetAuthIdentity; a UTF-16 one is copied with terminators.
bool sspi_CopyAuthIdentity(SEC_WINNT_AUTH_IDENTITY* destination, const SEC_WINNT_AUTH_IDENTITY* source);
// Wipes and frees the three strings and zeroes the record.
void sspi_FreeAuthIdentity(SEC_WINNT_AUTH_IDENTITY* identity);
