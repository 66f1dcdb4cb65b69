// A stored SSH server through which connections are tunnelled; computers name it by its uid
// ("ssh.tunnelUID"). Plain values go to a ".sshserver" file; the password, or the private key and
// its passphrase, to a keychain item.
#pragma once

#include "CvShared/core/NNumber.h"
#include "settings/ZVKeychainEntry.h"

class SSHServerSettings final : public ZVKeychainEntry, public ZVGatewaySettings {
    N_CLASS_NAME(SSHServerSettings)
public:
    N_QUERY_INTERFACE(ZVKeychainEntry, ZVGatewaySettings)

    // A new entry: a fresh uid and password logon.
    explicit SSHServerSettings(NKeychain* keychain);
    // A stored entry: its file's values, then its secrets from the keychain.
    static NSmartPtr<SSHServerSettings> initWithDictionary(const NDictionary* dictionary, NKeychain* keychain);

    NSmartPtr<NString> host() const { return string(NSTR("ssh.tunnelHost")); }
    NSmartPtr<NNumber> port() const { return m_settings->numberObjectForKey(NSTR("ssh.tunnelPort")); }
    // 22 when no port is stored.
    int32_t portValue() const;
    NSmartPtr<NString> username() const { return string(NSTR("ssh.tunnelUsername")); }
    // Password logon when none is stored.
    NSmartPtr<NString> authType() const;
    bool usesPublicKey() const;
    NSmartPtr<NString> password() const { return string(NSTR("ssh.tunnelPassword")); }
    NSmartPtr<NString> publicKeyPassphrase() const { return string(NSTR("ssh.tunnelPublicKeyPassphrase")); }
    // The private key file's bytes, for key logon only.
    NSmartPtr<NData> privateKeyData() const;
    void setHost(const NString* host) { setValueForKey(const_cast<NString*>(host), NSTR("ssh.tunnelHost")); }
    void setPort(const NNumber* port) { setValueForKey(const_cast<NNumber*>(port), NSTR("ssh.tunnelPort")); }
    void setUsername(const NString* name) { setValueForKey(const_cast<NString*>(name), NSTR("ssh.tunnelUsername")); }
    void setAuthType(const NString* type) { setValueForKey(const_cast<NString*>(type), NSTR("ssh.tunnelAuthType")); }
    void setPassword(const NString* text) { setValueForKey(const_cast<NString*>(text), NSTR("ssh.tunnelPassword")); }
    void setPublicKeyPassphrase(const NString* text)
    {
        setValueForKey(const_cast<NString*>(text), NSTR("ssh.tunnelPublicKeyPassphrase"));
    }
    // The SHA-1 fingerprint of the server's host key that earlier versions recorded, unasked, at the
    // first connection. The keys the user accepts are kept by host and port in the known_hosts file;
    // this one only tells a key that changed from one never seen.
    NSmartPtr<NString> hostKeyFingerprint() const { return string(NSTR("ssh.tunnelHostKey")); }
    void setHostKeyFingerprint(const NString* text)
    {
        setValueForKey(const_cast<NString*>(text), NSTR("ssh.tunnelHostKey"));
    }
    void setPrivateKeyPathContent(const NData* key)
    {
        setValueForKey(const_cast<NData*>(key), NSTR("ssh.tunnelPrivateKeyPathContent"));
    }

    void loadSecrets();

    static NString* keychainServicePrefix() { return NSTR("Zevolan SSH Tunnel: "); }
    NSmartPtr<NString> keychainService() const override;
    // The item's data: the password text, or a property list of the key and its passphrase.
    NSmartPtr<NData> keychainData() const;

    NSmartPtr<NMutableDictionary> storedValues() const override;
    void reloadSecrets() override;
    int32_t saveSecrets() override;
    int32_t removeSecrets() override { return ZVKeychainEntry::removeSecrets(); }
    NSmartPtr<NMutableDictionary> exportDictionary() const override;
    // Without "auth_type" the logon type stays; a secret changes only when its key is given; a
    // "private_key" that is no Base64 (line breaks and blanks allowed) refuses the whole request.
    int32_t importDictionary(const NDictionary* dictionary) override;
    NSmartPtr<NString> uid() const override { return string(NSTR("ssh.tunnelUID")); }
    void setUid(const NString* uid) override
    {
        m_settings->setObject(const_cast<NString*>(uid), NSTR("ssh.tunnelUID"));
    }
    NSmartPtr<NString> contentUid() const override;
    bool hasSameContent(const ZVGatewaySettings* other) const override;
    NSmartPtr<NString> displayTitle() const override;

    NSmartPtr<NArray> formForKind(const NString* kind, const NDictionary* options) override;
    NSmartPtr<NMutableArray> validate() override;

    bool isEqual(const NObject* other) const override;
    NSmartPtr<NObject> copy() const override;

private:
    SSHServerSettings(NKeychain* keychain, const NDictionary* settings);
    bool isSecretKey(const NString* key) const override;
};
