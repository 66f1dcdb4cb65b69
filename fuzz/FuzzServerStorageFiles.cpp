// The item files of the server storage, as a synchronised folder may hand them over: a computer's
// shared and device halves, SSH server, RD gateway and credential files, group lists and the
// history. Nothing crashes, an item whose uid cannot name a file is never taken, and a computer
// that loads writes halves that load again.
//
// Input: a kind byte (0 computer, 1 SSH server, 2 RD gateway, 3 credential, 4 group list, 5 history),
// a 16-bit big-endian length, the first file, then the rest as the second file (the device half).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

namespace {

struct Fixture {
    std::string root;
    NSmartPtr<ZVServerStorage> storage;

    Fixture()
    {
        char pattern[] = "/tmp/zv-fuzz-storage-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        root = made;
        storage = nMake<ZVServerStorage>();
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.device = NSTR("deviceSettings");
        if (storage->initWithFolder(NString::stringWithStdString(root), names, nMake<NKeychainMemory>(), nullptr) < 0)
            std::abort();
        storage->connectFileStorage(0, false);
    }
    ~Fixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void put(const char* name, const uint8_t* bytes, size_t length)
    {
        std::ofstream(root + "/servers/" + name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void checkGateways(ZVServerStorage* storage, NArray* items)
{
    for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
        ZVGatewaySettings* item = queryInterfaceAs<ZVGatewaySettings>(items->rawObjectAtIndex(i));
        ZV_FUZZ_CHECK(item != nullptr && ZVServerStorage::isUsableUid(item->uid()));
    }
    (void)storage;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    Fixture& f = fixture();
    ZVServerStorage* storage = f.storage;
    const uint8_t kind = data[0] % 6;
    size_t firstLength = (static_cast<size_t>(data[1]) << 8) | data[2];
    data += 3;
    size -= 3;
    if (firstLength > size)
        firstLength = size;
    NSmartPtr<NData> first = NData::dataWithBytes(data, firstLength);
    NSmartPtr<NData> second = NData::dataWithBytes(data + firstLength, size - firstLength);

    storage->setGatewayItemsEnabled(kind != 0);
    switch (kind) {
    case 0: {
        NSmartPtr<RFBServerSettings> settings;
        if (storage->readServerSettings(first, second, settings)) {
            ZV_FUZZ_CHECK(settings != nullptr);
            // Key files named by a stored path are the user's own; a fuzzed path must not name a device.
            settings->settingsDictionary()->removeObjectForKey(NSTR("ssh.tunnelPrivateKeyPath"));
            settings->settingsDictionary()->removeObjectForKey(NSTR("ssh.tunnelPrivateKeyPathSandbox"));
            NSmartPtr<NData> shared = settings->sharedValuesData();
            NSmartPtr<NData> local = settings->localValuesData();
            if (shared != nullptr) {
                NSmartPtr<RFBServerSettings> again;
                ZV_FUZZ_CHECK(storage->readServerSettings(shared, local, again));
            }
        }
        break;
    }
    case 1:
        f.put("fuzz.sshserver", data, firstLength);
        (void)storage->loadSSHServer(NSTR("fuzz.sshserver"));
        checkGateways(storage, storage->sshServers());
        break;
    case 2:
        f.put("fuzz.rdgateway", data, firstLength);
        (void)storage->loadRDGateway(NSTR("fuzz.rdgateway"));
        checkGateways(storage, storage->rdGateways());
        break;
    case 3: {
        f.put("fuzz.commoncred", data, firstLength);
        (void)storage->loadCommonCredential(NSTR("fuzz.commoncred"));
        NArray* credentials = storage->commonCredentials();
        for (uint64_t i = 0; i < credentials->count(); ++i) {
            ZVCommonCredential* item = queryInterfaceAs<ZVCommonCredential>(credentials->rawObjectAtIndex(i));
            ZV_FUZZ_CHECK(item != nullptr && ZVServerStorage::isUsableUid(item->uid()));
        }
        break;
    }
    case 4:
        f.put("__categories__.plist", data, firstLength);
        if (NSmartPtr<NArray> groups = storage->loadCategories())
            ZV_FUZZ_CHECK(queryInterfaceAs<NArray>(groups.get()) != nullptr);
        break;
    default:
        (void)ZVServerStorage::arrayFromPropertyList(first);
        break;
    }
    // The stores keep what loaded; bounded so that a long run does not grow without end.
    if (storage->sshServers() != nullptr && storage->sshServers()->count() > 64)
        storage->sshServers()->removeAllObjects();
    if (storage->rdGateways() != nullptr && storage->rdGateways()->count() > 64)
        storage->rdGateways()->removeAllObjects();
    if (storage->commonCredentials()->count() > 64)
        storage->commonCredentials()->removeAllObjects();
    return 0;
}
