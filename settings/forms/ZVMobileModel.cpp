/*
 * Builds the phone and tablet forms: full settings of a stored computer, a cloud entry with one
 * submodel per connection, and the settings shown during a live session. buildForm separates live
 * kinds first and then chooses by the interface of the model. The options dictionary steers the
 * result: it can hide the category selector, reduce a computer form to its protocol part, or
 * switch on single action buttons. The cloud form relies on this, passing options along with each
 * submodel that ask for the reduced form. All builders append in order to one array and read the
 * settings at call time.
 */
#include "settings/forms/ZVMobileModel.h"

#include "CvShared/core/NNumber.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/forms/ZVFormHelpers.h"
#include "settings/protocols/ZVPSettings.h"

using namespace zvforms;

namespace {

// buildCloudComputerForm sets this for its submodels, and buildComputerForm reads it to leave out
// what belongs to the whole entry.
constexpr const char* kOnlySubmodel = "kRFBServerSettingsModelOption_OnlySubmodel";
// Read by the stored-computer and the cloud form alike.
constexpr const char* kHideCategorySelector = "kRFBServerSettingsModelOption_HideCategorySelector";

// One optional button of the iOS live form. The id has two uses: it identifies the button, and it
// is the option name that makes the button appear.
struct Action {
    const char* id;
    const char* title;
    const char* comment;
    const char* icon;
};

// Table order is button order. Hiding and showing the connection info are separate rows with
// separate options, so the caller decides which of the two is visible.
constexpr Action kActions[] = {
    { "takeScreenshot", "Take screenshot", "[iOS] take screenshot button", "action_screenshot" },
    { "zoom11", "Zoom to 1:1", "[iOS] zoom 1:1 button", "action_1-1" },
    { "fullscreen", "Full screen mode", "[iOS] fullcreen mode button", "action_fullscreen" },
    { "unlockRemoteScreen", "Unlock remote screen", "[iOS] unlock remote screen", "action_unlock" },
    { "lockRemoteScreen", "Lock remote screen", "[iOS] lock remote screen", "action_lock" },
    { "hideConnInfo", "Hide connection info", "[iOS] hide connection info", "action_info" },
    { "showConnInfo", "Show connection info", "[iOS] show connection info", "action_info" },
    { "sendClipboard", "Send clipboard", "[iOS] send cb action", "action_clipboard_send" },
    { "recvClipboard", "Receive clipboard", "[iOS] recv cb action", "action_clipboard_receive" },
};

// The dark icon name is derived from the light one by a suffix: "action_lock" gives
// "action_lock_dark". A table row therefore names just the light icon.
void addActionButton(NMutableArray* form, const char* id, const char* title, const char* comment, const char* icon,
    bool destructive)
{
    NSmartPtr<NString> light = NString::stringWithUTF8String(icon);
    ZVSettingsModelBuilder::addButton(form, NString::stringWithUTF8String(id), local(title, comment), light,
        light->stringByAppendingString(NSTR("_dark")), destructive);
}

// The header already carries the title, so the field itself gets none.
void addNotesSection(NMutableArray* form)
{
    header(form, "Notes (optional)", "ZV settings connection section header");
    ZVSettingsModelBuilder::addMultiline(form, NSTR("notes"), nullptr, nullptr, false, false);
}

// The layout key sits between mode and keyboard type and appears only for the keysyms mode. Used
// by the Android settings form and by the Android live form for RDP.
void addKeyboardKeys(RFBServerSettings* settings, NMutableArray* form)
{
    addKeys(form, { "rdp.keyboardMode" });
    if (textIs(settings->stringForKey(NSTR("rdp.keyboardMode")), "vnc.keyboardModeKeysyms"))
        addKeys(form, { "serverKeyboardLayout" });
    addKeys(form, { "droid.keyboardType" });
}

} // namespace

// Two settings kinds and two live kinds; buildForm later tells them apart with isLiveKind.
bool ZVMobileModel::acceptsKind(const NString* kind, const NDictionary*) const
{
    return textIs(kind, "settingsModelKind.iOS") || textIs(kind, "settingsModelKind.iOSLive")
        || textIs(kind, "settingsModelKind.Android") || textIs(kind, "settingsModelKind.AndroidLive");
}

NSmartPtr<NArray> ZVMobileModel::buildForm(const NString* kind, const NDictionary* options, ZVSettingsModel* model)
{
    RFBServerSettings* settings = queryInterfaceAs<RFBServerSettings>(model);
    // Live kinds are settled before the cloud check, because a live form describes a single
    // connection. A model without RFBServerSettings gets an empty array here and never reaches the
    // cloud builder.
    if (isLiveKind(kind))
        return settings != nullptr ? buildLiveForm(kind, options, settings) : NMutableArray::array();
    if (ZVCloudSettings* cloud = queryInterfaceAs<ZVCloudSettings>(model))
        return buildCloudComputerForm(kind, options, cloud);
    if (settings != nullptr)
        return buildComputerForm(kind, options, settings);
    return NMutableArray::array();
}

// Opens its own section, so callers need no header before it but must add one after it if the next
// keys belong elsewhere. Shared by the stored-computer form and the live RDP form.
void ZVMobileModel::addRDPDesktopSection(RFBServerSettings* settings, NMutableArray* form)
{
    header(form, "Desktop", "RDP section settings");
    addKeys(form, { "rdp.desktopSizeProfile" });
    if (textIs(settings->stringForKey(NSTR("rdp.desktopSizeProfile")), "rdp.desktopSizeProfileCustom"))
        addKeys(form, { "rdp.desktopWidth", "rdp.desktopHeight" });
    addKeys(form, { "rdp.desktopScaleProfile" });
    hint(form,
        "Note: Autofit and Desktop scale are only available on non-server Windows editions starting from Windows 8.1.",
        "Autofit hint");
}

// Has two shapes. The full form covers the whole computer; with the only-submodel option it drops
// name, categories, thumbnail, address, agent items, ports and notes, and keeps authentication and
// protocol settings.
NSmartPtr<NMutableArray> ZVMobileModel::buildComputerForm(
    const NString* kind, const NDictionary* options, RFBServerSettings* settings)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    bool onlySubmodel = option(options, kOnlySubmodel);
    // Also needed in the reduced form, where it still decides about the tunnel and gateway
    // selectors.
    bool direct = textIs(settings->agentKind(), "agent.useAgentNone");
    if (!onlySubmodel) {
        header(form, "Common", "ZV settings connection section header");
        addKeys(form, { "name" });
        if (!option(options, kHideCategorySelector))
            addKeys(form, { "categories" });
        addKeys(form, { "privacy.storeThumbnail" });
        header(form, "Connection", "ZV settings groups section");
        // A direct computer shows its address and no agent items, unlike the desktop form, which
        // lists agent items for direct computers too when the policy allows them.
        if (direct)
            addKeys(form, { "address" });
        else if (ZVGlobalPolicy::agentFeaturesAllowed())
            addAgentItems(settings, form, true);
    }
    NSmartPtr<NString> type = settings->connectionType();
    if (textIs(type, "connectionTypeVNC")) {
        if (!onlySubmodel)
            addKeys(form, { "port" });
        header(form, "Authentication", "ZV settings section server auth");
        addVNCAuthenticationItems(settings, form);
        header(form, "VNC settings", "ZV settings VNC settings section");
        addVNCSettingsItems(settings, form, kind);
        if (direct)
            addSSHTunnelSelector(settings, form, false, true, false);
    } else if (textIs(type, "connectionTypeRDP")) {
        if (!onlySubmodel)
            addKeys(form, { "rdp.port" });
        header(form, "Authentication", "ZV settings section server auth");
        addCommonCredentialItem(form);
        if (!usesStoredCredential(settings))
            addKeys(form, { "rdp.username", "rdp.password", "rdp.domain" });
        addRDPDesktopSection(settings, form);
        header(form, "Performance", "ZV RDP performance section header");
        addKeys(form, { "rdp.performanceProfile", "rdp.compression", "rdp.colorDepth" });
        // Here the codec keys come with the custom profile, together with the experience switches;
        // the desktop form lists the codec switches for every profile.
        if (textIs(settings->stringForKey(NSTR("rdp.performanceProfile")), "rdp.performanceProfileCustom")) {
            addExperienceKeys(form);
            addKeys(form, { "rdp.enableNSCodec", "rdp.enableRemoteFX", "rdp.RemoteFXMode" });
        }
        addKeys(form, { "rdp.enableEGFX" });
        header(form, "Audio", "ZV RDP audio section header");
        addKeys(form, { "rdp.redirectSound", "rdp.redirectSoundRecording" });
        header(form, "Keyboard", "RDP section keyboard");
        // Only the Android settings form gets layout and keyboard type; other kinds get the mode
        // alone.
        if (textIs(kind, "settingsModelKind.Android"))
            addKeyboardKeys(settings, form);
        else
            addKeys(form, { "rdp.keyboardMode" });
        // As tunnel and gateway compete, each selector is given a disabled flag worked out from
        // the settings.
        if (direct) {
            addSSHTunnelSelector(settings, form, sshTunnelSelectorDisabled(settings), true, true);
            addRDGatewaySelector(settings, form, rdGatewaySelectorDisabled(settings), true, true);
        }
        header(form, "Advanced", "[Mobile] Server settings - section name");
        addKeys(form, { "rdp.consoleSession", "rdp.alternateShell", "rdp.shellWorkingDirectory" });
        hint(form, "Startup and console options are only available on Windows Server.",
            "[Mobile] Server settings - RDP Startup comment");
    } else if (textIs(type, "connectionTypeZVP")) {
        // Unlike the VNC and RDP ports, this one also requires a direct connection.
        if (!onlySubmodel && direct)
            addKeys(form, { "zvp.port" });
        header(form, "Authentication", "[Mobile] Server settings - section name");
        addCommonCredentialItem(form);
        if (!usesStoredCredential(settings)) {
            addKeys(form, { "zvp.authType" });
            NSmartPtr<NNumber> auth = settings->numberForKey(NSTR("zvp.authType"));
            // Unset counts as 6: user name and password. With 5 the same "zvp.password" key is
            // shown as an access code and no user name is asked for. Any other number adds just
            // the type selector.
            if (auth == nullptr || auth->int64Value() == 6) {
                addKeys(form, { "zvp.username" });
                addPassword(form, NSTR("zvp.password"), local("Password", "[Mobile] Server settings - text field name"),
                    local("password", "[Mobile] Server settings - prompt"), false);
            } else if (auth->int64Value() == 5) {
                addPassword(form, NSTR("zvp.password"),
                    local("Access code", "[Mobile] Server settings - text field name"),
                    local("access code", "[Mobile] Server settings - prompt"), false);
            }
        }
        header(form, "Settings", "[Mobile] Server settings - section name");
        addKeys(form, { "zvp.qualityLevel" });
        addBool(form, NSTR("zvp.enableScaling"), local("Server scaling", "[mobile] Server settings - bool field name"),
            false);
        addBool(form, NSTR("zvp.enableSound"), local("Enable remote sound", "[mobile] sound"), false);
        addKeys(form, { "zvp.keyboardMode", "hideLocalCursor", "alwaysShowCursor" });
    }
    // Notes belong to the entry as a whole, so a submodel form leaves them to the form that
    // contains it.
    if (!onlySubmodel)
        addNotesSection(form);
    return form;
}

// Holds the entry's common fields itself and links to each connection's settings as a submodel,
// where the desktop form writes all connections out in one array.
NSmartPtr<NMutableArray> ZVMobileModel::buildCloudComputerForm(
    const NString*, const NDictionary* options, ZVCloudSettings* settings)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    header(form, "Common", "ZV settings common section header");
    addKeys(form, { "name" });
    if (!option(options, kHideCategorySelector))
        addKeys(form, { "categories" });
    addKeys(form, { "privacy.storeThumbnail" });
    header(form, "Connection", "ZV settings connection section header");
    // Built once and shared by all submodels, since the same option applies to each. Without it
    // every connection would repeat the name, thumbnail and notes of the entry.
    NSmartPtr<NDictionary> submodelOptions
        = NDictionary::dictionaryWithObject(NNumber::trueNumber(), NString::stringWithUTF8String(kOnlySubmodel));
    NMutableArray* connections = settings->connections();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        // Elements of another class are skipped, so they produce no submodel item.
        auto* connection = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(i));
        if (connection == nullptr)
            continue;
        NSmartPtr<NString> title;
        if (textIs(connection->connectionType(), "connectionTypeVNC"))
            title = local("VNC settings", "[iOS] vnc settings item in settings");
        else if (textIs(connection->connectionType(), "connectionTypeRDP"))
            title = local("RDP settings", "[iOS] rdp settings item in settings");
        else if (textIs(connection->connectionType(), "connectionTypeZVP"))
            title = local("OMRA settings", "[iOS] rdp settings item in settings");
        // The key is derived from the connection, and the settings object is looked up for that
        // same connection, which keeps item and settings paired.
        addSubmodel(form, ZVCloudSettings::subsettingsKey(connection), title,
            settings->settingsForConnection(connection), submodelOptions);
    }
    addNotesSection(form);
    return form;
}

// Works in three steps: action buttons for iOS, then the part for the connection type, then viewer
// and cursor keys for the platform. Address and authentication fields are not part of it.
NSmartPtr<NMutableArray> ZVMobileModel::buildLiveForm(
    const NString* kind, const NDictionary* options, RFBServerSettings* settings)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    bool iOS = textIs(kind, "settingsModelKind.iOSLive");
    bool android = textIs(kind, "settingsModelKind.AndroidLive");
    if (iOS) {
        // The untitled header gives the buttons a section of their own. Disconnect comes first,
        // needs no option and is the one button marked destructive.
        addSectionHeader(form, nullptr, 0, nullptr, nullptr);
        addActionButton(form, "disconnect", "Disconnect", "Disconnect button", "action_disconnect", true);
        // With options set for "takeScreenshot" and "lockRemoteScreen", the section reads
        // Disconnect, Take screenshot, Lock remote screen: table order counts, not the order of
        // the options.
        for (const Action& action : kActions) {
            if (option(options, action.id))
                addActionButton(form, action.id, action.title, action.comment, action.icon, false);
        }
    }
    NSmartPtr<NString> type = settings->connectionType();
    if (textIs(type, "connectionTypeVNC")) {
        header(form, "VNC settings", "ZV settings VNC settings section");
        addVNCSettingsItems(settings, form, kind);
    } else if (textIs(type, "connectionTypeRDP")) {
        // Size and scale are offered only when the settings say the view can be resized.
        if (settings->boolForKey(NSTR("isViewResizeable")))
            addRDPDesktopSection(settings, form);
        if (settings->isClipboardAutoSyncAvailable()) {
            header(form, "Settings", "[mobile] RDP section settings");
            addKeys(form, { "clipboard.isAutoSyncEnabled" });
        }
        if (android) {
            header(form, "Keyboard", "[Droid] keyboard section header");
            addKeyboardKeys(settings, form);
        }
    } else if (textIs(type, "connectionTypeZVP")) {
        header(form, "Connection", "ZVP section settings");
        // A null list counts as empty, so neither the display choice nor any resolution item is
        // added.
        NSmartPtr<NArray> displays = settings->displayList();
        uint64_t count = displays != nullptr ? displays->count() : 0;
        // The first two entries are not single displays, so three entries mean at least one remote
        // display is listed.
        if (count >= 3)
            addKeys(form, { "zvp.activeDisplayID" });
        // The list as the own protocol writes it: combined, split, then remote display 0, 1...
        for (uint64_t entry = 2; entry < count && entry - 2 < uint64_t(ZVPSettings::kModeKeys); ++entry) {
            // Entry 2 maps to mode key 0. With a count of 4, entries 2 and 3 use keys 0 and 1, and
            // the loop also stops once the kModeKeys keys are used up. A record without modes is
            // skipped but still uses up its index, so if entry 2 is skipped, entry 3 keeps key 1.
            const NDictionary* record = queryInterfaceAs<NDictionary>(displays->rawObjectAtIndex(entry));
            NSmartPtr<NArray> modes = record != nullptr ? record->arrayForKey(NSTR("modes")) : nullptr;
            if (modes == nullptr || modes->count() == 0)
                continue;
            addDisplayResolutionSelect(ZVPSettings::displayModeKey(int32_t(entry - 2)), settings, form);
        }
        addKeys(form, { "zvp.qualityLevel" });
        if (settings->isClipboardAutoSyncAvailable())
            addKeys(form, { "clipboard.isAutoSyncEnabled" });
        addKeys(form, { "zvp.keyboardMode" });
    }
    if (iOS) {
        header(form, "Viewer", "[iOS] Viewer settings section header");
        addKeys(form, { "hideLocalCursor", "alwaysShowCursor" });
        // Scaling is pointless for a hidden cursor, so the key appears only while the local cursor
        // is shown.
        if (!settings->boolForKey(NSTR("hideLocalCursor")))
            addKeys(form, { "kZVAppSettingCursorScale" });
        addKeys(form, { "kZVAppSettingScrollInverted", "displayOnInViewer" });
        header(form, "Bluetooth mouse", "[iOS] Swiftpoint mouse settings section header");
        addKeys(form, { "kZVAppSettingMouseSensitivity", "kZVAppSettingMouseScrollSensitivity" });
    } else if (android) {
        // Added without a header, so on Android these keys join whichever section the branch above
        // opened last.
        addKeys(form, { "hideLocalCursor", "alwaysShowCursor" });
    }
    return form;
}
