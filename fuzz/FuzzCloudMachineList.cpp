// The cloud account's machine list and its updates as the gateway sends them: a binary property
// list whose "machines" become records and are then applied to them as update entries.
#include "CvShared/text/NPropertyList.h"
#include "fuzz/FuzzSupport.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/ZVServerInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NObject> reply = NPropertyList::read(NData::dataWithBytes(data, size));
    auto* dictionary = queryInterfaceAs<NDictionary>(reply);
    if (dictionary == nullptr)
        return 0;
    NSmartPtr<NArray> machines = dictionary->objectForKeyAs<NArray>(NSTR("machines"));
    NSmartPtr<NMutableArray> records = ZVNetScannerInet::parseMachines(machines);
    ZV_FUZZ_CHECK(records->count() <= (machines != nullptr ? machines->count() : 0));
    const uint64_t before = records->count();
    ZVNetScannerInet::applyUpdates(machines, records);
    ZV_FUZZ_CHECK(records->count() <= before + (machines != nullptr ? machines->count() : 0));
    for (uint64_t i = 0; i < records->count(); ++i) {
        auto* record = static_cast<ZVServerInfo*>(records->rawObjectAtIndex(i));
        // Every uid kept may name a file.
        ZV_FUZZ_CHECK(ZVServerStorage::isUsableUid(record->cloudMachineId()));
        NString* os = record->os();
        ZV_FUZZ_CHECK(os == nullptr || os->isEqual(NSTR("windows")) || os->isEqual(NSTR("macOS"))
            || os->isEqual(NSTR("linux")));
        ZV_FUZZ_CHECK(record->indexOfConnectionType(NSTR("connectionTypeZVP")) == NNotFound
            || record->zvpAvailable() || record->zvpFileTransfer());
    }
    return 0;
}
