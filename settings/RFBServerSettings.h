// One stored computer: what to connect to, by which protocol and how. The base of the protocol
// kinds, which register under "RFBServerSettings" and are chosen by connection type; computers
// whose protocol has no kind of their own ("connectionTypeSSH", "connectionTypeUnknown") are
// plain RFBServerSettings.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychain.h"
#include "settings/ZVCommonSettings.h"

class SSHServerSettings;
class ZVServerInfo;
class ZVServerInfoConnection;

class RFBServerSettings : public ZVCommonSettings {
    N_CLASS_NAME(RFBServerSettings)
public:
    N_QUERY_INTERFACE(ZVCommonSettings)

    RFBServerSettings();

    // Factories choose the kind that accepts the type (the base class when none does or the type
    // is null) and fill the common defaults. `keychain` holds the computer's secrets; null for none.
    static NSmartPtr<RFBServerSettings> createForConnectionType(
        const NString* type, const NString* name, const NString* address, NKeychain* keychain);
    // From the stored halves; the local values replace equal keys of the stored ones.
    static NSmartPtr<RFBServerSettings> createFromDictionary(
        const NDictionary* stored, const NDictionary* local, bool secretsLoaded);
    // A computer of the cloud account, reached through the agent via the cloud.
    static NSmartPtr<RFBServerSettings> createForCloudMachine(
        const NString* type, const NString* name, const NString* machineId, NKeychain* keychain);
    // One computer per offered connection of a scanned record (or one without a connection); null
    // for a connection type no computer is made for. `appendKind` names the protocol after the name.
    static NSmartPtr<RFBServerSettings> createForScannedServer(
        ZVServerInfo* record, ZVServerInfoConnection* connection, bool appendKind, NKeychain* keychain);

    // Secrets are read from the keychain at the first read of a secret key; "agent.machineUID" is
    // derived from the address; absent keys answer the kind's default.
    NSmartPtr<NObject> valueForKey(const NString* key) const override;
    // Ends with the common defaults and the kind's normalizeValues. Always 0.
    int32_t setValueForKey(NObject* value, const NString* key) override;
    // The editor of a key every computer has; ZVCommonSettings answers for the others.
    NSmartPtr<NDictionary> itemForKey(const NString* key) const override;
    // Name, address or cloud machine id, then the inline tunnel.
    NSmartPtr<NMutableArray> validate() override;

    NSmartPtr<NMutableDictionary> storedValues() const override;
    NSmartPtr<NString> displayAddress() const override;
    NSmartPtr<NArray> protocolLabels() const override;
    NSmartPtr<NString> osKind() const override;

    // Equal shared and local halves and equal keychain items.
    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    // The whole dictionary, with the values of the secret keys written as "<REDACTED>".
    NSmartPtr<NString> description() const override;
    // A new object of the same kind over a copy of the dictionary, with the same keychain.
    NSmartPtr<NObject> copy() const override;

    // What each protocol kind replaces.
    virtual bool acceptsConnectionType(const NString* type) const;
    virtual void addSharedProtocolKeys(NMutableArray* keys) const;
    virtual void addLocalProtocolKeys(NMutableArray* keys) const;
    // The value valueForKey answers for a key that is not stored.
    virtual NSmartPtr<NObject> defaultValueForKey(const NString* key) const;
    virtual void takeSecretsFromKeychainItem(const NDictionary* item);
    virtual void putSecretsIntoKeychainItem(NMutableDictionary* item) const;
    virtual bool needStoreAuth() const;
    virtual void setNeedStoreAuth(bool flag);
    // The keys whose values live in the keychain; a kind answers the base's keys followed by its own.
    virtual NSmartPtr<NArray> secretKeys() const;
    virtual void forgetPasswords();
    virtual void dropUnstoredSecrets();
    // Takes the parameters of a URL that the computer understands; others are ignored.
    virtual void applyURLParameters(const NDictionary* parameters);
    virtual int32_t port() const;
    virtual void setPort(int32_t port);
    virtual NSmartPtr<NString> userName() const;
    virtual bool hasDisplaySelection() const;
    virtual NSmartPtr<NArray> displayList() const;
    virtual void setDisplayList(const NArray* displays);
    virtual uint32_t activeDisplayId() const;
    virtual void setActiveDisplayId(uint32_t displayId);
    virtual NSmartPtr<NArray> displayTitles() const;
    virtual NSmartPtr<NString> protocolName() const;
    // Fills missing defaults and upgrades old values; setValueForKey calls it last.
    virtual void normalizeValues();

    // The defaults every computer gets, each only where the key has no value.
    void fillCommonDefaults();
    void ensureSecretsLoaded() const;
    bool secretsLoaded() const { return m_secretsLoaded; }
    bool secretsModified() const { return m_secretsModified; }
    NKeychain* keychain() const { return m_keychain; }
    void setKeychain(NKeychain* keychain) { m_keychain = keychain; }

    // The stored halves: the shared one travels to the user's other devices, the local one stays.
    NSmartPtr<NMutableArray> sharedKeys() const;
    NSmartPtr<NMutableArray> localKeys() const;
    NSmartPtr<NMutableDictionary> sharedValues() const;
    NSmartPtr<NMutableDictionary> localValues() const;
    // The halves as binary property lists; null when a value cannot be written.
    NSmartPtr<NData> sharedValuesData() const;
    NSmartPtr<NData> localValuesData() const;
    // What is stored for a computer without a known protocol: the whole dictionary but the secret
    // keys (they go to the keychain item) and the values that are no property-list values.
    NSmartPtr<NMutableDictionary> storableDictionary() const;

    // The keys among "rdp.ignoreCert", "rdp.redirectFilesMode", "rdp.redirectPrinters",
    // "rdp.tsgEnabled", "ssh.useTunnel", "rdp.remoteAppMode" and "rdp.alternateShell" that are on
    // (true, a mode other than none, a non-empty text): what a link or a file from anyone may have
    // turned on, and the user confirms before the first connection.
    NSmartPtr<NArray> settingsNeedingConfirmation() const;

    // A URL's flag: a number as it is, the text "1" as true, anything else false.
    static NSmartPtr<NNumber> urlBool(const NObject* value);

    bool sshTunnelNeedStoreAuth() const;
    void setSshTunnelNeedStoreAuth(bool flag);
    void clearSshTunnelNeedStoreAuth() { setSshTunnelNeedStoreAuth(false); }
    // The kind's passwords, then the tunnel's store-auth flag.
    void forgetAllPasswords();
    // The secret setters mark the keychain item for rewriting; null removes the value.
    void setSshTunnelPassword(const NString* password);
    void setSshTunnelPublicKeyPassphrase(const NString* passphrase);
    void setUseSshTunnel(bool flag);
    void setSshTunnelPort(const NNumber* port);
    void setSshTunnelUsername(const NString* name);
    void setSshTunnelAuthType(const NString* type);
    // A new host drops the hardware address when a stored tunnel is named.
    void setSshTunnelHost(const NString* host);
    void setSshTunnelPrivateKeyPathSandbox(const NString* path);
    // The tunnel kept in the computer's own keys, or null when "ssh.useTunnel" is off. A public-key
    // tunnel without key bytes reads the key file by path.
    NSmartPtr<SSHServerSettings> inlineSSHTunnelSettings() const;

    // The computer's keychain item: service the uid, account userName, data the item dictionary as a
    // binary property list. Items of older versions are found by the account "server_" + uid.
    static NSmartPtr<NString> legacyKeychainAccount(const NString* uid);
    static NSmartPtr<NString> keychainLabel(const NString* text);
    // The secrets of the computer's keychain item (loaded first): the kind's, then the tunnel's.
    void fillKeychainItem(NMutableDictionary* item) const;
    // The item dictionary stored under the uid, or null when there is none or it cannot be read.
    NSmartPtr<NDictionary> readKeychainItem(const NString* uid) const;
    // Reads the item again, only when it was read before.
    void reloadSecrets();
    // Writes the item when a secret changed, or removes it when it would be empty. The keychain's
    // status; 0 when there was nothing to write.
    int32_t saveSecrets();
    // Deletes the item and the item of older versions; 0 also when there was none.
    int32_t removeSecrets();

    NSmartPtr<NString> address() const;
    // A new host drops the hardware address of the old one, unless a stored tunnel is used.
    void setAddress(const NString* address);
    NSmartPtr<NString> connectionType() const;
    bool hasKnownProtocol() const;
    bool isVNCOrZVP() const;

    // The computer's name when its address is an iCloud host name, else null.
    NSmartPtr<NString> iCloudName() const;
    bool isICloudAddress() const;
    // "windows" for an RDP computer, else the stored "hostOS".
    NSmartPtr<NString> hostOS() const;

    NSmartPtr<NString> agentKind() const;
    void setAgentKind(const NString* kind);
    int32_t agentPort() const;
    NSmartPtr<NString> sshTunnelUID() const;
    NSmartPtr<NString> commonCredentialUID() const;
    NSmartPtr<NData> macAddress() const;
    void setMacAddress(const NData* address);
    bool hideLocalCursor() const;
    void setHideLocalCursor(bool flag);
    bool alwaysShowCursor() const;
    void setAlwaysShowCursor(bool flag);
    bool isClipboardAutoSyncAvailable() const;
    void setClipboardAutoSyncAvailable(bool flag);
    bool isClipboardAutoSyncEnabled() const;
    void setClipboardAutoSyncEnabled(bool flag);
    bool clipboardCanUserRequest() const;
    void setClipboardCanUserRequest(bool flag);
    bool clipboardCanUserSend() const;
    void setClipboardCanUserSend(bool flag);
    bool clipboardCanSendPromises() const;
    void setClipboardCanSendPromises(bool flag);
    NSmartPtr<NString> serverKeyboardLayout() const;
    void setServerKeyboardLayout(const NString* layout);
    NSmartPtr<NString> androidKeyboardType() const;
    void setAndroidKeyboardType(const NString* type);
    NSmartPtr<NDictionary> appSpecificSettings() const;
    void setAppSpecificSettings(const NDictionary* settings);
    NSmartPtr<NString> cloudConnectToken() const;
    void setCloudConnectToken(const NString* token);
    NSmartPtr<NString> cloudConnectTicket() const;
    void setCloudConnectTicket(const NString* ticket);
    NSmartPtr<NString> cloudGSURL() const;
    void setCloudGSURL(const NString* url);

    // The index in displayList of the active display; 0 when none matches.
    int32_t activeDisplayIndex() const;
    void setActiveDisplayIndex(int32_t index);

    // A copy made by the object's copy operation, as a computer; null when the copy is not one.
    static NSmartPtr<RFBServerSettings> copySettings(const NObject* object);

    // Display modes of a remote display: their order and their names.
    static int32_t compareDisplayModes(const NObject* a, const NObject* b);
    static void sortDisplayModes(NMutableArray* modes);
    static NSmartPtr<NString> displayModeDescription(const NDictionary* mode, bool macHost);
    static NSmartPtr<NString> resolutionName(int64_t width, int64_t height, bool interlaced);

protected:
    ~RFBServerSettings() override;

    bool isSecretKey(const NString* key) const;
    // Marks the keychain item for rewriting on the next save.
    void markSecretsModified() { m_secretsModified = true; }
    // Stores or (null) removes a secret and marks the item for rewriting; the item is read first, so
    // that reading it later cannot put an old value back over this one.
    void setSecretValue(NObject* value, NString* key);

private:
    static NSmartPtr<RFBServerSettings> createOfKind(const NString* type);
    // Reads the keychain item into the dictionary.
    void loadSecrets() const;
    // Whether both hold equal values (or none) for every key.
    bool sameValues(const RFBServerSettings* other, const NArray* keys) const;
    // The item as the values in memory make it, without reading the keychain.
    void fillKeychainItemFromMemory(NMutableDictionary* item) const;
    bool hasAnySecretValue() const;
    const std::vector<NSmartPtr<NString>>& cachedSecretKeys() const;

    NSmartPtr<NKeychain> m_keychain;
    mutable bool m_secretsLoaded = false;
    bool m_secretsModified = false;
    // The kind's secret keys, shared by every object of the kind.
    mutable const std::vector<NSmartPtr<NString>>* m_secretKeys = nullptr;
};
