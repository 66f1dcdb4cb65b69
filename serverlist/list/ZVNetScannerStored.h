// A group of stored computers in the sidebar (or the all-computers list): its name, its form, its
// stored dictionary, the message of an empty list, and a probe of the computers reached directly.
#pragma once

#include "serverlist/scanners/ZVNetScanner.h"

class ZVNetScannerStored final : public ZVNetScanner {
    N_CLASS_NAME(ZVNetScannerStored)
public:
    N_QUERY_INTERFACE(ZVNetScanner)

    static constexpr const char* kAllServersUid = "__allServers__";

    // A null uid gets a new GUID, a null name the empty one.
    ZVNetScannerStored(ZVServerList* owner, const NString* uid, const NString* name);
    static NSmartPtr<ZVNetScannerStored> create(const NString* uid, const NString* name, ZVServerList* owner);
    // The factory of group records ("kNetScannerTypeStored" dictionaries).
    static NSmartPtr<ZVNetScanner> createFromRecord(const NDictionary* settings, ZVServerList* owner);

    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> valueForKey(const NString* key) const override;
    int32_t setValueForKey(NObject* value, const NString* key) override;
    NSmartPtr<NArray> formForKind(const NString* formId, const NDictionary* options) override;
    NSmartPtr<NMutableArray> validate() override;

    void rebuildEngine() override;
    NSmartPtr<NString> typeKey() const override;
    int32_t kind() const override { return 0; }
    NSmartPtr<NDictionary> settingsDictionary() const override;
    bool isAvailable() override { return true; }
    bool canRefresh() override;
    NSmartPtr<NString> title() override { return name(); }
    NSmartPtr<ZVNetScannerForm> emptyStateForm(const NString* searchText, uint64_t count) override;
    bool hasServers() override;
    bool isRemovable() override { return !isAllServers(); }
    NSmartPtr<NArray> servers() override;

    void setName(const NString* name);
    NSmartPtr<NString> name() const { return m_name; }
    bool isAllServers() const;

    // The host records a probe of these computers would examine, in computer order.
    NSmartPtr<NMutableArray> probedHosts();

protected:
    ~ZVNetScannerStored() override = default;

private:
    NSmartPtr<NString> m_name;
};
