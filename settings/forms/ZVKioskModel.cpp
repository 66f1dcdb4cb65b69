/*
 * Lists the kiosk fields in a fixed sequence and inserts more where current values call for them:
 * credentials by VNC security type, tunnel fields once the tunnel is on, size and experience keys
 * for custom profiles. buildForm runs the sequence and hands the tunnel part to
 * addSSHTunnelSection, which appends to the same array. Both read the settings at call time, so a
 * changed choice needs a new build.
 */
#include "settings/forms/ZVKioskModel.h"

#include "settings/RFBServerSettings.h"
#include "settings/forms/ZVFormHelpers.h"
#include "settings/protocols/RFBSettings.h"

using namespace zvforms;

// Of the four kinds only the Android one changes the form later; the other three get identical
// fields.
bool ZVKioskModel::acceptsKind(const NString* kind, const NDictionary*) const
{
    return textIs(kind, "settingsModelKind.AndroidKiosk") || textIs(kind, "settingsModelKind.iOSVNCKiosk")
        || textIs(kind, "settingsModelKind.iOSRDPKiosk") || textIs(kind, "settingsModelKind.WinRDPKiosk");
}

// Needs non-null settings, which buildForm has checked before calling.
void ZVKioskModel::addSSHTunnelSection(RFBServerSettings* settings, NMutableArray* form)
{
    header(form, "SSH tunnel", "SSH section");
    addBool(form, NSTR("ssh.useTunnel"), local("Use SSH tunnel", "Use SSH tunnel"), false);
    // The switch is already in the form at this point, so an unused tunnel shows that one item and
    // can still be turned on.
    if (!settings->boolForKey(NSTR("ssh.useTunnel")))
        return;
    addKeys(form, { "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername", "ssh.tunnelAuthType" });
    // The authentication type selects the secret to ask for: a password, or a private key with its
    // passphrase. Any other value, null included, adds neither.
    NSmartPtr<NString> type = settings->stringForKey(NSTR("ssh.tunnelAuthType"));
    if (textIs(type, "ssh.tunnelAuthType.passwordOrInteractive"))
        addKeys(form, { "ssh.tunnelPassword" });
    else if (textIs(type, "ssh.tunnelAuthType.publickey"))
        addKeys(form, { "ssh.tunnelPrivateKeyPathContent", "ssh.tunnelPublicKeyPassphrase" });
}

NSmartPtr<NArray> ZVKioskModel::buildForm(const NString* kind, const NDictionary*, ZVSettingsModel* model)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    RFBServerSettings* settings = queryInterfaceAs<RFBServerSettings>(model);
    if (settings == nullptr)
        return form;
    bool android = textIs(kind, "settingsModelKind.AndroidKiosk");
    header(form, "Connection", "ZV settings connection section header");
    addKeys(form, { "address", "port" });
    header(form, "Authentication", "ZV settings section server auth");
    addKeys(form, { "securityType" });
    // securityType() is read only after hasSecurityType() confirms there is one. Type 30 adds
    // "apple.username" and "apple.password", type 2 just "vncPassword"; an unlisted or unset type
    // leaves the selector alone.
    if (RFBSettings* vnc = queryInterfaceAs<RFBSettings>(settings); vnc != nullptr && vnc->hasSecurityType()) {
        switch (vnc->securityType()) {
        case 2:
            addKeys(form, { "vncPassword" });
            break;
        case 30:
            addKeys(form, { "apple.username", "apple.password" });
            break;
        case 113:
            addKeys(form, { "ultra.username", "ultra.password" });
            break;
        default:
            break;
        }
    }
    addSSHTunnelSection(settings, form);
    addKeys(form, { "rdp.port" });
    header(form, "Authentication", "ZV settings section RDP auth");
    addKeys(form, { "rdp.domain", "rdp.username", "rdp.password" });
    header(form, "RDP settings", "ZV settings section RDP settings");
    addKeys(form, { "rdp.desktopSizeProfile" });
    if (textIs(settings->stringForKey(NSTR("rdp.desktopSizeProfile")), "rdp.desktopSizeProfileCustom"))
        addKeys(form, { "rdp.desktopWidth", "rdp.desktopHeight" });
    addKeys(form, { "rdp.performanceProfile", "rdp.compression", "rdp.colorDepth" });
    if (textIs(settings->stringForKey(NSTR("rdp.performanceProfile")), "rdp.performanceProfileCustom"))
        addExperienceKeys(form);
    addKeys(form, { "rdp.keyboardMode" });
    if (android)
        addKeys(form, { "droid.keyboardType", "serverKeyboardLayout" });
    addKeys(form, { "rdp.redirectSound" });
    header(form, "Kiosk settings", "Kiosk section settings");
    addKeys(form, { "kiosk.masterPassword", "kiosk.autoReconnect" });
    if (android)
        addKeys(form, { "kiosk.droidImmersiveMode", "kiosk.droidShowToolbar" });
    addKeys(form, { "kiosk.fitAndLockScreen" });
    // Long tap for drag is offered only while the screen is fitted and locked.
    if (settings->boolForKey(NSTR("kiosk.fitAndLockScreen")))
        addKeys(form, { "kiosk.longTapForDrag" });
    addKeys(form, { "kiosk.dontDimScreen" });
    if (android)
        addKeys(form, { "kiosk.keepWIFI" });
    addKeys(form, { "kiosk.visualizeClicks", "kiosk.clickSounds", "kiosk.hideMouseCursor" });
    return form;
}
