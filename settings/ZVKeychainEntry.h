// The base of the stored entries whose secrets live in one keychain item of their own (common
// credentials, RD gateways, SSH servers): plain keyed values, the keychain, and the item's reading
// and writing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "keychain/NKeychain.h"
#include "settings/ZVSettingsModel.h"

class NSHA;

class ZVKeychainEntry : public ZVSettingsModel {
    N_CLASS_NAME(ZVKeychainEntry)
public:
    N_QUERY_INTERFACE(ZVSettingsModel)

    // The plain value: no defaults, no derived keys.
    NSmartPtr<NObject> valueForKey(const NString* key) const override;
    // A null value removes the key, and so does an empty text under a secret key. Always 0.
    int32_t setValueForKey(NObject* value, const NString* key) override;

    // The service text of the entry's keychain item.
    virtual NSmartPtr<NString> keychainService() const = 0;
    // Deletes the keychain item; 0 also when there was none.
    int32_t removeSecrets();

    NMutableDictionary* settingsDictionary() const { return m_settings; }
    NKeychain* keychain() const { return m_keychain; }

protected:
    // The values start as a copy of `settings` (empty for null); nothing is read from the keychain.
    ZVKeychainEntry(NKeychain* keychain, const NDictionary* settings);
    ~ZVKeychainEntry() override;

    NSmartPtr<NString> string(NString* key) const { return m_settings->stringObjectForKey(key); }
    // Whether the key's text is a secret of the keychain item (a password or a passphrase).
    virtual bool isSecretKey(const NString* key) const = 0;
    static bool isEmpty(const NString* text) { return text == nullptr || text->length() == 0; }
    // A fresh GUID text for a new entry's uid.
    static NSmartPtr<NString> newUid();

    // The prefix followed by the uid; the prefix alone without a uid.
    static NSmartPtr<NString> serviceText(NString* prefix, const NString* uid);
    // The item's account and its data as UTF-8 text into the two keys, each when the item has it.
    void loadAccountAndPassword(NString* accountKey, NString* passwordKey);
    // The item's attributes and data; false when the entry has no item.
    bool readItem(NSmartPtr<NDictionary>& attributes, NSmartPtr<NData>& data) const;
    // Writes the item with the account (left out when null) and the data (none for null); a failure is
    // logged under the tag and its status returned.
    int32_t writeItem(const NString* account, const NData* data, const char* tag, const char* failure) const;

    // The values of the given settings keys under the given names, each only when present.
    NSmartPtr<NMutableDictionary> valuesNamed(std::initializer_list<std::pair<NString*, NString*>> names) const;

    // Digest feeds for content uids: a text as UTF-8, a number as an unsigned 64-bit little-endian
    // integer, a boolean as one byte; nothing for an absent value or one of another class.
    void feedText(NSHA* digest, NString* key) const;
    void feedNumber(NSHA* digest, NString* key) const;
    void feedFlag(NSHA* digest, NString* key) const;
    // The first 16 digest bytes written as a GUID text.
    static NSmartPtr<NString> digestAsGUID(NSHA* digest);
    // Whether both entries hold equal values for the keys (two absent values are equal).
    bool sameValues(const ZVKeychainEntry* other, std::initializer_list<NString*> keys) const;

    NSmartPtr<NMutableDictionary> m_settings;
    NSmartPtr<NKeychain> m_keychain;
};

// The stored SSH servers and RD gateways, as the storage, the server list and the local web
// interface handle both.
class ZVGatewaySettings : public virtual MObject {
    N_CLASS_NAME(ZVGatewaySettings)
public:
    // The values written to the entry's file.
    virtual NSmartPtr<NMutableDictionary> storedValues() const = 0;
    virtual void reloadSecrets() = 0;
    // The keychain's status, so that the storage can tell the user about a failed write.
    virtual int32_t saveSecrets() = 0;
    virtual int32_t removeSecrets() = 0;
    // The dictionary the local web interface reads and writes.
    virtual NSmartPtr<NMutableDictionary> exportDictionary() const = 0;
    // 0, or -1 when a value cannot be taken (nothing is changed then).
    virtual int32_t importDictionary(const NDictionary* dictionary) = 0;
    virtual NSmartPtr<NString> uid() const = 0;
    virtual void setUid(const NString* uid) = 0;
    // A GUID text derived from the entry's non-secret connection values: entries that reach the same
    // server as the same user share it. It reveals nothing about their secrets.
    virtual NSmartPtr<NString> contentUid() const = 0;
    // Whether the other entry holds the same connection values, secrets included.
    virtual bool hasSameContent(const ZVGatewaySettings* other) const = 0;
    // User, host and port in one line.
    virtual NSmartPtr<NString> displayTitle() const = 0;

protected:
    ~ZVGatewaySettings() override = default;
};
