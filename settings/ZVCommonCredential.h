// A named user name and password kept once and used by many computers (which name it by its uid).
// Plain values go to a ".commoncred" file; the user name and password to a keychain item.
#pragma once

#include "settings/ZVKeychainEntry.h"

class ZVCommonCredential final : public ZVKeychainEntry {
    N_CLASS_NAME(ZVCommonCredential)
public:
    N_QUERY_INTERFACE(ZVKeychainEntry)

    // A new credential: only a fresh "uid"; nothing is read from the keychain.
    explicit ZVCommonCredential(NKeychain* keychain);
    // A stored credential: its file's values, then its secrets from the keychain.
    static NSmartPtr<ZVCommonCredential> initWithDictionary(const NDictionary* dictionary, NKeychain* keychain);

    NSmartPtr<NString> uid() const { return string(NSTR("uid")); }
    void setUid(const NString* uid) { m_settings->setObject(const_cast<NString*>(uid), NSTR("uid")); }
    NSmartPtr<NString> name() const { return string(NSTR("name")); }
    NSmartPtr<NString> username() const { return string(NSTR("username")); }
    NSmartPtr<NString> password() const { return string(NSTR("password")); }

    void loadSecrets();
    void reloadSecrets();
    // The keychain's status; a failure is logged.
    int32_t saveSecrets();

    static NString* keychainServicePrefix() { return NSTR("Zevolan Credentials: "); }
    NSmartPtr<NString> keychainService() const override;

    // "uid", "name", "username", "notes": what the file holds.
    NSmartPtr<NMutableDictionary> storedValues() const;
    // The stored values and the password, for the local web interface.
    NSmartPtr<NMutableDictionary> exportDictionary() const;
    // Sets every key the dictionary holds; the others keep their values. Always 0.
    int32_t importDictionary(const NDictionary* dictionary);

    NSmartPtr<NArray> formForKind(const NString* kind, const NDictionary* options) override;
    NSmartPtr<NMutableArray> validate() override;

    bool isEqual(const NObject* other) const override;
    // The values in memory, unsaved edits included; the keychain is not read again.
    NSmartPtr<NObject> copy() const override;

private:
    ZVCommonCredential(NKeychain* keychain, const NDictionary* settings);
    bool isSecretKey(const NString* key) const override;
};
