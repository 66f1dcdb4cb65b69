// A computer reached by RDP ("connectionTypeRDP"): the "rdp." keys with their defaults (desktop size
// and scale, colour depth, experience profile, codecs, redirection, remote applications, gateway),
// the logon and gateway credentials kept in the keychain item, URL parameters and the editors.
#pragma once

#include "CvShared/core/NGeometry.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"

class RDPSettings final : public RFBServerSettings {
    N_CLASS_NAME(RDPSettings)
public:
    N_QUERY_INTERFACE(RFBServerSettings)

    static constexpr int32_t kDefaultPort = 3389;

    NSmartPtr<NDictionary> itemForKey(const NString* key) const override;
    NSmartPtr<NMutableArray> validate() override;

    bool acceptsConnectionType(const NString* type) const override;
    void addSharedProtocolKeys(NMutableArray* keys) const override;
    void addLocalProtocolKeys(NMutableArray* keys) const override;
    NSmartPtr<NObject> defaultValueForKey(const NString* key) const override;
    void takeSecretsFromKeychainItem(const NDictionary* item) override;
    void putSecretsIntoKeychainItem(NMutableDictionary* item) const override;
    // True unless "rdp.needStoreAuth" holds a false number.
    bool needStoreAuth() const override;
    void setNeedStoreAuth(bool flag) override;
    NSmartPtr<NArray> secretKeys() const override;
    // The passwords and the accepted certificates; the user names stay.
    void forgetPasswords() override;
    void dropUnstoredSecrets() override;
    void applyURLParameters(const NDictionary* parameters) override;
    int32_t port() const override;
    void setPort(int32_t port) override;
    // "DOMAIN\user" with a non-empty domain, else the user name or null.
    NSmartPtr<NString> userName() const override;
    NSmartPtr<NString> protocolName() const override { return NSTR("RDP"); }

    // 0 and the size when the size profile fixes one (a fixed size or the custom one); -1 for the
    // automatic and full-screen profiles, with `size` untouched.
    static int32_t desktopSizeForProfile(const RFBServerSettings* settings, NIntSize* size);
    // The gateway the computer carries in its own keys, as a new entry; null unless "rdp.tsgEnabled".
    static NSmartPtr<RDGServerSettings> inlineRDGatewaySettings(const RFBServerSettings* settings);
    // A parameter given as text sets the key to whether its number is not 0; false when absent.
    static bool setBoolFromURLParameter(
        RFBServerSettings* settings, const NDictionary* parameters, const NString* name, const NString* key);

protected:
    ~RDPSettings() override = default;
};
