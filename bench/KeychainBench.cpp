// The encrypted file keychain against what its writes cannot avoid. One change to a store of 1,000
// items against sealing a payload of that size with AES-256-GCM plus one fsync'ed file replacement
// of the sealed size (goal: within 2x); a batch of 1,000 sets against 1,000 single sets (goal: the
// batch costs about one write).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"

namespace {

constexpr int kItems = 1000;

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvkeychainbench-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

NSmartPtr<NMutableDictionary> itemAttributes(int index)
{
    auto attributes = NMutableDictionary::dictionary();
    attributes->setObject(NString::stringWithCFormat("user%d@example.com", index), kNKeychainAccount);
    attributes->setObject(NString::stringWithCFormat("Zevolan computer %d", index), kNKeychainLabel);
    return attributes;
}

NSmartPtr<NData> secret(int index)
{
    const std::string value = "a password of some length " + std::to_string(index);
    return NData::dataWithBytes(value.data(), value.size());
}

int32_t setItem(NKeychain* keychain, int index)
{
    return keychain->setDataForService(NString::stringWithCFormat("Zevolan 00000000-0000-0000-0000-%012d", index),
        itemAttributes(index), secret(index));
}

NSmartPtr<NKeychainFile> filledStore(const std::string& folder)
{
    auto keychain = nMake<NKeychainFile>(NString::stringWithStdString(folder));
    keychain->beginBatch();
    for (int index = 0; index < kItems; ++index)
        setItem(keychain, index);
    keychain->endBatch();
    return keychain;
}

void FileStoreChangeOfA1000ItemStore(benchmark::State& state)
{
    ScratchFolder scratch;
    auto keychain = filledStore(scratch.path() + "/zevolan");
    int index = 0;
    for (auto _ : state) {
        if (setItem(keychain, index++ % kItems) != 0)
            state.SkipWithError("the store failed");
    }
}

// What any encrypted store of these items must do per change: seal the items and replace a file.
// The items are those the store holds after the sets (service, class and both dates besides what
// was given), so the payload is the one the store writes. With `syncFolder` the rename is made
// durable too, as the store does: a second fsync, of the folder.
void sealAndReplace(benchmark::State& state, bool syncFolder)
{
    ScratchFolder scratch;
    auto items = NMutableArray::array();
    for (int index = 0; index < kItems; ++index) {
        auto item = itemAttributes(index);
        item->setObject(NString::stringWithCFormat("Zevolan 00000000-0000-0000-0000-%012d", index), kNKeychainService);
        item->setObject(kNKeychainGenericPassword, kNKeychainClass);
        item->setObject(NDate::dateWithTimeIntervalSinceReferenceDate(8.1e8 + index), kNKeychainCreated);
        item->setObject(NDate::dateWithTimeIntervalSinceReferenceDate(8.2e8 + index), kNKeychainModified);
        item->setObject(secret(index), kNKeychainData);
        items->addObject(item);
    }
    auto payload = NPropertyListWriter::binaryData(items);
    std::vector<uint8_t> key(32, 7), nonce(12, 9), sealed(payload->length() + 16);
    const std::string target = scratch.path() + "/sealed";
    const std::string temporary = target + ".tmp";
    for (auto _ : state) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int count = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
        EVP_EncryptUpdate(context, sealed.data(), &count, payload->bytes(), int(payload->length()));
        EVP_EncryptFinal_ex(context, sealed.data() + count, &count);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + payload->length());
        EVP_CIPHER_CTX_free(context);
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (descriptor < 0 || ::write(descriptor, sealed.data(), sealed.size()) != ssize_t(sealed.size())
            || ::fsync(descriptor) != 0 || ::close(descriptor) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0)
            state.SkipWithError("the reference write failed");
        if (syncFolder) {
            const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0)
                state.SkipWithError("the folder sync failed");
        }
    }
    state.counters["bytes"] = double(sealed.size());
}

void ReferenceSealAndSyncedWrite(benchmark::State& state)
{
    sealAndReplace(state, false);
}

void ReferenceSealAndDurableReplace(benchmark::State& state)
{
    sealAndReplace(state, true);
}

void FileStoreBatchOf1000Sets(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ScratchFolder scratch;
        auto keychain = nMake<NKeychainFile>(NString::stringWithStdString(scratch.path() + "/zevolan"));
        state.ResumeTiming();
        keychain->beginBatch();
        for (int index = 0; index < kItems; ++index)
            setItem(keychain, index);
        if (keychain->endBatch() != 0)
            state.SkipWithError("the batch failed");
    }
}

// The same batch on a store that exists, every set a change: against one change of that store
// (FileStoreChangeOfA1000ItemStore). The fresh-folder batch above also makes and syncs the key file.
void FileStoreBatchOf1000ChangesOfA1000ItemStore(benchmark::State& state)
{
    ScratchFolder scratch;
    auto keychain = filledStore(scratch.path() + "/zevolan");
    for (auto _ : state) {
        keychain->beginBatch();
        for (int index = 0; index < kItems; ++index)
            setItem(keychain, index);
        if (keychain->endBatch() != 0)
            state.SkipWithError("the batch failed");
    }
}

// The parts of a batch no store can save: what the callers build for 1,000 sets (the service text,
// the attributes, the secret), and the same 1,000 changes to items held in memory only.
void ReferenceArgumentsOf1000Sets(benchmark::State& state)
{
    for (auto _ : state) {
        for (int index = 0; index < kItems; ++index) {
            auto service = NString::stringWithCFormat("Zevolan 00000000-0000-0000-0000-%012d", index);
            auto attributes = itemAttributes(index);
            auto data = secret(index);
            benchmark::DoNotOptimize(service.get());
            benchmark::DoNotOptimize(attributes.get());
            benchmark::DoNotOptimize(data.get());
        }
    }
}

void ReferenceMemoryStoreBatchOf1000Changes(benchmark::State& state)
{
    auto keychain = nMake<NKeychainMemory>();
    for (int index = 0; index < kItems; ++index)
        setItem(keychain, index);
    for (auto _ : state) {
        for (int index = 0; index < kItems; ++index) {
            if (setItem(keychain, index) != 0)
                state.SkipWithError("the store failed");
        }
    }
}

void FileStore1000SingleSets(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ScratchFolder scratch;
        auto keychain = nMake<NKeychainFile>(NString::stringWithStdString(scratch.path() + "/zevolan"));
        state.ResumeTiming();
        for (int index = 0; index < kItems; ++index) {
            if (setItem(keychain, index) != 0)
                state.SkipWithError("the store failed");
        }
    }
}

} // namespace

BENCHMARK(ReferenceSealAndSyncedWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceSealAndDurableReplace)->Unit(benchmark::kMillisecond);
BENCHMARK(FileStoreChangeOfA1000ItemStore)->Unit(benchmark::kMillisecond);
BENCHMARK(FileStoreBatchOf1000Sets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FileStoreBatchOf1000ChangesOfA1000ItemStore)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceArgumentsOf1000Sets)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceMemoryStoreBatchOf1000Changes)->Unit(benchmark::kMillisecond);
BENCHMARK(FileStore1000SingleSets)->Unit(benchmark::kMillisecond)->Iterations(1);
