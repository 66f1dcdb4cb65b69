#include "serverlist/netscan/NNetIfaceList.h"

#include "CvShared/sockets/NSocketAddress.h"

NString* NNetIfaceList::keyName()
{
    return NSTR("name");
}
NString* NNetIfaceList::keyFriendlyName()
{
    return NSTR("friendlyName");
}
NString* NNetIfaceList::keyOrderIndex()
{
    return NSTR("orderIndex");
}
NString* NNetIfaceList::keyEther()
{
    return NSTR("ether");
}
NString* NNetIfaceList::keyAddress()
{
    return NSTR("address");
}
NString* NNetIfaceList::keyNetmask()
{
    return NSTR("netmask");
}
NString* NNetIfaceList::keyBroadcast()
{
    return NSTR("bcast");
}
NString* NNetIfaceList::keyAddressV6()
{
    return NSTR("address_v6");
}
NString* NNetIfaceList::keyAddresses()
{
    return NSTR("addresses");
}
NString* NNetIfaceList::keyIsLinkActive()
{
    return NSTR("isLinkActive");
}
NString* NNetIfaceList::keyUp()
{
    return NSTR("up");
}
NString* NNetIfaceList::keyLoopback()
{
    return NSTR("loopback");
}

NSmartPtr<NMutableArray> NNetIfaceList::allAddresses()
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    NSmartPtr<NMutableArray> active = interfaces(false);
    for (uint64_t i = 0; active && i < active->count(); ++i) {
        auto* interface = queryInterfaceAs<NDictionary>(active->rawObjectAtIndex(i));
        if (interface == nullptr)
            continue;
        if (NSmartPtr<NArray> addresses = interface->arrayForKey(keyAddresses())) {
            result->addObjectsFromArray(addresses);
        } else if (NSmartPtr<NSocketAddress> address = interface->objectForKeyAs<NSocketAddress>(keyAddress())) {
            result->addObject(address);
        }
    }
    return result;
}
