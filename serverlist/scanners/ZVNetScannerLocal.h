// The nearby-computers scanner in its seven kinds: unified, Bonjour, one interface's local network
// or NetBIOS names, an address range, a network and mask, and a single address.
#pragma once

#include "serverlist/netscan/NNetIfaceList.h"
#include "serverlist/netscan/NNetScannerSubnet.h"
#include "serverlist/scanners/ZVNetScanner.h"

class NKeychain;

class ZVNetScannerLocal : public ZVNetScanner {
    N_CLASS_NAME(ZVNetScannerLocal)
public:
    N_QUERY_INTERFACE(ZVNetScanner)

    // The unified kind is always "__unifiedScanner__"; other kinds get a new GUID when uid is null.
    ZVNetScannerLocal(const NDictionary* settings, ZVServerList* owner, const NString* uid);

    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> valueForKey(const NString* key) const override;
    int32_t setValueForKey(NObject* value, const NString* key) override;
    // The form of a form id: "kNetScannerModel", "kNetScannerModelMainParams" or
    // "kNetScannerModelAdditionalParams".
    NSmartPtr<NArray> formForKind(const NString* formId, const NDictionary* options) override;
    NSmartPtr<NMutableArray> validate() override;

    void rebuildEngine() override;
    NSmartPtr<NString> typeKey() const override;
    int32_t kind() const override { return 1; }
    NSmartPtr<NDictionary> settingsDictionary() const override { return m_settings; }
    bool isAvailable() override;
    NSmartPtr<NString> subtitle() override;
    bool canRefresh() override;
    NSmartPtr<NString> fullTitle() override;
    NSmartPtr<ZVNetScannerForm> emptyStateForm(const NString* searchText, uint64_t count) override;
    bool hasServers() override { return m_serverInfos->count() > 0; }
    NSmartPtr<NArray> servers() override;
    NSmartPtr<NMutableArray> serverInfos() const { return m_serverInfos; }
    // The members of the last unified engine, in union order (null for the other kinds).
    NArray* unionMembers() const { return m_unionMembers; }

    // The owner's part: the records of the current scan (null empties them).
    void setServerInfos(const NArray* records);
    // The keychain the computer entries keep their secrets in (the owner's cloud keychain).
    void setKeychain(NKeychain* keychain);

    void applyDefaults();
    static NSmartPtr<NString> friendlyInterfaceName(const NString* name);
    // True when the "unavailable" flag changed.
    bool updateInterfaceAvailability();
    void applyProbeOptions(NNetScannerSubnet* scanner) const;

    // Prefix length of a host-order netmask: its leading one bits.
    static int32_t prefixLength(uint32_t netmask);

protected:
    ~ZVNetScannerLocal() override;

private:
    bool isKind(const char* type) const;
    bool isInterfaceKind() const;
    NSmartPtr<NNetScannerBonjour> makeBonjour() const;
    NSmartPtr<NNetScannerSubnet> makeInterfaceScanner(NDictionary* iface, bool localNetworkStyle);
    static NSmartPtr<NDictionary> activeInterfaceNamed(const NString* name);
    NSmartPtr<NString> interfaceFriendlyName() const;

    NSmartPtr<NMutableDictionary> m_settings;
    NSmartPtr<NNetScanner> m_unifiedBonjour;
    NSmartPtr<NMutableArray> m_serverInfos = NMutableArray::array();
    NSmartPtr<NArray> m_servers;
    bool m_serversDirty = true;
    NSmartPtr<NKeychain> m_keychain;
    NSmartPtr<NArray> m_unionMembers;
};
