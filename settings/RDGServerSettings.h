// A stored Remote Desktop Gateway that RDP computers name by its uid ("rdpTsg.UID"). Plain values
// go to a ".rdgateway" file; its own user name and password, when it does not reuse the computer's
// credentials, to a keychain item.
#pragma once

#include "settings/ZVKeychainEntry.h"

class RDGServerSettings final : public ZVKeychainEntry, public ZVGatewaySettings {
    N_CLASS_NAME(RDGServerSettings)
public:
    N_QUERY_INTERFACE(ZVKeychainEntry, ZVGatewaySettings)

    // A new entry: a fresh uid, local addresses bypassed, the computer's credentials reused.
    explicit RDGServerSettings(NKeychain* keychain);
    // A stored entry: its file's values, then its own secrets from the keychain.
    static NSmartPtr<RDGServerSettings> initWithDictionary(const NDictionary* dictionary, NKeychain* keychain);

    bool usesSameCredentials() const { return m_settings->boolForKey(NSTR("rdp.tsgUseSameCredentials")); }
    void loadSecrets();

    static NString* keychainServicePrefix() { return NSTR("Zevolan RD Gateway: "); }
    NSmartPtr<NString> keychainService() const override;

    NSmartPtr<NMutableDictionary> storedValues() const override;
    void reloadSecrets() override;
    // With the computer's credentials reused, the entry's own item is removed.
    int32_t saveSecrets() override;
    int32_t removeSecrets() override { return ZVKeychainEntry::removeSecrets(); }
    NSmartPtr<NMutableDictionary> exportDictionary() const override;
    int32_t importDictionary(const NDictionary* dictionary) override;
    NSmartPtr<NString> uid() const override { return string(NSTR("rdpTsg.UID")); }
    void setUid(const NString* uid) override { m_settings->setObject(const_cast<NString*>(uid), NSTR("rdpTsg.UID")); }
    NSmartPtr<NString> contentUid() const override;
    bool hasSameContent(const ZVGatewaySettings* other) const override;
    NSmartPtr<NString> displayTitle() const override;

    NSmartPtr<NArray> formForKind(const NString* kind, const NDictionary* options) override;
    NSmartPtr<NMutableArray> validate() override;

    bool isEqual(const NObject* other) const override;
    NSmartPtr<NObject> copy() const override;

private:
    RDGServerSettings(NKeychain* keychain, const NDictionary* settings);
    bool isSecretKey(const NString* key) const override;
};
