#include "rdp/portability/sspi.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

#include "rdp/portability/UnicodeConversion.h"

namespace {

struct PackageEntry {
    const char* name;
    const char* comment;
    uint32_t capabilities;
    uint16_t version;
    uint16_t rpcId;
    uint32_t maxToken;
    const SecurityFunctionTableA* table;
};

const PackageEntry kPackages[] = {
    { "NTLM", "NTLM Security Package", 0x00082B37, 1, 10, 2888, &NTLM_SecurityFunctionTableA },
    { "CREDSSP", "Microsoft CredSSP Security Provider", 0x00110733, 1, 0xFFFF, 37032, &CREDSSP_SecurityFunctionTableA },
    { "Schannel", "Schannel Security Package", 0x000107B3, 1, 14, 24576, &SCHANNEL_SecurityFunctionTableA },
};

const PackageEntry* packageByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const PackageEntry& entry : kPackages)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

const SecurityFunctionTableA* tableOfHandle(const SecHandle* handle)
{
    if (handle == nullptr || handle->dwUpper == ~uint64_t(0))
        return nullptr;
    const PackageEntry* entry = packageByName(static_cast<const char*>(sspi_SecureHandleGetUpperPointer(handle)));
    return entry != nullptr ? entry->table : nullptr;
}

// Kinds of context buffers handed out.
constexpr uint32_t kBufferPackageInfo = 18;
constexpr uint32_t kBufferPackageArray = 1;

// Process-wide: reached from every connection thread that runs NLA, so one lock guards it.
std::mutex gBufferMutex;
std::vector<std::pair<void*, uint32_t>> gBuffers; // size() is the capacity; null pointers are free slots
std::once_flag* gInitOnce = new std::once_flag;
std::mutex gInitMutex;

void addContextBuffer(void* pointer, uint32_t kind)
{
    std::lock_guard<std::mutex> lock(gBufferMutex);
    if (gBuffers.empty())
        gBuffers.resize(4, { nullptr, 0 });
    for (auto& slot : gBuffers)
        if (slot.first == nullptr) {
            slot = { pointer, kind };
            return;
        }
    size_t old = gBuffers.size();
    gBuffers.resize(old * 2, { nullptr, 0 });
    gBuffers[old] = { pointer, kind };
}

void copyPackageInfo(SecPkgInfoA* to, const PackageEntry& from)
{
    to->fCapabilities = from.capabilities;
    to->wVersion = from.version;
    to->wRPCID = from.rpcId;
    to->cbMaxToken = from.maxToken;
    to->Name = strdup(from.name);
    to->Comment = strdup(from.comment);
}

void freePackageInfo(SecPkgInfoA* info)
{
    std::free(info->Name);
    std::free(info->Comment);
}

SECURITY_STATUS EnumerateSecurityPackagesA(uint32_t* count, SecPkgInfoA** packages)
{
    const size_t n = sizeof(kPackages) / sizeof(kPackages[0]);
    auto* array = static_cast<SecPkgInfoA*>(std::calloc(n, sizeof(SecPkgInfoA)));
    if (array == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    for (size_t i = 0; i < n; ++i)
        copyPackageInfo(&array[i], kPackages[i]);
    addContextBuffer(array, kBufferPackageArray);
    *count = uint32_t(n);
    *packages = array;
    return SEC_E_OK;
}

SECURITY_STATUS QuerySecurityPackageInfoA(const char* package, SecPkgInfoA** info)
{
    const PackageEntry* entry = packageByName(package);
    if (entry == nullptr) {
        *info = nullptr;
        return SEC_E_SECPKG_NOT_FOUND;
    }
    auto* copy = static_cast<SecPkgInfoA*>(std::calloc(1, sizeof(SecPkgInfoA)));
    if (copy == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    copyPackageInfo(copy, *entry);
    addContextBuffer(copy, kBufferPackageInfo);
    *info = copy;
    return SEC_E_OK;
}

SECURITY_STATUS FreeContextBuffer(void* buffer)
{
    if (buffer == nullptr)
        return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(gBufferMutex);
    for (auto& slot : gBuffers) {
        if (slot.first != buffer)
            continue;
        auto* info = static_cast<SecPkgInfoA*>(buffer);
        if (slot.second == kBufferPackageInfo)
            freePackageInfo(info);
        else if (slot.second == kBufferPackageArray)
            for (size_t i = 0; i < sizeof(kPackages) / sizeof(kPackages[0]); ++i)
                freePackageInfo(&info[i]);
        std::free(buffer);
        slot = { nullptr, 0 };
        break;
    }
    return SEC_E_OK;
}

SECURITY_STATUS AcquireCredentialsHandleA(const char* principal, const char* package, uint32_t use, void* logonId,
    void* authData, void* getKeyFn, void* getKeyArgument, CredHandle* credential, uint64_t* expiry)
{
    const PackageEntry* entry = packageByName(package);
    if (entry == nullptr)
        return SEC_E_SECPKG_NOT_FOUND;
    if (entry->table->AcquireCredentialsHandleA == nullptr)
        return SEC_E_UNSUPPORTED_FUNCTION;
    return entry->table->AcquireCredentialsHandleA(
        principal, package, use, logonId, authData, getKeyFn, getKeyArgument, credential, expiry);
}

// Forwards a call to the package named by the handle.
#define SSPI_FORWARD(handle, entry, ...)                                                                               \
    do {                                                                                                               \
        const SecurityFunctionTableA* table = tableOfHandle(handle);                                                   \
        if (table == nullptr)                                                                                          \
            return SEC_E_SECPKG_NOT_FOUND;                                                                             \
        if (table->entry == nullptr)                                                                                   \
            return SEC_E_UNSUPPORTED_FUNCTION;                                                                         \
        return table->entry(__VA_ARGS__);                                                                              \
    } while (false)

SECURITY_STATUS FreeCredentialsHandle(CredHandle* credential)
{
    SSPI_FORWARD(credential, FreeCredentialsHandle, credential);
}

SECURITY_STATUS QueryCredentialsAttributesA(CredHandle* credential, uint32_t attribute, void* buffer)
{
    SSPI_FORWARD(credential, QueryCredentialsAttributesA, credential, attribute, buffer);
}

SECURITY_STATUS InitializeSecurityContextA(CredHandle* credential, CtxtHandle* context, const char* target,
    uint32_t contextReq, uint32_t reserved1, uint32_t targetDataRep, SecBufferDesc* input, uint32_t reserved2,
    CtxtHandle* newContext, SecBufferDesc* output, uint32_t* contextAttr, uint64_t* expiry)
{
    SSPI_FORWARD(credential, InitializeSecurityContextA, credential, context, target, contextReq, reserved1,
        targetDataRep, input, reserved2, newContext, output, contextAttr, expiry);
}

SECURITY_STATUS AcceptSecurityContext(CredHandle* credential, CtxtHandle* context, SecBufferDesc* input,
    uint32_t contextReq, uint32_t targetDataRep, CtxtHandle* newContext, SecBufferDesc* output, uint32_t* contextAttr,
    uint64_t* expiry)
{
    SSPI_FORWARD(credential, AcceptSecurityContext, credential, context, input, contextReq, targetDataRep, newContext,
        output, contextAttr, expiry);
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* context)
{
    SSPI_FORWARD(context, DeleteSecurityContext, context);
}

SECURITY_STATUS QueryContextAttributesA(CtxtHandle* context, uint32_t attribute, void* buffer)
{
    SSPI_FORWARD(context, QueryContextAttributesA, context, attribute, buffer);
}

SECURITY_STATUS MakeSignature(CtxtHandle* context, uint32_t qop, SecBufferDesc* message, uint32_t seqNo)
{
    SSPI_FORWARD(context, MakeSignature, context, qop, message, seqNo);
}

SECURITY_STATUS VerifySignature(CtxtHandle* context, SecBufferDesc* message, uint32_t seqNo, uint32_t* qop)
{
    SSPI_FORWARD(context, VerifySignature, context, message, seqNo, qop);
}

SECURITY_STATUS EncryptMessage(CtxtHandle* context, uint32_t qop, SecBufferDesc* message, uint32_t seqNo)
{
    SSPI_FORWARD(context, EncryptMessage, context, qop, message, seqNo);
}

SECURITY_STATUS DecryptMessage(CtxtHandle* context, SecBufferDesc* message, uint32_t seqNo, uint32_t* qop)
{
    SSPI_FORWARD(context, DecryptMessage, context, message, seqNo, qop);
}

#undef SSPI_FORWARD

SECURITY_STATUS CompleteAuthToken(CtxtHandle*, SecBufferDesc*)
{
    return SEC_E_OK;
}
SECURITY_STATUS ApplyControlToken(CtxtHandle*, SecBufferDesc*)
{
    return SEC_E_OK;
}
SECURITY_STATUS ImpersonateSecurityContext(CtxtHandle*)
{
    return SEC_E_OK;
}
SECURITY_STATUS RevertSecurityContext(CtxtHandle*)
{
    return SEC_E_OK;
}
SECURITY_STATUS ExportSecurityContext(CtxtHandle*, uint32_t, SecBuffer*, void**)
{
    return SEC_E_OK;
}
SECURITY_STATUS ImportSecurityContextA(const char*, SecBuffer*, void*, CtxtHandle*)
{
    return SEC_E_OK;
}
SECURITY_STATUS QuerySecurityContextToken(CtxtHandle*, void**)
{
    return SEC_E_OK;
}
SECURITY_STATUS SetContextAttributesA(CtxtHandle*, uint32_t, void*, uint32_t)
{
    return SEC_E_OK;
}

SecurityFunctionTableA gDispatch = {
    1,
    EnumerateSecurityPackagesA,
    QueryCredentialsAttributesA,
    AcquireCredentialsHandleA,
    FreeCredentialsHandle,
    nullptr,
    InitializeSecurityContextA,
    AcceptSecurityContext,
    CompleteAuthToken,
    DeleteSecurityContext,
    ApplyControlToken,
    QueryContextAttributesA,
    ImpersonateSecurityContext,
    RevertSecurityContext,
    MakeSignature,
    VerifySignature,
    FreeContextBuffer,
    QuerySecurityPackageInfoA,
    nullptr,
    nullptr,
    ExportSecurityContext,
    ImportSecurityContextA,
    nullptr,
    nullptr,
    QuerySecurityContextToken,
    EncryptMessage,
    DecryptMessage,
    SetContextAttributesA,
};

// ---- the CREDSSP stub ----

char kCredsspName[] = "CREDSSP";

struct CredsspCredentials {
    SEC_WINNT_AUTH_IDENTITY identity;
};

SECURITY_STATUS credssp_AcquireCredentialsHandleA(
    const char*, const char*, uint32_t use, void*, void* authData, void*, void*, CredHandle* credential, uint64_t*)
{
    if (use != SECPKG_CRED_OUTBOUND)
        return SEC_E_OK;
    auto* record = static_cast<CredsspCredentials*>(std::calloc(1, sizeof(CredsspCredentials)));
    if (record == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    if (authData != nullptr)
        sspi_CopyAuthIdentity(&record->identity, static_cast<SEC_WINNT_AUTH_IDENTITY*>(authData));
    sspi_SecureHandleSetLowerPointer(credential, record);
    sspi_SecureHandleSetUpperPointer(credential, kCredsspName);
    return SEC_E_OK;
}

SECURITY_STATUS credssp_FreeCredentialsHandle(CredHandle* credential)
{
    auto* record = static_cast<CredsspCredentials*>(sspi_SecureHandleGetLowerPointer(credential));
    if (record == nullptr)
        return SEC_E_INVALID_HANDLE;
    sspi_FreeAuthIdentity(&record->identity);
    std::free(record);
    sspi_SecureHandleInvalidate(credential);
    return SEC_E_OK;
}

SECURITY_STATUS credssp_QueryCredentialsAttributesA(CredHandle*, uint32_t attribute, void*)
{
    return attribute == SECPKG_CRED_ATTR_NAMES ? SEC_E_OK : SEC_E_UNSUPPORTED_FUNCTION;
}

struct CredsspContext {
    int unused;
};

SECURITY_STATUS credssp_InitializeSecurityContextA(CredHandle*, CtxtHandle* context, const char*, uint32_t, uint32_t,
    uint32_t, SecBufferDesc*, uint32_t, CtxtHandle* newContext, SecBufferDesc*, uint32_t*, uint64_t*)
{
    if (sspi_SecureHandleGetLowerPointer(context) == nullptr && newContext != nullptr) {
        auto* record = static_cast<CredsspContext*>(std::calloc(1, sizeof(CredsspContext)));
        if (record == nullptr)
            return SEC_E_INSUFFICIENT_MEMORY;
        sspi_SecureHandleSetLowerPointer(newContext, record);
        sspi_SecureHandleSetUpperPointer(newContext, kCredsspName);
    }
    return SEC_E_OK;
}

SECURITY_STATUS credssp_DeleteSecurityContext(CtxtHandle* context)
{
    void* record = sspi_SecureHandleGetLowerPointer(context);
    if (record == nullptr)
        return SEC_E_INVALID_HANDLE;
    std::free(record);
    sspi_SecureHandleInvalidate(context);
    return SEC_E_OK;
}

SECURITY_STATUS credssp_QueryContextAttributesA(CtxtHandle* context, uint32_t, void* buffer)
{
    if (sspi_SecureHandleGetLowerPointer(context) == nullptr)
        return SEC_E_INVALID_HANDLE;
    if (buffer == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS credssp_Message(CtxtHandle*, uint32_t, SecBufferDesc*, uint32_t)
{
    return SEC_E_OK;
}
SECURITY_STATUS credssp_Verify(CtxtHandle*, SecBufferDesc*, uint32_t, uint32_t*)
{
    return SEC_E_OK;
}

// ---- the wide forms: names converted, then the narrow entries ----

std::string narrow(const char16_t* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    char* converted = nullptr;
    int n = length != 0 ? wideToMultiByteAlloc(65001, 0, text, int(length), &converted, 0) : 0;
    if (n > 0)
        out.assign(converted, size_t(n));
    std::free(converted);
    return out;
}

char16_t* wideOf(const char* text)
{
    char16_t* out = nullptr;
    if (multiByteToWideAlloc(65001, 0, text, int(std::strlen(text)), &out, 0) <= 0) {
        std::free(out);
        out = static_cast<char16_t*>(std::calloc(1, sizeof(char16_t)));
    }
    return out;
}

void copyPackageInfoW(SecPkgInfoW* to, const PackageEntry& from)
{
    to->fCapabilities = from.capabilities;
    to->wVersion = from.version;
    to->wRPCID = from.rpcId;
    to->cbMaxToken = from.maxToken;
    to->Name = wideOf(from.name);
    to->Comment = wideOf(from.comment);
}

static_assert(sizeof(SecPkgInfoW) == sizeof(SecPkgInfoA) && offsetof(SecPkgInfoW, Name) == offsetof(SecPkgInfoA, Name)
        && offsetof(SecPkgInfoW, Comment) == offsetof(SecPkgInfoA, Comment),
    "FreeContextBuffer frees both forms alike");

SECURITY_STATUS EnumerateSecurityPackagesW(uint32_t* count, SecPkgInfoW** packages)
{
    const size_t n = sizeof(kPackages) / sizeof(kPackages[0]);
    auto* array = static_cast<SecPkgInfoW*>(std::calloc(n, sizeof(SecPkgInfoW)));
    if (array == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    for (size_t i = 0; i < n; ++i)
        copyPackageInfoW(&array[i], kPackages[i]);
    addContextBuffer(array, kBufferPackageArray);
    *count = uint32_t(n);
    *packages = array;
    return SEC_E_OK;
}

SECURITY_STATUS QuerySecurityPackageInfoW(const char16_t* package, SecPkgInfoW** info)
{
    const PackageEntry* entry = package != nullptr ? packageByName(narrow(package).c_str()) : nullptr;
    if (entry == nullptr) {
        *info = nullptr;
        return SEC_E_SECPKG_NOT_FOUND;
    }
    auto* copy = static_cast<SecPkgInfoW*>(std::calloc(1, sizeof(SecPkgInfoW)));
    if (copy == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    copyPackageInfoW(copy, *entry);
    addContextBuffer(copy, kBufferPackageInfo);
    *info = copy;
    return SEC_E_OK;
}

SECURITY_STATUS AcquireCredentialsHandleW(const char16_t* principal, const char16_t* package, uint32_t use,
    void* logonId, void* authData, void* getKeyFn, void* getKeyArgument, CredHandle* credential, uint64_t* expiry)
{
    const std::string name = narrow(package), who = narrow(principal);
    return AcquireCredentialsHandleA(principal != nullptr ? who.c_str() : nullptr, name.c_str(), use, logonId, authData,
        getKeyFn, getKeyArgument, credential, expiry);
}

SECURITY_STATUS InitializeSecurityContextW(CredHandle* credential, CtxtHandle* context, const char16_t* target,
    uint32_t contextReq, uint32_t reserved1, uint32_t targetDataRep, SecBufferDesc* input, uint32_t reserved2,
    CtxtHandle* newContext, SecBufferDesc* output, uint32_t* contextAttr, uint64_t* expiry)
{
    const std::string name = narrow(target);
    return InitializeSecurityContextA(credential, context, target != nullptr ? name.c_str() : nullptr, contextReq,
        reserved1, targetDataRep, input, reserved2, newContext, output, contextAttr, expiry);
}

SECURITY_STATUS ImportSecurityContextW(const char16_t*, SecBuffer*, void*, CtxtHandle*)
{
    return SEC_E_OK;
}

SecurityFunctionTableW gDispatchW = {
    1,
    EnumerateSecurityPackagesW,
    QueryCredentialsAttributesA,
    AcquireCredentialsHandleW,
    FreeCredentialsHandle,
    nullptr,
    InitializeSecurityContextW,
    AcceptSecurityContext,
    CompleteAuthToken,
    DeleteSecurityContext,
    ApplyControlToken,
    QueryContextAttributesA,
    ImpersonateSecurityContext,
    RevertSecurityContext,
    MakeSignature,
    VerifySignature,
    FreeContextBuffer,
    QuerySecurityPackageInfoW,
    nullptr,
    nullptr,
    ExportSecurityContext,
    ImportSecurityContextW,
    nullptr,
    nullptr,
    QuerySecurityContextToken,
    EncryptMessage,
    DecryptMessage,
    SetContextAttributesA,
};

} // namespace

const SecurityFunctionTableA CREDSSP_SecurityFunctionTableA = {
    1,
    nullptr,
    credssp_QueryCredentialsAttributesA,
    credssp_AcquireCredentialsHandleA,
    credssp_FreeCredentialsHandle,
    nullptr,
    credssp_InitializeSecurityContextA,
    nullptr,
    nullptr,
    credssp_DeleteSecurityContext,
    nullptr,
    credssp_QueryContextAttributesA,
    nullptr,
    nullptr,
    credssp_Message,
    credssp_Verify,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    credssp_Message,
    credssp_Verify,
    nullptr,
};

SecurityFunctionTableA* InitSecurityInterfaceA()
{
    return &gDispatch;
}
SecurityFunctionTableW* InitSecurityInterfaceW()
{
    return &gDispatchW;
}

void sspi_GlobalInit()
{
    std::lock_guard<std::mutex> lock(gInitMutex);
    std::call_once(*gInitOnce, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_ssl(0, nullptr);
        std::lock_guard<std::mutex> buffers(gBufferMutex);
        gBuffers.assign(4, { nullptr, 0 });
    });
}

void sspi_GlobalFinish()
{
    std::lock_guard<std::mutex> lock(gInitMutex);
    {
        std::lock_guard<std::mutex> buffers(gBufferMutex);
        gBuffers.clear();
        gBuffers.shrink_to_fit();
    }
    delete gInitOnce;
    gInitOnce = new std::once_flag;
}

size_t sspi_ContextBufferCapacity()
{
    std::lock_guard<std::mutex> lock(gBufferMutex);
    return gBuffers.size();
}

size_t sspi_ContextBufferCount()
{
    std::lock_guard<std::mutex> lock(gBufferMutex);
    size_t n = 0;
    for (const auto& slot : gBuffers)
        n += slot.first != nullptr;
    return n;
}

void sspi_SecBufferAlloc(SecBuffer* buffer, uint32_t size)
{
    buffer->pvBuffer = size != 0 ? std::calloc(1, size) : nullptr;
    buffer->cbBuffer = buffer->pvBuffer != nullptr ? size : 0;
}

void sspi_SecBufferFree(SecBuffer* buffer)
{
    if (buffer->pvBuffer != nullptr) {
        OPENSSL_cleanse(buffer->pvBuffer, buffer->cbBuffer);
        std::free(buffer->pvBuffer);
    }
    buffer->pvBuffer = nullptr;
    buffer->cbBuffer = 0;
}

SecBuffer* sspi_FindSecBuffer(SecBufferDesc* descriptor, uint32_t type)
{
    if (descriptor == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < descriptor->cBuffers; ++i)
        if (descriptor->pBuffers[i].BufferType == type)
            return &descriptor->pBuffers[i];
    return nullptr;
}

SecHandle* sspi_SecureHandleAlloc()
{
    auto* handle = static_cast<SecHandle*>(std::malloc(sizeof(SecHandle)));
    if (handle != nullptr)
        sspi_SecureHandleInvalidate(handle);
    return handle;
}

void sspi_SecureHandleFree(SecHandle* handle)
{
    std::free(handle);
}

void sspi_SecureHandleInvalidate(SecHandle* handle)
{
    handle->dwLower = ~uint64_t(0);
    handle->dwUpper = ~uint64_t(0);
}

bool sspi_SecureHandleIsEmpty(const SecHandle* handle)
{
    return handle == nullptr || (handle->dwLower == ~uint64_t(0) && handle->dwUpper == ~uint64_t(0));
}

void* sspi_SecureHandleGetLowerPointer(const SecHandle* handle)
{
    if (sspi_SecureHandleIsEmpty(handle))
        return nullptr;
    return reinterpret_cast<void*>(~uintptr_t(handle->dwLower));
}

void sspi_SecureHandleSetLowerPointer(SecHandle* handle, void* pointer)
{
    handle->dwLower = ~uint64_t(reinterpret_cast<uintptr_t>(pointer));
}

void* sspi_SecureHandleGetUpperPointer(const SecHandle* handle)
{
    if (sspi_SecureHandleIsEmpty(handle))
        return nullptr;
    return reinterpret_cast<void*>(~uintptr_t(handle->dwUpper));
}

void sspi_SecureHandleSetUpperPointer(SecHandle* handle, void* pointer)
{
    handle->dwUpper = ~uint64_t(reinterpret_cast<uintptr_t>(pointer));
}

namespace {

bool wideCopy(const char* text, char16_t** out, uint32_t* length)
{
    *out = nullptr;
    *length = 0;
    if (text == nullptr)
        return true;
    if (*text == '\0') {
        *out = static_cast<char16_t*>(std::calloc(1, sizeof(char16_t)));
        return *out != nullptr;
    }
    int n = multiByteToWideAlloc(65001, 0, text, int(std::strlen(text)), out, 0);
    if (n <= 0) {
        std::free(*out);
        *out = nullptr;
        return false;
    }
    *length = uint32_t(n);
    return true;
}

char16_t* wideDuplicate(const char16_t* text, uint32_t length)
{
    if (text == nullptr)
        return nullptr;
    auto* copy = static_cast<char16_t*>(std::malloc((size_t(length) + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, size_t(length) * sizeof(char16_t));
    copy[length] = 0;
    return copy;
}

void wipeFree(char16_t* text, uint32_t length)
{
    if (text == nullptr)
        return;
    OPENSSL_cleanse(text, (size_t(length) + 1) * sizeof(char16_t));
    std::free(text);
}

} // namespace

bool sspi_SetAuthIdentity(SEC_WINNT_AUTH_IDENTITY* identity, const char* user, const char* domain, const char* password)
{
    identity->Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    return wideCopy(user, &identity->User, &identity->UserLength)
        && wideCopy(domain, &identity->Domain, &identity->DomainLength)
        && wideCopy(password, &identity->Password, &identity->PasswordLength);
}

bool sspi_CopyAuthIdentity(SEC_WINNT_AUTH_IDENTITY* destination, const SEC_WINNT_AUTH_IDENTITY* source)
{
    if (source->Flags == SEC_WINNT_AUTH_IDENTITY_ANSI) {
        // Narrow strings carry their own lengths; copy them with terminators first.
        std::string user(reinterpret_cast<const char*>(source->User), source->User ? source->UserLength : 0);
        std::string domain(reinterpret_cast<const char*>(source->Domain), source->Domain ? source->DomainLength : 0);
        std::string password(
            reinterpret_cast<const char*>(source->Password), source->Password ? source->PasswordLength : 0);
        bool ok = sspi_SetAuthIdentity(destination, source->User ? user.c_str() : nullptr,
            source->Domain ? domain.c_str() : nullptr, source->Password ? password.c_str() : nullptr);
        OPENSSL_cleanse(password.data(), password.size());
        return ok;
    }
    destination->Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    destination->User = wideDuplicate(source->User, source->UserLength);
    destination->UserLength = source->User ? source->UserLength : 0;
    destination->Domain = wideDuplicate(source->Domain, source->DomainLength);
    destination->DomainLength = source->Domain ? source->DomainLength : 0;
    destination->Password = wideDuplicate(source->Password, source->PasswordLength);
    destination->PasswordLength = source->Password ? source->PasswordLength : 0;
    return true;
}

void sspi_FreeAuthIdentity(SEC_WINNT_AUTH_IDENTITY* identity)
{
    wipeFree(identity->User, identity->UserLength);
    wipeFree(identity->Domain, identity->DomainLength);
    wipeFree(identity->Password, identity->PasswordLength);
    std::memset(identity, 0, sizeof(*identity));
}
