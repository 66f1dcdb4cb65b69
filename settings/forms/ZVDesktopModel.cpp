/*
 * Assembles the desktop form as one ordered array of key strings and builder items, for a stored
 * computer or for a cloud entry with several connections. buildForm picks the builder by the
 * interface the settings object answers to; the builder branches on the connection type and calls
 * section methods that append to the same array. Append order is the order of the result, so
 * moving a call moves a field. Several branches read current setting values, so a form reflects
 * the settings at the moment of the call, and a changed value shows its dependent fields only
 * after a new build.
 */
#include "settings/forms/ZVDesktopModel.h"

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/forms/ZVFormHelpers.h"

namespace {

using namespace zvforms;

// In the stored-computer form each protocol branch calls this after its port keys and before its
// first protocol header, so the notes stay in the general section. The cloud form calls it once,
// ahead of the connection loop.
void notesItem(NMutableArray* form)
{
    ZVSettingsModelBuilder::addMultiline(
        form, NSTR("notes"), local("Notes", "[desktop] notes field"), nullptr, false, false);
}

// A null kind yields false, because textIs treats null text as no match. The computer then counts
// as reached through an agent.
bool reachedDirectly(const RFBServerSettings* settings)
{
    return textIs(settings->stringForKey(NSTR("agent.useAgentKind")), "agent.useAgentNone");
}

void addStartupSection(NMutableArray* form)
{
    header(form, "Startup", "ZV RDP startup section header", 1, nullptr, "startup");
    addKeys(form, { "rdp.alternateShell", "rdp.shellWorkingDirectory" });
    hint(form, "Note: startup options are only available on Windows Server.", "RDP Startup comment");
}

} // namespace

// Both kinds get the same form here; the kind is passed on only to addVNCSettingsItems. A null
// kind is refused.
bool ZVDesktopModel::acceptsKind(const NString* kind, const NDictionary*) const
{
    return textIs(kind, "settingsModelKind.Desktop") || textIs(kind, "settingsModelKind.Live");
}

NSmartPtr<NArray> ZVDesktopModel::buildForm(const NString* kind, const NDictionary*, ZVSettingsModel* settings)
{
    // The cloud interface is asked for first, so an object answering to both would get the cloud
    // form.
    if (ZVCloudSettings* cloud = queryInterfaceAs<ZVCloudSettings>(settings))
        return buildCloudComputerForm(kind, cloud);
    if (RFBServerSettings* computer = queryInterfaceAs<RFBServerSettings>(settings))
        return buildComputerForm(kind, computer);
    // Settings with neither interface give an empty array, not null.
    return NMutableArray::array();
}

// Builds a general section first and then the part for the connection type. Level 0 headers open
// the general and protocol sections, level 1 headers their subsections. A type outside the three
// branches leaves just the general section.
NSmartPtr<NMutableArray> ZVDesktopModel::buildComputerForm(const NString* kind, RFBServerSettings* settings)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    header(form, "Connection", "ZV settings connection section header", 0, nullptr, "computer");
    sectionHint(form, "Basic connection settings", "ZV settings auth section hint", "computer");
    addKeys(form, { "name", "categories", "privacy.storeThumbnail" });
    if (ZVGlobalPolicy::agentFeaturesAllowed())
        addAgentItems(settings, form, true);
    // Read once, because address, SSH tunnel, gateway and the ZVP port all depend on the same
    // answer and must appear or vanish together.
    bool direct = reachedDirectly(settings);
    if (direct)
        addKeys(form, { "address" });

    // The branches exclude each other. A direct VNC computer, for example, gets address, port and
    // notes in the general section, then the VNC headers, with the tunnel selector closing the
    // authentication part.
    NSmartPtr<NString> type = settings->connectionType();
    if (textIs(type, "connectionTypeVNC")) {
        addKeys(form, { "port" });
        notesItem(form);
        header(form, "VNC", "VNC connection section header", 0, nullptr, nullptr);
        header(form, "Authentication", "ZV settings section server auth", 1, nullptr, "authentication");
        sectionHint(form, "VNC authentication scheme", "ZV settings auth section hint", "authentication");
        addVNCAuthenticationItems(settings, form);
        if (direct)
            addSSHTunnelSelector(settings, form, false, true, false);
        header(form, "Settings", "ZV settings VNC settings section", 1, nullptr, "settings");
        addVNCSettingsItems(settings, form, kind);
    } else if (textIs(type, "connectionTypeRDP")) {
        addKeys(form, { "rdp.port" });
        notesItem(form);
        header(form, "RDP", "RDP connection section header", 0, nullptr, nullptr);
        header(form, "Authentication", "RDP connection section header", 1, nullptr, "authentication");
        sectionHint(form, "RDP authentication parameters", "ZV settings auth section hint", "authentication");
        addCommonCredentialItem(form);
        // With a stored credential selected, the form omits the computer's own user name, password
        // and domain.
        if (!usesStoredCredential(settings))
            addKeys(form, { "rdp.username", "rdp.password", "rdp.domain" });
        // Tunnel and gateway are alternatives, so each selector gets its own disabled flag
        // computed from the settings. The VNC branch passes a plain false there, as it offers no
        // gateway.
        if (direct) {
            header(form, "Gateway", "Gateway connection section header", 1, nullptr, "rdg");
            sectionHint(form, "Select either SSH tunnel or RD gateway", "ZV settings auth section hint", "rdg");
            addSSHTunnelSelector(settings, form, sshTunnelSelectorDisabled(settings), false, false);
            addRDGatewaySelector(settings, form, rdGatewaySelectorDisabled(settings), false, false);
        }
        header(form, "Settings", "RDP section settings", 1, nullptr, "settings");
        addRDPDisplayItems(settings, form);
        header(form, "Performance", "ZV RDP performance section header", 1, nullptr, "performance");
        addRDPPerformanceItems(settings, form);
        addStartupSection(form);
    } else if (textIs(type, "connectionTypeZVP")) {
        // Only the port and protocol choice depend on a direct connection; notes and the shared
        // ZVP section follow either way.
        if (direct) {
            addKeys(form, { "zvp.port" });
            addZVPProtocolSelect(form);
        }
        notesItem(form);
        addZVPSection(settings, form);
    }
    return form;
}

// Puts the settings of all recognised connections into one form, one protocol section per
// connection. Address, port, tunnel and gateway items are not added here.
NSmartPtr<NMutableArray> ZVDesktopModel::buildCloudComputerForm(const NString* kind, ZVCloudSettings* settings)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    header(form, "Computer", "ZV settings connection section header", 0, nullptr, "computer");
    sectionHint(form, "Basic computer parameters", "ZV settings connection section hint", "computer");
    addKeys(form, { "name", "categories", "privacy.storeThumbnail" });
    notesItem(form);
    NSmartPtr<NMutableArray> connections = settings->connectionSettingsList();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        // List elements that are not RFBServerSettings are skipped. The pointer is a plain one, so
        // the list held in connections has to outlive the loop body.
        RFBServerSettings* connection = queryInterfaceAs<RFBServerSettings>(connections->rawObjectAtIndex(i));
        if (connection == nullptr)
            continue;
        NSmartPtr<NString> type = connection->connectionType();
        if (textIs(type, "connectionTypeVNC")) {
            // Keys are bare strings and carry no connection, so the header takes it along as
            // submodel. Two RDP connections would both list "rdp.desktopScaleProfile", each after
            // headers with a different submodel.
            header(form, "VNC", "VNC connection section header", 0, connection, nullptr);
            header(form, "Authentication", "ZV settings section server auth", 1, connection, "authentication");
            sectionHint(
                form, "VNC/Screen Sharing authentication scheme", "ZV settings auth section hint", "authentication");
            addVNCAuthenticationItems(connection, form);
            header(form, "Settings", "ZV settings VNC settings section", 1, connection, "settings");
            addVNCSettingsItems(connection, form, kind);
        } else if (textIs(type, "connectionTypeRDP")) {
            header(form, "RDP", "VNC connection section header", 0, connection, nullptr);
            header(form, "Authentication", "ZV settings section server auth", 1, connection, "authentication");
            sectionHint(form, "RDP authentication", "ZV settings auth section hint", "authentication");
            addCommonCredentialItem(form);
            if (!usesStoredCredential(connection))
                addKeys(form, { "rdp.username", "rdp.password", "rdp.domain" });
            header(form, "Settings", "RDP section settings", 1, connection, "settings");
            addRDPDisplayItems(connection, form);
            header(form, "Performance", "RDP section perf", 1, connection, "performance");
            addRDPPerformanceItems(connection, form);
            addStartupSection(form);
        } else if (textIs(type, "connectionTypeZVP")) {
            addZVPSection(connection, form);
        }
    }
    return form;
}

// Serves both the stored and the cloud form; the caller adds the "Settings" header first, since
// this method opens no section itself.
void ZVDesktopModel::addRDPDisplayItems(RFBServerSettings* settings, NMutableArray* form)
{
    // A single desktop size is offered only while multimon is off. With it off and the custom
    // profile chosen, three keys appear: profile, width and height. With it on, none of them do,
    // but "rdp.useMultimon" is still listed below so that it can be switched off again.
    if (!settings->boolForKey(NSTR("rdp.useMultimon"))) {
        addKeys(form, { "rdp.desktopSizeProfile" });
        if (textIs(settings->stringForKey(NSTR("rdp.desktopSizeProfile")), "rdp.desktopSizeProfileCustom"))
            addKeys(form, { "rdp.desktopWidth", "rdp.desktopHeight" });
    }
    addKeys(form, { "rdp.desktopScaleProfile" });
    addHint(form,
        local("Note: Autofit and Desktop Scale are only available on non-server Windows editions starting from "
              "Windows 8.1.",
            "Autofit hint"));
    addKeys(form,
        { "rdp.useMultimon", "rdp.consoleSession", "rdp.redirectSound", "rdp.redirectSoundRecording",
            "rdp.redirectPrinters", "rdp.redirectFilesMode" });
    // The folder field follows its mode key directly and appears only for the custom folder mode.
    if (textIs(settings->stringForKey(NSTR("rdp.redirectFilesMode")), "rdp.redirectDisksMode.customFolder"))
        addKeys(form, { "rdp.redirectDisksCustomFolder" });
}

// Expects the caller to have just added the "performance" header, because it starts with the hint
// for that section.
void ZVDesktopModel::addRDPPerformanceItems(RFBServerSettings* settings, NMutableArray* form)
{
    sectionHint(form, "Settings which affect the performance of your RDP connection", "ZV settings auth section hint",
        "performance");
    addKeys(form, { "rdp.performanceProfile", "rdp.compression", "rdp.colorDepth" });
    // Only the custom profile exposes the eight single switches; the codec keys below are listed
    // for every profile.
    if (textIs(settings->stringForKey(NSTR("rdp.performanceProfile")), "rdp.performanceProfileCustom"))
        addExperienceKeys(form);
    addKeys(form, { "rdp.enableNSCodec", "rdp.enableRemoteFX" });
    // The mode is meaningful only with RemoteFX on, so it depends on that switch and not on the
    // profile.
    if (settings->boolForKey(NSTR("rdp.enableRemoteFX")))
        addKeys(form, { "rdp.RemoteFXMode" });
    addKeys(form, { "rdp.enableEGFX" });
    addBool(form, NSTR("rdp.optimizeForRetina"), local("Optimize for Retina displays", "[desktop] sound"), false);
    addHint(form,
        local("Only recommended for connections to Windows 10, Windows Server 2016, and later.", "Autofit hint"));
}

// Adds its own level 0 and level 1 headers with the settings as submodel, so both the stored and
// the cloud form can call it without preparing a section.
void ZVDesktopModel::addZVPSection(RFBServerSettings* settings, NMutableArray* form)
{
    header(form, "OMRA", "OMRA connection section header", 0, settings, nullptr);
    header(form, "Authentication", "ZVP settings section auth", 1, settings, "authentication");
    sectionHint(form, "OMRA authentication scheme", "ZV settings auth section hint", "authentication");
    addCommonCredentialItem(form);
    if (!usesStoredCredential(settings)) {
        addKeys(form, { "zvp.authType" });
        NSmartPtr<NNumber> type = settings->numberForKey(NSTR("zvp.authType"));
        // An unset type is handled like 6 and asks for user name and password. Type 5 asks for an
        // access code alone, kept under the same "zvp.password" key with another label. Other
        // values add no field beyond the type selector.
        if (type == nullptr || type->int64Value() == 6) {
            addKeys(form, { "zvp.username" });
            addPassword(form, NSTR("zvp.password"), local("Password", "Password"), local("password", "password prompt"),
                false);
        } else if (type->int64Value() == 5) {
            addPassword(form, NSTR("zvp.password"), local("Access code", "Access code"),
                local("access code", "access code prompt"), false);
        }
    }
    header(form, "Settings", "ZV settings ZVP params section", 1, settings, "settings");
    addKeys(form, { "zvp.qualityLevel" });
    addBool(form, NSTR("zvp.enableSound"), local("Enable remote sound", "[desktop] sound"), false);
    addKeys(form, { "zvp.keyboardMode", "hideLocalCursor", "alwaysShowCursor" });
}
