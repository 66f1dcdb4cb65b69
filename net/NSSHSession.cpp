#include "net/NSSHSession.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libssh2.h>
#include <openssl/crypto.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "net/NSSHChannel.h"
#include "net/NSSHHelper.h"

namespace {

constexpr const char* kTag = "NSSHSession";
constexpr size_t kSHA1Length = 20;
constexpr size_t kSHA256Length = 32;
constexpr unsigned int kSessionWindow = 2097152;
constexpr unsigned int kSessionPacket = 32768;
constexpr long kFreeTimeoutMilliseconds = 5000;

// Every block libssh2 allocates carries its size in front, so that it is wiped when freed: passwords,
// key bytes, interactive answers and decrypted packets never linger in freed memory.
constexpr size_t kBlockHeader = 16;

void* allocateBlock(size_t count)
{
    auto* block = static_cast<uint8_t*>(std::malloc(count + kBlockHeader));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &count, sizeof count);
    return block + kBlockHeader;
}

void freeBlock(void* pointer)
{
    if (pointer == nullptr)
        return;
    uint8_t* block = static_cast<uint8_t*>(pointer) - kBlockHeader;
    size_t count = 0;
    std::memcpy(&count, block, sizeof count);
    OPENSSL_cleanse(pointer, count);
    std::free(block);
}

LIBSSH2_ALLOC_FUNC(sessionAllocate)
{
    (void)abstract;
    return allocateBlock(count);
}

LIBSSH2_FREE_FUNC(sessionFree)
{
    (void)abstract;
    freeBlock(ptr);
}

LIBSSH2_REALLOC_FUNC(sessionReallocate)
{
    (void)abstract;
    void* moved = allocateBlock(count);
    if (moved == nullptr || ptr == nullptr)
        return moved;
    size_t old = 0;
    std::memcpy(&old, static_cast<uint8_t*>(ptr) - kBlockHeader, sizeof old);
    std::memcpy(moved, ptr, old < count ? old : count);
    freeBlock(ptr);
    return moved;
}

// A UTF-8 copy of a secret that is wiped when it goes.
class SecretText {
public:
    explicit SecretText(const NString* text)
        : m_text(text != nullptr ? text->stdString() : std::string())
    {
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { OPENSSL_cleanse(m_text.data(), m_text.size()); }

    const char* data() const { return m_text.c_str(); }
    unsigned int length() const { return static_cast<unsigned int>(m_text.size()); }

private:
    std::string m_text;
};

std::string utf8(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

NSmartPtr<NString> colonHex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return NString::stringWithUTF8String(text.c_str());
}

// OpenSSH's form: "SHA256:" and the unpadded base64 of the hash.
NSmartPtr<NString> openSSHSHA256(const uint8_t* bytes)
{
    NSmartPtr<NString> encoded = NBase64EncodeBytes(bytes, kSHA256Length);
    std::string text = "SHA256:" + utf8(encoded);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return NString::stringWithUTF8String(text.c_str());
}

int knownHostKeyType(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

NSmartPtr<NString> stringOrNone(const char* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return nullptr;
    return NString::stringWithBytes(bytes, static_cast<size_t>(length), kNStringEncodingUTF8);
}

// The library's transfers go through the session's socket rather than its raw descriptor: once the socket
// is closed they fail, even when the descriptor number has been reused meanwhile.
LIBSSH2_SEND_FUNC(sendThroughSocket)
{
    (void)socket, (void)flags;
    NSocket* transport = static_cast<NSSHSession*>(*abstract)->socket();
    uint64_t sent = 0;
    int32_t result = transport->sendTo(buffer, length, &sent, nullptr);
    if (result == kNResultOK)
        return static_cast<ssize_t>(sent);
    return result == kNResultSocketInProgress ? -EAGAIN : -EPIPE;
}

LIBSSH2_RECV_FUNC(receiveThroughSocket)
{
    (void)socket, (void)flags;
    NSocket* transport = static_cast<NSSHSession*>(*abstract)->socket();
    uint64_t received = 0;
    int32_t result = transport->receiveFrom(buffer, length, &received, nullptr);
    if (result == kNResultOK)
        return static_cast<ssize_t>(received);
    if (result == kNResultSocketEmpty)
        return -EAGAIN;
    return result == kNResultEOF ? 0 : -ECONNRESET;
}

LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(respondInteractively)
{
    auto* session = static_cast<NSSHSession*>(*abstract);
    if (num_prompts <= 0)
        return;
    NSmartPtr<NMutableArray> texts = NMutableArray::array();
    for (int i = 0; i < num_prompts; ++i) {
        NSmartPtr<NString> text = NString::stringWithBytes(prompts[i].text, prompts[i].length, kNStringEncodingUTF8);
        texts->addObject(text ? text.get() : NString::emptyString().get());
    }
    std::vector<std::string> answers = NSSHSession::answerPrompts(
        session->responder(), stringOrNone(name, name_len), stringOrNone(instruction, instruction_len), texts);
    for (int i = 0; i < num_prompts; ++i) {
        std::string& answer = answers[static_cast<size_t>(i)];
        responses[i].text = nullptr;
        responses[i].length = 0;
        if (answer.empty())
            continue;
        // The library frees each answer through the session's allocator, which wipes it.
        auto* copy = static_cast<char*>(allocateBlock(answer.size() + 1));
        if (copy != nullptr) {
            std::memcpy(copy, answer.data(), answer.size() + 1);
            responses[i].text = copy;
            responses[i].length = static_cast<unsigned int>(answer.size());
        }
        OPENSSL_cleanse(answer.data(), answer.size());
    }
}

} // namespace

NSmartPtr<NSSHSession> NSSHSession::create(NSocket* socket)
{
    if (socket == nullptr)
        return nullptr;
    NSmartPtr<NSSHSession> session = nMake<NSSHSession>(socket);
    return session->m_session != nullptr ? session : nullptr;
}

NSSHSession::NSSHSession(NSocket* socket)
    : m_socket(socket)
    , m_helper(NSSHHelper::create())
{
    if (!m_helper)
        return;
    m_session = libssh2_session_init_ex(sessionAllocate, sessionFree, sessionReallocate, this);
    if (m_session == nullptr)
        return;
    libssh2_session_callback_set(m_session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(sendThroughSocket));
    libssh2_session_callback_set(m_session, LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(receiveThroughSocket));
}

NSSHSession::~NSSHSession()
{
    if (m_session != nullptr) {
        // A non-blocking session would give up at the first would-block and keep its memory.
        libssh2_session_set_blocking(m_session, 1);
        libssh2_session_set_timeout(m_session, kFreeTimeoutMilliseconds);
        libssh2_session_free(m_session);
    }
    m_responder = nullptr;
    m_helper = nullptr;
    m_socket = nullptr;
}

void NSSHSession::setBlocking(bool blocking)
{
    libssh2_session_set_blocking(m_session, blocking ? 1 : 0);
}

bool NSSHSession::isBlocking() const
{
    return libssh2_session_get_blocking(m_session) != 0;
}

void NSSHSession::setTimeout(double seconds)
{
    libssh2_session_set_timeout(m_session, seconds > 0 ? static_cast<long>(seconds * 1000) : 0);
}

int32_t NSSHSession::handshake()
{
    return resultFromSSHError(libssh2_session_handshake(m_session, m_socket->nativeHandle()));
}

const uint8_t* NSSHSession::hash(int type) const
{
    return reinterpret_cast<const uint8_t*>(libssh2_hostkey_hash(m_session, type));
}

NSmartPtr<NData> NSSHSession::hostKeyHash() const
{
    const uint8_t* bytes = hash(LIBSSH2_HOSTKEY_HASH_SHA1);
    return bytes != nullptr ? NData::dataWithBytes(bytes, kSHA1Length) : nullptr;
}

NSmartPtr<NData> NSSHSession::hostKeySHA256Hash() const
{
    const uint8_t* bytes = hash(LIBSSH2_HOSTKEY_HASH_SHA256);
    return bytes != nullptr ? NData::dataWithBytes(bytes, kSHA256Length) : nullptr;
}

NSmartPtr<NString> NSSHSession::hostKeyFingerprint() const
{
    const uint8_t* bytes = hash(LIBSSH2_HOSTKEY_HASH_SHA1);
    return bytes != nullptr ? colonHex(bytes, kSHA1Length) : nullptr;
}

NSmartPtr<NData> NSSHSession::hostKey() const
{
    size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(m_session, &length, &type);
    return key != nullptr && length > 0 ? NData::dataWithBytes(key, length) : nullptr;
}

NSmartPtr<NString> NSSHSession::hostKeyOpenSSHFingerprint() const
{
    const uint8_t* bytes = hash(LIBSSH2_HOSTKEY_HASH_SHA256);
    return bytes != nullptr ? openSSHSHA256(bytes) : nullptr;
}

NSmartPtr<NString> NSSHSession::hostKeySHA256Fingerprint() const
{
    const uint8_t* bytes = hash(LIBSSH2_HOSTKEY_HASH_SHA256);
    return bytes != nullptr ? colonHex(bytes, kSHA256Length) : nullptr;
}

int32_t NSSHSession::verifyHostKeyFingerprint(const NString* expected)
{
    const uint8_t* sha256 = hash(LIBSSH2_HOSTKEY_HASH_SHA256);
    if (expected == nullptr || sha256 == nullptr)
        return kNResultFail;
    NSmartPtr<NString> forms[] = { hostKeyFingerprint(), colonHex(sha256, kSHA256Length) };
    for (const NSmartPtr<NString>& form : forms) {
        if (form && form->compare(expected, kNCompareCaseInsensitive) == 0) {
            m_hostKeyVerified = true;
            return kNResultOK;
        }
    }
    // Base64 is case-sensitive: OpenSSH's form must match exactly.
    if (openSSHSHA256(sha256)->isEqual(expected)) {
        m_hostKeyVerified = true;
        return kNResultOK;
    }
    return kNResultFail;
}

int32_t NSSHSession::verifyKnownHost(const NString* path, const NString* host, int64_t port)
{
    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(m_session, &keyLength, &keyType);
    if (key == nullptr || path == nullptr || host == nullptr)
        return kNResultFail;
    LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(m_session);
    if (hosts == nullptr)
        return kNResultSSHFailed;
    int32_t result = kNResultFail;
    std::string file = utf8(path);
    if (libssh2_knownhost_readfile(hosts, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
        result = kNResultSSHFileNotFound;
    } else {
        std::string name = utf8(host);
        int check = libssh2_knownhost_checkp(hosts, name.c_str(), static_cast<int>(port), key, keyLength,
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownHostKeyType(keyType), nullptr);
        if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
            m_hostKeyVerified = true;
            result = kNResultOK;
        }
    }
    libssh2_knownhost_free(hosts);
    return result;
}

NSmartPtr<NArray> NSSHSession::authenticationMethods(const NString* user)
{
    std::string name = utf8(user);
    char* list = libssh2_userauth_list(m_session, name.c_str(), static_cast<unsigned int>(name.size()));
    if (list == nullptr)
        return nullptr;
    NSmartPtr<NMutableArray> methods = NMutableArray::array();
    std::string text(list);
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        methods->addObject(NString::stringWithUTF8String(text.substr(start, comma - start).c_str()));
        start = comma + 1;
    }
    return methods;
}

int32_t NSSHSession::checkVerified() const
{
    if (m_hostKeyVerified)
        return kNResultOK;
    NLog(kTag, this, kNLogInfo, "host key not verified, no authentication");
    return kNResultSSHPublicKeyUnverified;
}

int32_t NSSHSession::authenticateWithPassword(const NString* user, const NString* password)
{
    if (int32_t verified = checkVerified(); verified < 0)
        return verified;
    std::string name = utf8(user);
    SecretText secret(password);
    return resultFromSSHError(libssh2_userauth_password_ex(
        m_session, name.c_str(), static_cast<unsigned int>(name.size()), secret.data(), secret.length(), nullptr));
}

int32_t NSSHSession::authenticateWithKey(
    const NString* user, const NData* publicKey, const NData* privateKey, const NString* passphrase)
{
    if (int32_t verified = checkVerified(); verified < 0)
        return verified;
    if (privateKey == nullptr)
        return kNResultSSHFileNotFound;
    std::string name = utf8(user);
    SecretText secret(passphrase);
    // The key text is handed over zero-terminated, with its own length.
    const uint64_t length = privateKey->length();
    std::vector<char> key(length + 1, 0);
    if (length > 0)
        std::memcpy(key.data(), privateKey->bytes(), length);
    const char* publicBytes = publicKey != nullptr ? reinterpret_cast<const char*>(publicKey->bytes()) : nullptr;
    const size_t publicLength = publicKey != nullptr ? publicKey->length() : 0;
    int error = libssh2_userauth_publickey_frommemory(m_session, name.c_str(), name.size(), publicBytes, publicLength,
        key.data(), length, passphrase != nullptr ? secret.data() : nullptr);
    OPENSSL_cleanse(key.data(), key.size());
    return resultFromSSHError(error);
}

int32_t NSSHSession::authenticateWithKeyFiles(
    const NString* user, const NString* publicKeyPath, const NString* privateKeyPath, const NString* passphrase)
{
    if (int32_t verified = checkVerified(); verified < 0)
        return verified;
    if (privateKeyPath == nullptr)
        return kNResultSSHFileNotFound;
    std::string name = utf8(user);
    std::string publicPath = utf8(publicKeyPath);
    std::string privatePath = utf8(privateKeyPath);
    SecretText secret(passphrase);
    return resultFromSSHError(libssh2_userauth_publickey_fromfile_ex(m_session, name.c_str(),
        static_cast<unsigned int>(name.size()), publicKeyPath != nullptr ? publicPath.c_str() : nullptr,
        privatePath.c_str(), passphrase != nullptr ? secret.data() : nullptr));
}

int32_t NSSHSession::authenticateInteractively(const NString* user, NSSHResponder* responder)
{
    if (int32_t verified = checkVerified(); verified < 0)
        return verified;
    m_responder = responder;
    std::string name = utf8(user);
    return resultFromSSHError(libssh2_userauth_keyboard_interactive_ex(
        m_session, name.c_str(), static_cast<unsigned int>(name.size()), respondInteractively));
}

bool NSSHSession::isAuthenticated() const
{
    return libssh2_userauth_authenticated(m_session) != 0;
}

std::vector<std::string> NSSHSession::answerPrompts(
    NSSHResponder* responder, NString* name, NString* instruction, NArray* prompts)
{
    const uint64_t count = prompts != nullptr ? prompts->count() : 0;
    std::vector<std::string> answers(count);
    if (count == 0 || responder == nullptr)
        return answers;
    NSmartPtr<NArray> responses;
    responder->perform(name, instruction, prompts, &responses);
    if (!responses)
        return answers;
    for (uint64_t i = 0; i < count && i < responses->count(); ++i) {
        auto* text = queryInterfaceAs<NString>(responses->objectAtIndex(i).get());
        if (text != nullptr)
            answers[i] = text->stdString();
    }
    return answers;
}

int32_t NSSHSession::lastError() const
{
    return resultFromSSHError(libssh2_session_last_errno(m_session));
}

int32_t NSSHSession::blockDirections() const
{
    return libssh2_session_block_directions(m_session);
}

int32_t NSSHSession::openDirectTcpip(const NString* host, int64_t port, NSmartPtr<NSSHChannel>* outChannel)
{
    std::string name = utf8(host);
    LIBSSH2_CHANNEL* channel
        = libssh2_channel_direct_tcpip_ex(m_session, name.c_str(), static_cast<int>(port), "127.0.0.1", 22);
    if (channel == nullptr)
        return lastError();
    *outChannel = nMake<NSSHChannel>(m_socket.get(), this, channel);
    return kNResultOK;
}

int32_t NSSHSession::openSessionChannel(NSmartPtr<NSSHChannel>* outChannel)
{
    static constexpr char kType[] = "session";
    LIBSSH2_CHANNEL* channel
        = libssh2_channel_open_ex(m_session, kType, sizeof kType - 1, kSessionWindow, kSessionPacket, nullptr, 0);
    if (channel == nullptr)
        return lastError();
    *outChannel = nMake<NSSHChannel>(m_socket.get(), this, channel);
    return kNResultOK;
}

int32_t NSSHSession::checkPrivateKeyText(const NString* text)
{
    if (text == nullptr)
        return kNResultFail;
    NString* markers[] = { NSTR("BEGIN RSA PRIVATE KEY"), NSTR("BEGIN ENCRYPTED PRIVATE KEY"),
        NSTR("BEGIN PRIVATE KEY"), NSTR("BEGIN OPENSSH PRIVATE KEY") };
    for (NString* marker : markers) {
        if (text->rangeOfString(marker, kNCompareCaseInsensitive).length != 0)
            return kNResultOK;
    }
    return kNResultFail;
}

int32_t NSSHSession::resultFromSSHError(int error)
{
    if (error == LIBSSH2_ERROR_EAGAIN)
        return kNResultSocketInProgress;
    if (error == LIBSSH2_ERROR_NONE)
        return kNResultOK;
    NLog(kTag, nullptr, kNLogInfo, "ssh err %d", error);
    switch (error) {
    case LIBSSH2_ERROR_SOCKET_NONE:
    case LIBSSH2_ERROR_BANNER_SEND:
    case LIBSSH2_ERROR_PROTO:
        return kNResultSSHFailed;
    case LIBSSH2_ERROR_KEX_FAILURE:
        return kNResultSSHKeyExchangeFailed;
    case LIBSSH2_ERROR_SOCKET_SEND:
        return kNResultFail;
    case LIBSSH2_ERROR_TIMEOUT:
        return kNResultTimeout;
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
        return kNResultEOF;
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
        return kNResultSSHPasswordExpired;
    case LIBSSH2_ERROR_FILE:
        return kNResultSSHFileNotFound;
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
        return kNResultSSHAuthenticationFailed;
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
        return kNResultSSHPublicKeyUnverified;
    case LIBSSH2_ERROR_CHANNEL_FAILURE:
        return kNResultSSHChannelFailure;
    case LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED:
        return kNResultSSHRequestDenied;
    default:
        NLog(kTag, nullptr, kNLogDebug, "EPIC SSH FAIL %d", error);
        return kNResultSSHFailed;
    }
}
