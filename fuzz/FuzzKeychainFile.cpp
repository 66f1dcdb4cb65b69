// The encrypted keychain file as a damaged disk or another program may leave it. The first byte
// chooses whether the rest is the store file as it is, or the item list that the harness seals with
// the key file's key (so that the parser behind the authentication is reached). A store that opens
// takes a new item, and opened again holds its items and the new one.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "keychain/linux/NKeychainFile.h"

namespace {

const uint8_t kKey[32] = { 0x5a, 0x56, 0x4b, 0x43, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28 };
constexpr size_t kHeaderSize = 40;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

void writeFile(const std::string& path, const uint8_t* bytes, size_t length)
{
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ZV_FUZZ_CHECK(descriptor >= 0);
    ZV_FUZZ_CHECK(length == 0 || ::write(descriptor, bytes, length) == ssize_t(length));
    ::close(descriptor);
}

// One folder for the whole run, in memory where there is one: every write syncs.
const std::string& folder()
{
    static const std::string path = [] {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/zv-fuzz-keychain-XXXXXX";
        ZV_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        ::chmod(pattern.c_str(), 0700);
        return pattern;
    }();
    return path;
}

// The store the file keychain writes with the key file's key: header, nonce, cipher text, tag.
std::vector<uint8_t> seal(const uint8_t* plain, size_t length)
{
    std::vector<uint8_t> store(kHeaderSize + kNonceSize + length + kTagSize, 0);
    const uint8_t header[8] = { 'Z', 'V', 'K', 'C', 1, 1, 0, 0 };
    std::memcpy(store.data(), header, sizeof header);
    for (size_t i = 0; i < kNonceSize; ++i)
        store[kHeaderSize + i] = uint8_t(i * 7 + 1);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int count = 0;
    bool ok = context != nullptr
        && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, kKey, store.data() + kHeaderSize) == 1
        && EVP_EncryptUpdate(context, nullptr, &count, store.data(), int(kHeaderSize)) == 1
        && (length == 0
            || EVP_EncryptUpdate(context, store.data() + kHeaderSize + kNonceSize, &count, plain, int(length)) == 1)
        && EVP_EncryptFinal_ex(context, store.data() + kHeaderSize + kNonceSize + length, &count) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(kTagSize), store.data() + store.size() - kTagSize)
            == 1;
    EVP_CIPHER_CTX_free(context);
    ZV_FUZZ_CHECK(ok);
    return store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    bool sealed = (input.takeByte() & 1) != 0;
    const std::string& where = folder();
    writeFile(where + "/keychain.key", kKey, sizeof kKey);
    std::vector<uint8_t> store
        = sealed ? seal(input.bytes, input.length) : std::vector<uint8_t>(input.bytes, input.bytes + input.length);
    writeFile(where + "/keychain.store", store.data(), store.size());

    NSmartPtr<NString> path = NString::stringWithUTF8String(where.c_str());
    auto keychain = nMake<NKeychainFile>(path);
    NSmartPtr<NArray> items;
    if (keychain->findAllItemAttributes(NMutableDictionary::dictionary(), items) != 0)
        return 0;
    ZV_FUZZ_CHECK(items != nullptr);
    for (uint64_t i = 0; i < items->count(); ++i) {
        auto attributes = items->objectAtIndex(i).as<NDictionary>();
        ZV_FUZZ_CHECK(attributes != nullptr);
        NSmartPtr<NData> secret;
        (void)keychain->findItemData(attributes, secret);
    }
    // An item of the same service, if the input has one, is replaced.
    NSmartPtr<NString> service = NSTR("zv-fuzz new item");
    auto attributes = NMutableDictionary::dictionaryWithObject(NSTR("account"), kNKeychainAccount);
    ZV_FUZZ_CHECK(keychain->setDataForService(service, attributes, NData::dataWithBytes("secret", 6)) == 0);

    auto reopened = nMake<NKeychainFile>(path);
    NSmartPtr<NArray> after;
    ZV_FUZZ_CHECK(reopened->findAllItemAttributes(NMutableDictionary::dictionary(), after) == 0);
    ZV_FUZZ_CHECK(after != nullptr && after->count() >= 1 && after->count() <= items->count() + 1);
    NSmartPtr<NData> secret = reopened->dataForService(service);
    ZV_FUZZ_CHECK(secret != nullptr && secret->length() == 6);
    return 0;
}
