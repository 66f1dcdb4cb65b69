// A VNC computer ("connectionTypeVNC"): any VNC server or an Apple Screen Sharing server. Adds the
// VNC keys with their defaults, the security type with one set of credentials per type (kept in the
// keychain item), URL parameters, the preferred encodings and colour depth, and the displays of
// Apple servers.
#pragma once

#include "settings/RFBServerSettings.h"

class RFBSettings final : public RFBServerSettings {
    N_CLASS_NAME(RFBSettings)
public:
    N_QUERY_INTERFACE(RFBServerSettings)

    static constexpr int32_t kDefaultPort = 5900;
    static constexpr int64_t kDefaultARDPort = 3283;
    // The "displayId" of all displays combined, and the chosen display when none is stored.
    static constexpr uint32_t kCombinedDisplay = 0xFFFFFFFF;

    // Encodings are stored by number and presented by name.
    NSmartPtr<NObject> valueForKey(const NString* key) const override;
    int32_t setValueForKey(NObject* value, const NString* key) override;
    NSmartPtr<NDictionary> itemForKey(const NString* key) const override;
    NSmartPtr<NMutableArray> validate() override;

    bool acceptsConnectionType(const NString* type) const override;
    void addSharedProtocolKeys(NMutableArray* keys) const override;
    void addLocalProtocolKeys(NMutableArray* keys) const override;
    NSmartPtr<NObject> defaultValueForKey(const NString* key) const override;
    void takeSecretsFromKeychainItem(const NDictionary* item) override;
    void putSecretsIntoKeychainItem(NMutableDictionary* item) const override;
    // False for the Apple types that ask the remote user (31, 32), whatever the flag says.
    bool needStoreAuth() const override;
    void setNeedStoreAuth(bool flag) override;
    NSmartPtr<NArray> secretKeys() const override;
    // The security type and the passwords; the user names stay.
    void forgetPasswords() override;
    void dropUnstoredSecrets() override;
    void applyURLParameters(const NDictionary* parameters) override;
    int32_t port() const override;
    void setPort(int32_t port) override;
    // The user name of the chosen security type (30, 113, 259), else null.
    NSmartPtr<NString> userName() const override;
    bool hasDisplaySelection() const override;
    NSmartPtr<NArray> displayList() const override;
    void setDisplayList(const NArray* displays) override;
    uint32_t activeDisplayId() const override;
    void setActiveDisplayId(uint32_t displayId) override;
    NSmartPtr<NArray> displayTitles() const override;
    NSmartPtr<NString> protocolName() const override;
    // Apple servers never keep 8-bit colour.
    void normalizeValues() override;

    // -1 when none is chosen.
    int32_t securityType() const { return intForKey(NSTR("securityType")); }
    // A negative type removes the choice.
    void setSecurityType(int32_t type);
    bool hasSecurityType() const { return valueForKey(NSTR("securityType")) != nullptr; }

    NSmartPtr<NString> vncPassword() const { return secret(NSTR("vncPassword")); }
    NSmartPtr<NString> appleUsername() const { return secret(NSTR("apple.username")); }
    NSmartPtr<NString> applePassword() const { return secret(NSTR("apple.password")); }
    NSmartPtr<NString> ultraUsername() const { return secret(NSTR("ultra.username")); }
    NSmartPtr<NString> ultraPassword() const { return secret(NSTR("ultra.password")); }
    NSmartPtr<NString> plainUsername() const { return secret(NSTR("plain.username")); }
    NSmartPtr<NString> plainPassword() const { return secret(NSTR("plain.password")); }
    void setVncPassword(const NString* password) { setSecretText(password, NSTR("vncPassword")); }
    void setApplePassword(const NString* password) { setSecretText(password, NSTR("apple.password")); }
    void setUltraPassword(const NString* password) { setSecretText(password, NSTR("ultra.password")); }
    void setPlainPassword(const NString* password) { setSecretText(password, NSTR("plain.password")); }
    void setAppleUsername(const NString* user, const NString* password);
    void setUltraUsername(const NString* user, const NString* password);
    void setPlainUsername(const NString* user, const NString* password);
    // Without reading the keychain item.
    bool hasVncPassword() const;

    int64_t ardPort() const;
    void setArdPort(int64_t port) { setInt64ForKey(port, NSTR("ard.port")); }
    NSmartPtr<NString> serverType() const { return stringForKey(NSTR("serverType")); }
    void setServerType(const NString* type) { setValueForKey(const_cast<NString*>(type), NSTR("serverType")); }
    void setHostOS(const NString* os) { m_settings->setOrRemoveObject(const_cast<NString*>(os), NSTR("hostOS")); }
    bool isAppleServer() const;
    bool isAppleServer10_4() const;
    void setAppleServer10_4(bool flag) { m_settings->setBool(flag, NSTR("apple.appleServer10_4")); }
    bool isAppleServerAfter10_4() const { return isAppleServer() && !isAppleServer10_4(); }
    NSmartPtr<NString> appleQualityLevel() const { return stringForKey(NSTR("apple.qualityLevel")); }
    void setAppleQualityLevel(const NString* level)
    {
        setValueForKey(const_cast<NString*>(level), NSTR("apple.qualityLevel"));
    }
    NSmartPtr<NString> appleDisplayType() const { return stringForKey(NSTR("apple.displayType")); }
    void setAppleDisplayType(const NString* type);
    NSmartPtr<NString> appleEncryptionMode() const { return stringForKey(NSTR("apple.encryptionMode")); }
    void setAppleEncryptionMode(const NString* mode)
    {
        m_settings->setOrRemoveObject(const_cast<NString*>(mode), NSTR("apple.encryptionMode"));
    }
    NSmartPtr<NString> keyboardMode() const { return stringForKey(NSTR("vnc.keyboardMode")); }
    void setKeyboardMode(const NString* mode)
    {
        m_settings->setOrRemoveObject(const_cast<NString*>(mode), NSTR("vnc.keyboardMode"));
    }
    NSmartPtr<NNumber> preferredBppNumber() const { return numberForKey(NSTR("generic.preferredBpp")); }
    int32_t preferredBpp() const { return intForKey(NSTR("generic.preferredBpp")); }
    void setPreferredBpp(NNumber* bpp) { setValueForKey(bpp, NSTR("generic.preferredBpp")); }
    NSmartPtr<NArray> supportedSecurityTypes() const { return m_settings->arrayForKey(NSTR("supportedSecurityTypes")); }
    void setSupportedSecurityTypes(const NArray* types)
    {
        m_settings->setOrRemoveObject(const_cast<NArray*>(types), NSTR("supportedSecurityTypes"));
    }

    // The flags the client and the sheets read and write.
    bool isAutoUpdateFramebuffer() const { return boolForKey(NSTR("apple.autoUpdateFramebuffer")); }
    void setAutoUpdateFramebuffer(bool flag) { m_settings->setBool(flag, NSTR("apple.autoUpdateFramebuffer")); }
    bool isAppleServerScalingEnabled() const { return boolForKey(NSTR("apple.serverScalingEnabled")); }
    void setAppleServerScalingEnabled(bool flag) { m_settings->setBool(flag, NSTR("apple.serverScalingEnabled")); }
    bool isAppleDisplayTypeSupported() const { return boolForKey(NSTR("apple.displayTypeSupported")); }
    void setAppleDisplayTypeSupported(bool flag) { m_settings->setBool(flag, NSTR("apple.displayTypeSupported")); }
    bool isAppleKeyboardModeSendClipboard() const { return boolForKey(NSTR("apple.keyboardModeSendClipboard")); }
    void setAppleKeyboardModeSendClipboard(bool flag)
    {
        m_settings->setBool(flag, NSTR("apple.keyboardModeSendClipboard"));
    }
    bool wantsCursorBitmap() const { return boolForKey(NSTR("wantsCursorBitmap")); }
    void setWantsCursorBitmap(bool flag) { m_settings->setBool(flag, NSTR("wantsCursorBitmap")); }
    bool wantsCursorPosition() const { return boolForKey(NSTR("wantsCursorPosition")); }
    void setWantsCursorPosition(bool flag) { m_settings->setBool(flag, NSTR("wantsCursorPosition")); }
    bool isFileTransferAvailable() const { return boolForKey(NSTR("fileTransfer.isFileTransferAvailable")); }
    void setFileTransferAvailable(bool flag)
    {
        m_settings->setBool(flag, NSTR("fileTransfer.isFileTransferAvailable"));
    }
    bool isDraggingAvailable() const { return boolForKey(NSTR("isDraggingAvailable")); }
    void setDraggingAvailable(bool flag) { m_settings->setBool(flag, NSTR("isDraggingAvailable")); }

    // Encodings: stored [number, enabled] pairs, presented [name, enabled].
    static NSmartPtr<NString> encodingName(int32_t number);
    // -1 for a name not in the table (letter case counts).
    static int32_t encodingNumber(const NString* name);
    NSmartPtr<NArray> preferredEncodings() const { return arrayValue(NSTR("generic.preferredEncodings")); }
    void setPreferredEncodings(const NArray* encodings);
    NSmartPtr<NArray> supportedEncodings() const { return m_settings->arrayForKey(NSTR("supportedEncodings")); }
    void setSupportedEncodings(const NArray* encodings)
    {
        m_settings->setOrRemoveObject(const_cast<NArray*>(encodings), NSTR("supportedEncodings"));
    }

protected:
    ~RFBSettings() override = default;

private:
    NSmartPtr<NString> secret(NString* key) const;
    void setSecretText(const NString* text, NString* key) { setSecretValue(const_cast<NString*>(text), key); }
    NSmartPtr<NArray> arrayValue(NString* key) const { return valueForKey(key).as<NArray>(); }
};
