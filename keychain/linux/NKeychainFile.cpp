#include "keychain/linux/NKeychainFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/io/NStream.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"

namespace {

constexpr const char kTag[] = "NKeychainFile";
constexpr const char kStoreName[] = "keychain.store";
constexpr const char kKeyName[] = "keychain.key";
constexpr const char kLockName[] = "keychain.lock";

// Layout: "ZVKC", version, key kind, two reserved bytes, scrypt N, r, p (big-endian), salt; then
// the nonce, the cipher text and the tag. The header is the associated data of the cipher.
constexpr uint8_t kMagic[4] = { 'Z', 'V', 'K', 'C' };
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 40;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;

constexpr uint64_t kCostN = uint64_t(1) << 17;
constexpr uint32_t kBlockSize = 8;
constexpr uint32_t kParallelism = 1;
// A header comes from a file anyone could have put there: derivations past these bounds (far
// above what we write) are refused rather than allowed to take the machine's memory or time.
constexpr uint64_t kMaxCostN = uint64_t(1) << 20;
constexpr uint32_t kMaxBlockSize = 32;
constexpr uint32_t kMaxParallelism = 16;
constexpr uint64_t kMaxScryptMemory = uint64_t(1) << 30;

void putBigEndian(uint8_t* out, uint64_t value, size_t size)
{
    for (size_t index = 0; index < size; ++index)
        out[index] = uint8_t(value >> (8 * (size - 1 - index)));
}

uint64_t getBigEndian(const uint8_t* in, size_t size)
{
    uint64_t value = 0;
    for (size_t index = 0; index < size; ++index)
        value = value << 8 | in[index];
    return value;
}

// The per-write buffers hold secrets: wiped before they are given back.
class SecretBuffer {
public:
    explicit SecretBuffer(size_t size)
        : m_bytes(size)
    {
    }
    ~SecretBuffer() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    void resize(size_t size) { m_bytes.resize(size); }

private:
    std::vector<uint8_t> m_bytes;
};

bool aesGcm(bool encrypting, const uint8_t* key, const uint8_t* nonce, const uint8_t* header, const uint8_t* input,
    size_t length, uint8_t* output, uint8_t* tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        return false;
    int count = 0;
    bool ok = EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce, encrypting ? 1 : 0) == 1
        && EVP_CipherUpdate(context, nullptr, &count, header, int(kHeaderSize)) == 1
        && (length == 0 || EVP_CipherUpdate(context, output, &count, input, int(length)) == 1);
    if (ok && !encrypting)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) == 1;
    ok = ok && EVP_CipherFinal_ex(context, output + (length == 0 ? 0 : count), &count) == 1;
    if (ok && encrypting)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

void syncFolder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        (void)::fsync(descriptor);
        ::close(descriptor);
    }
}

// Temporary file, fsync, rename, fsync of the folder: a reader sees the old file or the new one.
// The temporary name is fixed: only the holder of the exclusive lock writes. `inPlace`, when given,
// gets the status of the file in place (the rename changes its time of change).
bool replaceFile(
    const std::string& folder, const char* name, const uint8_t* bytes, size_t length, struct stat* inPlace = nullptr)
{
    const std::string target = folder + "/" + name;
    const std::string temporary = target + ".tmp";
    (void)::unlink(temporary.c_str());
    auto handle = NFileHandlePosix::handleForWritingPrivate(NString::stringWithStdString(temporary));
    if (handle == nullptr)
        return false;
    uint64_t written = 0;
    bool ok = handle->write(bytes, length, &written) == kNResultOK && written == length
        && handle->synchronizeFile() == kNResultOK;
    ok = handle->closeFile() == kNResultOK && ok;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
        (void)::unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    if (inPlace != nullptr && ::stat(target.c_str(), inPlace) != 0)
        *inPlace = {};
    return true;
}

// The whole file (of the given status) into `bytes`, in one read of its size where it can be: reading
// it in small steps cost a system call per 2 KiB. The buffer is the store's own, kept between calls,
// so that a file read again allocates nothing. False when it cannot be read.
bool readWholeFile(int descriptor, const struct stat& status, std::vector<uint8_t>& bytes)
{
    // One byte more than the size, so that a file that grew meanwhile is read on rather than cut.
    size_t capacity = status.st_size > 0 ? size_t(status.st_size) + 1 : 4096;
    size_t length = 0;
    bool ok = true;
    for (;;) {
        if (length == capacity)
            capacity *= 2;
        bytes.resize(capacity);
        const ssize_t count = ::read(descriptor, bytes.data() + length, capacity - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        length += size_t(count);
    }
    bytes.resize(ok ? length : 0);
    return ok;
}

bool readAt(int descriptor, uint8_t* bytes, size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t count = ::pread(descriptor, bytes, length, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        length -= size_t(count);
        offset += count;
    }
    return true;
}

bool sameStatus(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Collects the property list of the items in the store's own buffer, wiped after every write and
// kept for the next one: a fresh block per write went back to the system and was faulted in again.
class PlainTextSink final : public NOutputStream {
    N_CLASS_NAME(PlainTextSink)
public:
    N_QUERY_INTERFACE(NOutputStream)

    explicit PlainTextSink(std::vector<uint8_t>& bytes)
        : m_bytes(bytes)
    {
    }
    int32_t write(const void* bytes, uint64_t length) override
    {
        const uint8_t* in = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), in, in + length);
        return kNResultOK;
    }

private:
    std::vector<uint8_t>& m_bytes;
};

void writeHeader(
    uint8_t* out, uint8_t kind, uint64_t costN, uint32_t blockSize, uint32_t parallelism, const uint8_t* salt)
{
    std::memcpy(out, kMagic, 4);
    out[4] = kVersion;
    out[5] = kind;
    out[6] = out[7] = 0;
    putBigEndian(out + 8, costN, 8);
    putBigEndian(out + 16, blockSize, 4);
    putBigEndian(out + 20, parallelism, 4);
    std::memcpy(out + 24, salt, 16);
}

} // namespace

// The file lock for one call, or nothing when a batch already holds it.
class NKeychainFile::Access {
public:
    Access(NKeychainFile& store, int operation)
        : m_store(store)
        , m_owned(store.m_batchDepth == 0)
    {
        m_result = m_owned ? store.lockFile(operation) : kNResultOK;
        if (m_result == kNResultOK && m_owned)
            m_result = store.refresh();
        else if (m_result == kNResultOK && !store.m_readable)
            m_result = kNResultFail;
    }
    ~Access()
    {
        if (m_owned)
            m_store.unlockFile();
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    int32_t result() const { return m_result; }

private:
    NKeychainFile& m_store;
    bool m_owned;
    int32_t m_result;
};

NKeychainFile::NKeychainFile(const NString* folder, const NString* masterPassword)
    : m_folder(folder != nullptr ? folder->stdString() : std::string())
    , m_items(kClassName)
{
    if (masterPassword != nullptr) {
        m_password = masterPassword->stdString();
        m_hasPassword = true;
    }
}

NKeychainFile::~NKeychainFile()
{
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
    OPENSSL_cleanse(m_key.bytes.data(), m_key.bytes.size());
    OPENSSL_cleanse(m_password.data(), m_password.size());
}

NSmartPtr<NString> NKeychainFile::defaultFolder()
{
    auto directories = NSystemDirectories::create();
    return directories != nullptr ? directories->applicationSupportDirectory(NSTR("zevolan"), false) : nullptr;
}

int32_t NKeychainFile::lockFile(int operation)
{
    auto files = NFileManager::defaultManager();
    if (m_folder.empty() || m_folder[0] != '/' || files == nullptr
        || files->createDirectoryAtPath(NString::stringWithStdString(m_folder), true, nullptr) != kNResultOK
        || ::chmod(m_folder.c_str(), 0700) != 0) {
        NLog(kTag, this, kNLogWarn, "cannot make the keychain folder %s", m_folder.c_str());
        return kNResultFail;
    }
    m_lockDescriptor = ::open(path(kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockDescriptor < 0)
        return kNResultFail;
    int locked;
    while ((locked = ::flock(m_lockDescriptor, operation)) != 0 && errno == EINTR) { }
    if (locked != 0) {
        unlockFile();
        return kNResultFail;
    }
    return kNResultOK;
}

void NKeychainFile::unlockFile()
{
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor); // closing drops the flock
    m_lockDescriptor = -1;
}

void NKeychainFile::forget()
{
    m_known = false;
    m_file = nullptr;
}

int32_t NKeychainFile::refresh()
{
    const std::string store = path(kStoreName);
    struct stat status;
    if (::lstat(store.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return kNResultFail;
        // No store yet: no items, and the next write makes one.
        m_items.removeAll();
        m_file = nullptr;
        m_known = m_readable = true;
        return kNResultOK;
    }
    int descriptor;
    while ((descriptor = ::open(store.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) { }
    if (descriptor < 0)
        return kNResultFail;
    if (::fstat(descriptor, &status) != 0)
        status = {}; // never taken for the file last seen
    const bool unchanged = m_known && m_file != nullptr && fileUnchanged(descriptor, status);
    const bool read = unchanged || readWholeFile(descriptor, status, m_readBuffer);
    ::close(descriptor);
    if (!read)
        return kNResultFail;
    if (unchanged
        || (m_known && m_file != nullptr && m_file->length() == m_readBuffer.size()
            && (m_readBuffer.empty() || std::memcmp(m_file->bytes(), m_readBuffer.data(), m_readBuffer.size()) == 0))) {
        m_status = status;
        return m_readable ? kNResultOK : kNResultFail;
    }
    m_status = status;
    m_file = NMutableData::dataWithBytes(m_readBuffer.data(), m_readBuffer.size());
    m_known = true;
    bool damaged = false;
    m_readable = m_file != nullptr && load(m_file, damaged) == kNResultOK;
    if (!m_readable) {
        m_items.removeAll();
        NLog(kTag, this, kNLogWarn, "keychain store %s cannot be read", store.c_str());
        // A damaged store is moved aside, never written over, and a new one starts empty. One that
        // may only need another key (a master password, a key file gone) is left as it is and
        // every call fails until the file changes.
        if (damaged && setAside(store))
            return kNResultOK;
        return kNResultFail;
    }
    return kNResultOK;
}

bool NKeychainFile::setAside(const std::string& store)
{
    std::string aside = store + ".damaged";
    struct stat status;
    for (int number = 2; ::lstat(aside.c_str(), &status) == 0; ++number) {
        if (number > 100)
            return false;
        aside = store + ".damaged-" + std::to_string(number);
    }
    if (::rename(store.c_str(), aside.c_str()) != 0) {
        NLog(kTag, this, kNLogWarn, "cannot move the damaged keychain store aside: %s", std::strerror(errno));
        return false;
    }
    syncFolder(m_folder);
    NLog(kTag, this, kNLogWarn, "keychain store %s is damaged, moved to %s; a new store begins", store.c_str(),
        aside.c_str());
    m_file = nullptr;
    m_known = m_readable = true;
    NKeychain::noteStoreSetAside(NString::stringWithStdString(aside));
    return true;
}

// Whether the open store is the file last read or written here: the same status, header, nonce and
// tag. Every write takes a fresh random nonce, so a file another writer put in place differs there
// even where a reused inode number and coarse timestamps make its status look the same.
bool NKeychainFile::fileUnchanged(int descriptor, const struct stat& status) const
{
    const uint64_t length = m_file->length();
    uint8_t head[kHeaderSize + kNonceSize];
    uint8_t tail[kTagSize];
    return sameStatus(status, m_status) && uint64_t(status.st_size) == length
        && length >= kHeaderSize + kNonceSize + kTagSize && readAt(descriptor, head, sizeof head, 0)
        && readAt(descriptor, tail, sizeof tail, off_t(length - kTagSize))
        && std::memcmp(head, m_file->bytes(), sizeof head) == 0
        && std::memcmp(tail, m_file->bytes() + length - kTagSize, kTagSize) == 0;
}

int32_t NKeychainFile::load(const NData* file, bool& damaged)
{
    const uint8_t* bytes = file->bytes();
    const uint64_t length = file->length();
    damaged = false;
    // Not a store of ours, or cut short: damaged. Another version is a later program's store.
    if (length < kHeaderSize + kNonceSize + kTagSize || std::memcmp(bytes, kMagic, 4) != 0) {
        damaged = true;
        return kNResultFail;
    }
    if (bytes[4] != kVersion)
        return kNResultFail;
    if ((bytes[5] != kKeyFile && bytes[5] != kMasterPassword) || bytes[6] != 0 || bytes[7] != 0) {
        damaged = true;
        return kNResultFail;
    }
    KeySource source;
    source.kind = bytes[5];
    source.costN = getBigEndian(bytes + 8, 8);
    source.blockSize = uint32_t(getBigEndian(bytes + 16, 4));
    source.parallelism = uint32_t(getBigEndian(bytes + 20, 4));
    std::memcpy(source.salt.data(), bytes + 24, 16);
    Key key;
    if (keyFor(source, key) != kNResultOK)
        return kNResultFail;

    const size_t cipherLength = size_t(length - kHeaderSize - kNonceSize - kTagSize);
    SecretBuffer plain(cipherLength);
    uint8_t tag[kTagSize];
    std::memcpy(tag, bytes + length - kTagSize, kTagSize);
    if (!aesGcm(false, key.bytes.data(), bytes + kHeaderSize, bytes, bytes + kHeaderSize + kNonceSize, cipherLength,
            plain.data(), tag)) {
        NLog(kTag, this, kNLogDebug, "keychain store failed authentication (damaged or another key)");
        // Under the key file the key is known to be the store's own: the bytes are damaged. Under a
        // master password it may be another password.
        damaged = source.kind == kKeyFile;
        return kNResultFail;
    }
    auto items = NPropertyList::parseBinary(plain.data(), plain.size()).as<NArray>();
    if (items == nullptr || !m_items.setItems(items)) {
        damaged = true;
        return kNResultFail;
    }
    OPENSSL_cleanse(m_key.bytes.data(), m_key.bytes.size());
    m_key = key;
    OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
    return kNResultOK;
}

int32_t NKeychainFile::keyFor(const KeySource& source, Key& key)
{
    if (source.kind == kKeyFile)
        return readKeyFile(key);
    if (source.kind != kMasterPassword || !m_hasPassword)
        return kNResultFail;
    if (m_key.valid && m_key.source == source) {
        key = m_key;
        return kNResultOK;
    }
    const uint64_t n = source.costN;
    if (n < 2 || (n & (n - 1)) != 0 || n > kMaxCostN || source.blockSize == 0 || source.blockSize > kMaxBlockSize
        || source.parallelism == 0 || source.parallelism > kMaxParallelism)
        return kNResultFail;
    key.source = source;
    if (EVP_PBE_scrypt(m_password.data(), m_password.size(), source.salt.data(), source.salt.size(), n,
            source.blockSize, source.parallelism, kMaxScryptMemory, key.bytes.data(), kKeySize)
        != 1)
        return kNResultFail;
    key.valid = true;
    return kNResultOK;
}

int32_t NKeychainFile::readKeyFile(Key& key)
{
    const int descriptor = ::open(path(kKeyName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return kNResultFail;
    uint8_t extra;
    const ssize_t count = ::read(descriptor, key.bytes.data(), kKeySize);
    const bool exact = count == ssize_t(kKeySize) && ::read(descriptor, &extra, 1) == 0;
    ::close(descriptor);
    if (!exact) {
        NLog(kTag, this, kNLogDebug, "keychain key file is not %d bytes", int(kKeySize));
        return kNResultFail;
    }
    key.source = KeySource { kKeyFile, 0, 0, 0, {} };
    key.valid = true;
    return kNResultOK;
}

// The key file's key; made (0600) when there is no key file yet.
int32_t NKeychainFile::makeKeyFileKey(Key& key)
{
    if (readKeyFile(key) == kNResultOK)
        return kNResultOK;
    struct stat status;
    if (::lstat(path(kKeyName).c_str(), &status) == 0)
        return kNResultFail; // a damaged key file may still be wanted: never written over
    if (NRandomBytes(key.bytes.data(), kKeySize) != 0 || !replaceFile(m_folder, kKeyName, key.bytes.data(), kKeySize))
        return kNResultFail;
    key.source = KeySource { kKeyFile, 0, 0, 0, {} };
    key.valid = true;
    return kNResultOK;
}

int32_t NKeychainFile::makePasswordKey(const std::string& password, Key& key)
{
    KeySource source { kMasterPassword, kCostN, kBlockSize, kParallelism, {} };
    if (NRandomBytes(source.salt.data(), source.salt.size()) != 0)
        return kNResultFail;
    key.source = source;
    if (EVP_PBE_scrypt(password.data(), password.size(), source.salt.data(), source.salt.size(), kCostN, kBlockSize,
            kParallelism, kMaxScryptMemory, key.bytes.data(), kKeySize)
        != 1)
        return kNResultFail;
    key.valid = true;
    return kNResultOK;
}

int32_t NKeychainFile::write(const Key& key)
{
    if (!m_writer.write(m_items.items(), m_items.stamps(), m_plain)
        && NPropertyListWriter::writeToStream(m_items.items(), nMake<PlainTextSink>(m_plain)).failed()) {
        OPENSSL_cleanse(m_plain.data(), m_plain.size());
        return kNResultFail;
    }
    // Cipher text only: the file needs no wiping, and is kept as the store's last known bytes. Made in
    // the block of the last one, which a failed write forgets.
    const uint64_t length = kHeaderSize + kNonceSize + m_plain.size() + kTagSize;
    if (m_file == nullptr)
        m_file = NMutableData::data();
    uint8_t* bytes = m_file != nullptr && m_file->setLength(length) ? m_file->mutableBytes() : nullptr;
    bool sealed = bytes != nullptr;
    if (sealed) {
        writeHeader(bytes, key.source.kind, key.source.costN, key.source.blockSize, key.source.parallelism,
            key.source.salt.data());
        uint8_t* nonce = bytes + kHeaderSize;
        sealed = NRandomBytes(nonce, kNonceSize) == 0
            && aesGcm(true, key.bytes.data(), nonce, bytes, m_plain.data(), m_plain.size(), nonce + kNonceSize,
                bytes + length - kTagSize);
    }
    OPENSSL_cleanse(m_plain.data(), m_plain.size());
    if (!sealed || !replaceFile(m_folder, kStoreName, bytes, size_t(length), &m_status)) {
        NLog(kTag, this, kNLogWarn, "cannot write keychain store in %s", m_folder.c_str());
        forget();
        return kNResultFail;
    }
    m_known = m_readable = true;
    if (&key != &m_key) {
        OPENSSL_cleanse(m_key.bytes.data(), m_key.bytes.size());
        m_key = key;
    }
    return kNResultOK;
}

// Writes the changed items now, or at the end of the batch.
int32_t NKeychainFile::commit()
{
    if (m_batchDepth > 0) {
        m_batchChanged = true;
        return kNResultOK;
    }
    if (m_file != nullptr)
        return write(m_key);
    Key key;
    const int32_t made = m_hasPassword ? makePasswordKey(m_password, key) : makeKeyFileKey(key);
    const int32_t result = made == kNResultOK ? write(key) : kNResultFail;
    if (result != kNResultOK)
        forget();
    OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
    return result;
}

int32_t NKeychainFile::rekey(const NString* masterPassword)
{
    NRecursiveLock lock(m_mutex);
    Access access(*this, LOCK_EX);
    if (access.result() != kNResultOK)
        return kNResultFail;
    Key key;
    const std::string password = masterPassword != nullptr ? masterPassword->stdString() : std::string();
    int32_t result = masterPassword != nullptr ? makePasswordKey(password, key) : makeKeyFileKey(key);
    if (result == kNResultOK)
        result = write(key);
    OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
    if (result != kNResultOK)
        return kNResultFail;
    OPENSSL_cleanse(m_password.data(), m_password.size());
    m_password = password;
    m_hasPassword = masterPassword != nullptr;
    if (m_hasPassword)
        (void)::unlink(path(kKeyName).c_str()); // the store no longer needs it
    if (m_batchDepth > 0)
        m_batchChanged = false;
    return kNResultOK;
}

int32_t NKeychainFile::findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes)
{
    NRecursiveLock lock(m_mutex);
    Access access(*this, LOCK_SH);
    return access.result() == kNResultOK ? m_items.findItemAttributes(query, outAttributes) : kNResultFail;
}

int32_t NKeychainFile::findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems)
{
    NRecursiveLock lock(m_mutex);
    Access access(*this, LOCK_SH);
    return access.result() == kNResultOK ? m_items.findAllItemAttributes(query, outItems) : kNResultFail;
}

int32_t NKeychainFile::findItemData(const NDictionary* query, NSmartPtr<NData>& outData)
{
    NRecursiveLock lock(m_mutex);
    Access access(*this, LOCK_SH);
    return access.result() == kNResultOK ? m_items.findItemData(query, outData) : kNResultFail;
}

int32_t NKeychainFile::deleteItems(const NDictionary* query)
{
    NRecursiveLock lock(m_mutex);
    Access access(*this, LOCK_EX);
    if (access.result() != kNResultOK)
        return kNResultFail;
    const int32_t result = m_items.deleteItems(query);
    return result == kNResultOK ? commit() : result;
}

int32_t NKeychainFile::setItem(const NDictionary* query, const NDictionary* attributes)
{
    NRecursiveLock lock(m_mutex);
    Access access(*this, LOCK_EX);
    if (access.result() != kNResultOK)
        return kNResultFail;
    const int32_t result = m_items.setItem(query, attributes);
    return result == kNResultOK ? commit() : result;
}

void NKeychainFile::checkStore()
{
    NRecursiveLock lock(m_mutex);
    Access access(*this, LOCK_SH);
}

int32_t NKeychainFile::beginBatch()
{
    NRecursiveLock lock(m_mutex);
    if (m_batchDepth > 0) {
        ++m_batchDepth;
        return kNResultOK;
    }
    if (lockFile(LOCK_EX) != kNResultOK)
        return kNResultFail;
    if (refresh() != kNResultOK) {
        unlockFile();
        return kNResultFail;
    }
    m_batchDepth = 1;
    m_batchChanged = false;
    return kNResultOK;
}

int32_t NKeychainFile::endBatch()
{
    NRecursiveLock lock(m_mutex);
    if (m_batchDepth == 0)
        return kNResultFail;
    if (--m_batchDepth > 0)
        return kNResultOK;
    const int32_t result = m_batchChanged ? commit() : kNResultOK;
    m_batchChanged = false;
    unlockFile();
    return result;
}
