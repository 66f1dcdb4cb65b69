// A computer reached by the own protocol ("connectionTypeZVP", shown as "OMRA"): the "zvp." keys with
// their defaults, the authentication type and its credentials (kept in the keychain item), URL
// parameters, the remote displays and the screen mode of each.
#pragma once

#include "settings/RFBServerSettings.h"

class ZVPSettings final : public RFBServerSettings {
    N_CLASS_NAME(ZVPSettings)
public:
    N_QUERY_INTERFACE(RFBServerSettings)

    static constexpr int32_t kDefaultPort = 5850;
    // The "displayId" of all displays combined (the default choice) and of the split view.
    static constexpr uint32_t kCombinedDisplay = 0xFFFFFFFF;
    static constexpr uint32_t kSplitDisplays = 0xFFFFFFFE;
    // Remote displays 0 to 9 have a mode key.
    static constexpr int32_t kModeKeys = 10;

    NSmartPtr<NDictionary> itemForKey(const NString* key) const override;
    // No port error for a computer reached through the cloud agent.
    NSmartPtr<NMutableArray> validate() override;
    bool acceptsConnectionType(const NString* type) const override;
    void addSharedProtocolKeys(NMutableArray* keys) const override;
    void addLocalProtocolKeys(NMutableArray* keys) const override;
    NSmartPtr<NObject> defaultValueForKey(const NString* key) const override;
    void takeSecretsFromKeychainItem(const NDictionary* item) override;
    void putSecretsIntoKeychainItem(NMutableDictionary* item) const override;
    // The flag, and only for the storable types -1, 0, 5 and 6.
    bool needStoreAuth() const override;
    void setNeedStoreAuth(bool flag) override;
    NSmartPtr<NArray> secretKeys() const override;
    // The type and both credentials.
    void forgetPasswords() override;
    void dropUnstoredSecrets() override;
    void applyURLParameters(const NDictionary* parameters) override;
    int32_t port() const override;
    void setPort(int32_t port) override;
    NSmartPtr<NString> userName() const override;
    bool hasDisplaySelection() const override;
    NSmartPtr<NArray> displayList() const override;
    void setDisplayList(const NArray* displays) override;
    uint32_t activeDisplayId() const override;
    void setActiveDisplayId(uint32_t displayId) override;
    NSmartPtr<NArray> displayTitles() const override;
    NSmartPtr<NString> protocolName() const override { return NSTR("OMRA"); }

    // The mode chosen for remote display `index` (0 to 9), or null.
    virtual NSmartPtr<NNumber> displayModeIdForDisplay(int32_t index) const;
    virtual void setDisplayModeIdForDisplay(int32_t index, uint32_t modeId);

    // A ".vncloc" file (an XML property list whose "URL" names the computer) as a new VNC computer:
    // the URL's host and, when the text gives one, its port; the scheme is not looked at. 0 and the
    // computer in `settings`, or -1 with `settings` untouched.
    static int32_t importVNCLocationFile(
        const NString* name, const NData* data, NKeychain* keychain, NSmartPtr<RFBServerSettings>& settings);

    // The remote system as the session learns it; stored as it is.
    void setHostOS(const NString* os) { m_settings->setOrRemoveObject(const_cast<NString*>(os), NSTR("hostOS")); }
    // Whether the offered authentication types leave the user one to answer (any but 4 and 9).
    static bool offersUserAuthType(const NArray* types);
    // "zvp.display0ModeID" to "zvp.display9ModeID"; null for other indexes.
    static NSmartPtr<NString> displayModeKey(int32_t index);
    // 0 to 9 for those keys, -1 for any other.
    static int32_t displayIndexOfModeKey(const NString* key);

protected:
    ~ZVPSettings() override = default;

private:
    static bool isStorableAuthType(int32_t type) { return type == -1 || type == 0 || type == 5 || type == 6; }
};
