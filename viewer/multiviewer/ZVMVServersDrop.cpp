#include "viewer/multiviewer/ZVMVServersDrop.h"

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"

NSmartPtr<NMutableArray> ZVMVServersDrop::serverIdentifiers(const NData* payload)
{
    NSmartPtr<NMutableArray> identifiers = NMutableArray::array();
    if (payload == nullptr)
        return identifiers;
    NSmartPtr<NObject> root = NPropertyList::read(payload);
    auto* dictionary = queryInterfaceAs<NDictionary>(root.get());
    if (dictionary == nullptr)
        return identifiers;
    NSmartPtr<NArray> servers = queryInterfaceAs<NArray>(dictionary->objectForKey(NSTR("servers")).get());
    for (uint64_t i = 0; servers != nullptr && i < servers->count(); ++i) {
        auto* server = queryInterfaceAs<NDictionary>(servers->objectAtIndex(i).get());
        if (server == nullptr)
            continue;
        NSmartPtr<NString> uid = queryInterfaceAs<NString>(server->objectForKey(NSTR("serveruid")).get());
        if (uid != nullptr)
            identifiers->addObject(uid);
    }
    return identifiers;
}
