// The computer's network interfaces as plain dictionaries: name, display name, order, link-layer
// address, IPv4 and IPv6 addresses, netmask, broadcast address and link state. Nothing is cached:
// every query reads the system afresh.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"

class NNetIfaceList : public NObject {
    N_CLASS_NAME(NNetIfaceList)
public:
    N_QUERY_INTERFACE(NObject)

    // A new list object from the class registry; null when no implementation is registered.
    static NSmartPtr<NNetIfaceList> create() { return NClassFactory::create<NNetIfaceList>(); }

    // The interface dictionaries in the order of the system's address list. Without inactive
    // ones: only interfaces whose link is active and that have an IPv4 or IPv6 address.
    virtual NSmartPtr<NMutableArray> interfaces(bool includeInactive) = 0;
    // For each active interface in order, all of its "addresses" (or its "address" alone).
    virtual NSmartPtr<NMutableArray> allAddresses();
    // An interface the nearby scanner must not scan; none here.
    virtual NSmartPtr<NString> skippedInterfaceName() { return nullptr; }

    // Keys of an interface dictionary.
    static NString* keyName();
    static NString* keyFriendlyName();
    static NString* keyOrderIndex();
    static NString* keyEther();
    static NString* keyAddress();
    static NString* keyNetmask();
    static NString* keyBroadcast();
    static NString* keyAddressV6();
    static NString* keyAddresses();
    static NString* keyIsLinkActive();
    static NString* keyUp();
    static NString* keyLoopback();

protected:
    ~NNetIfaceList() override = default;
};
