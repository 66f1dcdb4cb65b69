// The payload of a drop of computers from the server list: whatever it holds, the result is a list of strings,
// no longer than the list's "servers" array, and empty when the bytes are no property list.
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"
#include "viewer/multiviewer/ZVMVServersDrop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSmartPtr<NData> payload = NData::dataWithBytes(data, size);
    NSmartPtr<NMutableArray> identifiers = ZVMVServersDrop::serverIdentifiers(payload);
    ZV_FUZZ_CHECK(identifiers != nullptr);
    NSmartPtr<NObject> root = NPropertyList::read(payload);
    auto* dictionary = queryInterfaceAs<NDictionary>(root.get());
    auto* servers
        = dictionary != nullptr ? queryInterfaceAs<NArray>(dictionary->objectForKey(NSTR("servers")).get()) : nullptr;
    ZV_FUZZ_CHECK(identifiers->count() <= (servers != nullptr ? servers->count() : 0));
    for (uint64_t i = 0; i < identifiers->count(); ++i)
        ZV_FUZZ_CHECK(queryInterfaceAs<NString>(identifiers->objectAtIndex(i).get()) != nullptr);
    return 0;
}
