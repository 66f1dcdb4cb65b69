#include "settings/forms/ZVTVModel.h"

#include "CvShared/core/NNumber.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/forms/ZVFormHelpers.h"

using namespace zvforms;

bool ZVTVModel::acceptsKind(const NString* kind, const NDictionary*) const
{
    return textIs(kind, "settingsModelKind.tvOS");
}

void ZVTVModel::addRDPDesktopSection(RFBServerSettings* settings, NMutableArray* form)
{
    header(form, "Desktop", "RDP section settings");
    addKeys(form, { "rdp.desktopSizeProfile" });
    if (textIs(settings->stringForKey(NSTR("rdp.desktopSizeProfile")), "rdp.desktopSizeProfileCustom"))
        addKeys(form, { "rdp.desktopWidth", "rdp.desktopHeight" });
    addKeys(form, { "rdp.desktopScaleProfile" });
    hint(form,
        "Note: Autofit and Desktop Scale are only available on non-server Windows editions starting from Windows 8.1.",
        "Autofit hint");
}

NSmartPtr<NArray> ZVTVModel::buildForm(const NString* kind, const NDictionary*, ZVSettingsModel* model)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    RFBServerSettings* settings = queryInterfaceAs<RFBServerSettings>(model);
    if (settings == nullptr)
        return form;
    header(form, "Connection", "ZV settings connection section header");
    addKeys(form, { "name" });
    if (ZVGlobalPolicy::agentFeaturesAllowed())
        addAgentItems(settings, form, false);
    bool direct = textIs(settings->agentKind(), "agent.useAgentNone");
    if (direct)
        addKeys(form, { "address" });
    NSmartPtr<NString> type = settings->connectionType();
    if (textIs(type, "connectionTypeVNC")) {
        addKeys(form, { "port", "privacy.storeThumbnail" });
        header(form, "Authentication", "ZV settings section server auth");
        addVNCAuthenticationItems(settings, form);
        header(form, "VNC settings", "ZV settings VNC settings section");
        addVNCSettingsItems(settings, form, kind);
        if (direct)
            addSSHTunnelSelector(settings, form, false, true, true);
    } else if (textIs(type, "connectionTypeRDP")) {
        addKeys(form, { "rdp.port", "privacy.storeThumbnail" });
        header(form, "Authentication", "ZV settings section server auth");
        addKeys(form, { "rdp.username", "rdp.password", "rdp.domain" });
        addRDPDesktopSection(settings, form);
        header(form, "Performance", "ZV RDP performance section header");
        addKeys(form, { "rdp.performanceProfile", "rdp.compression", "rdp.colorDepth" });
        if (textIs(settings->stringForKey(NSTR("rdp.performanceProfile")), "rdp.performanceProfileCustom")) {
            addExperienceKeys(form);
            addKeys(form, { "rdp.enableNSCodec", "rdp.enableRemoteFX", "rdp.RemoteFXMode" });
        }
        addKeys(form, { "rdp.enableEGFX" });
        header(form, "Audio", "ZV RDP audio section header");
        addKeys(form, { "rdp.redirectSound" });
        if (direct) {
            addSSHTunnelSelector(settings, form, sshTunnelSelectorDisabled(settings), true, true);
            addRDGatewaySelector(settings, form, rdGatewaySelectorDisabled(settings), true, true);
        }
        header(form, "Advanced", "ZV RDP advanced section header");
        addKeys(form, { "rdp.consoleSession", "rdp.alternateShell", "rdp.shellWorkingDirectory" });
        hint(form, "Startup and console options are only available on Windows Server.", "RDP Startup comment");
    } else if (textIs(type, "connectionTypeZVP")) {
        if (direct)
            addKeys(form, { "zvp.port" });
        addKeys(form, { "privacy.storeThumbnail", "zvp.authType" });
        NSmartPtr<NNumber> auth = settings->numberForKey(NSTR("zvp.authType"));
        if (auth == nullptr || auth->int64Value() == 6) {
            addKeys(form, { "zvp.username" });
            addPassword(form, NSTR("zvp.password"), local("Password", "Password"), local("password", "password prompt"),
                false);
        } else if (auth->int64Value() == 5) {
            addPassword(form, NSTR("zvp.password"), local("Access Code", "Access code"),
                local("access code", "access code prompt"), false);
        }
        addKeys(form, { "zvp.qualityLevel" });
        addBool(form, NSTR("zvp.enableScaling"), local("Server scaling", "[iOS] Server Scaling"), false);
        addBool(form, NSTR("zvp.enableSound"), local("Redirect sound", "[iOS] Redirect Sound"), false);
        addKeys(form, { "hideLocalCursor", "alwaysShowCursor" });
    }
    return form;
}
