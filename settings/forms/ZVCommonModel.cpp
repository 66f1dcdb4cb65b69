/*
 * Finds the registered form model for a kind of computer, lets it build the form, and supplies the
 * section builders that such models share. A form is an array that mixes bare setting keys with
 * complete item dictionaries, and the builders append to it in display order. Several of them read
 * the current settings to decide which items follow, so the form has to be built again after a
 * setting such as the security type or the server type changes. Nothing here writes to the
 * settings.
 */
#include "settings/forms/ZVCommonModel.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVServerServices.h"
#include "settings/protocols/ZVPSettings.h"

namespace {

// Null matches no text, so callers can pass a setting that may be absent without checking it
// first.
bool textIs(const NString* text, const char* expected)
{
    return text != nullptr && text->isEqual(NString::stringWithUTF8String(expected));
}

void addKey(NMutableArray* form, const char* key)
{
    form->addObject(NString::stringWithUTF8String(key));
}

// The pairs hold raw pointers and own nothing. Values made inside the call's argument list live
// until the full expression ends, which is long enough for the dictionary to be filled.
NSmartPtr<NMutableDictionary> literal(std::initializer_list<std::pair<const char*, NObject*>> pairs)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        item->setObject(value, NString::stringWithUTF8String(key));
    return item;
}

} // namespace

bool ZVCommonModel::isLiveKind(const NString* kind)
{
    if (kind == nullptr)
        return false;
    // The comparison is on the whole text, so "settingsModelKind.Android" is not live while
    // "settingsModelKind.AndroidLive" is. A new live kind has to be added here, or its form will
    // show the items that are left out during a session.
    return kind->isEqual(NSTR("settingsModelKind.iOSLive")) || kind->isEqual(NSTR("settingsModelKind.AndroidLive"))
        || kind->isEqual(NSTR("settingsModelKind.Live"));
}

NSmartPtr<ZVCommonModel> ZVCommonModel::modelForKind(const NString* kind, const NDictionary* options)
{
    if (kind == nullptr)
        return nullptr;
    NSmartPtr<NClassFactory> registry = NClassFactory::shared();
    uint64_t count = registry->implementationCount(kNClassFactoryById, kClassName);
    for (uint64_t index = 0; index < count; ++index) {
        // An instance that is not a form model becomes null and is passed over. The lowest index
        // that accepts wins, so when two models accept the same kind, the order of registration
        // decides between them.
        NSmartPtr<ZVCommonModel> model
            = registry->createInstance(kNClassFactoryById, kClassName, index).as<ZVCommonModel>();
        if (model != nullptr && model->acceptsKind(kind, options))
            return model;
    }
    return nullptr;
}

NSmartPtr<NArray> ZVCommonModel::formForKind(const NString* kind, const NDictionary* options, ZVSettingsModel* settings)
{
    NSmartPtr<ZVCommonModel> model = modelForKind(kind, options);
    NSmartPtr<NArray> form = model != nullptr ? model->buildForm(kind, options, settings) : nullptr;
    // No matching model and a model that returns null end the same way, so the caller can go
    // through the result without a null check.
    return form != nullptr ? form : NArray::emptyArray();
}

bool ZVCommonModel::option(const NDictionary* options, const char* key)
{
    NSmartPtr<NNumber> value
        = options != nullptr ? options->numberObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
    // A missing dictionary and a missing number both read as false, so an option is off unless it
    // is given.
    return value != nullptr && value->boolValue();
}

bool ZVCommonModel::usesStoredCredential(const ZVSettingsModel* settings)
{
    NSmartPtr<NString> uid = settings != nullptr ? settings->stringForKey(NSTR("commonCredentialUID")) : nullptr;
    // The identifier alone is not enough: one that the server list service does not know counts as
    // no credential, and the form then asks for the computer's own security data.
    return uid != nullptr && ZVServerListService::knowsCommonCredential(uid);
}

void ZVCommonModel::addCommonCredentialItem(NMutableArray* form)
{
    form->addObject(literal({ { "type", NSTR("commonCredentialUID") }, { "id", NSTR("commonCredentialUID") },
        { "localizedTitle", NLocalizedString("Use credentials", "[Common] Server Settings - label") } }));
}

void ZVCommonModel::addVNCAuthenticationItems(RFBServerSettings* settings, NMutableArray* form)
{
    addCommonCredentialItem(form);
    // A stored credential replaces the computer's own login, so the security type and its fields
    // are left out.
    if (usesStoredCredential(settings))
        return;
    addKey(form, "securityType");
    // Tells an unset type from a stored number. Until one is chosen, the form ends with the
    // selector.
    if (settings->valueForKey(NSTR("securityType")) == nullptr)
        return;
    // Adds the login fields of the chosen type, each type with its own key prefix, so values
    // entered for one are not shown for another. Type 2 asks for a password only; with 30 the form
    // gets securityType, apple.username and apple.password. A number not listed adds no fields.
    switch (settings->intForKey(NSTR("securityType"))) {
    case 2:
        addKey(form, "vncPassword");
        break;
    case 30:
        addKey(form, "apple.username");
        addKey(form, "apple.password");
        break;
    case 113:
        addKey(form, "ultra.username");
        addKey(form, "ultra.password");
        break;
    case 259:
        addKey(form, "plain.username");
        addKey(form, "plain.password");
        break;
    default:
        break;
    }
}

void ZVCommonModel::addVNCSettingsItems(RFBServerSettings* settings, NMutableArray* form, const NString* kind)
{
    if (!textIs(settings->connectionType(), "connectionTypeVNC"))
        return;
    // During a session the server type and the Apple encryption mode are left out, while the
    // display and clipboard items further down appear only then.
    bool live = isLiveKind(kind);
    if (!live)
        addKey(form, "serverType");
    if (textIs(kind, "settingsModelKind.Android") || textIs(kind, "settingsModelKind.AndroidLive")) {
        addKey(form, "droid.keyboardType");
        addKey(form, "serverKeyboardLayout");
    }
    NSmartPtr<NString> serverType = settings->stringForKey(NSTR("serverType"));
    // Without a server type, the items that depend on it are skipped and the form goes straight on
    // to hideLocalCursor.
    if (serverType != nullptr) {
        if (textIs(serverType, "apple")) {
            if (!live)
                addKey(form, "apple.encryptionMode");
            addKey(form, "apple.qualityLevel");
            addKey(form, "apple.serverScalingEnabled");
            if (live) {
                NSmartPtr<NArray> displays = settings->displayList();
                // The display choice needs at least three list entries; a missing or shorter list
                // gives none.
                if (displays != nullptr && displays->count() >= 3)
                    addKey(form, "apple.activeDisplayID");
                if (settings->boolForKey(NSTR("apple.displayTypeSupported")))
                    addKey(form, "apple.displayType");
            }
        } else {
            // The host system is asked for unless the type is one of these three. So
            // "serverType.auto" gets hostOS, vnc.keyboardMode and the two generic keys, while
            // "ultra" gets only the generic ones.
            if (!textIs(serverType, "ultra") && !textIs(serverType, "x11vnc") && !textIs(serverType, "serverType.vine"))
                addKey(form, "hostOS");
            if (textIs(serverType, "serverType.auto") || textIs(serverType, "other"))
                addKey(form, "vnc.keyboardMode");
            addKey(form, "generic.preferredEncodings");
            addKey(form, "generic.preferredBpp");
        }
        // An Apple server whose keyboard mode already sends the clipboard is not offered automatic
        // sync. The flag counts only for the "apple" type, so a value left over from an earlier
        // type has no effect on other servers.
        bool appleSendsClipboard
            = textIs(serverType, "apple") && settings->boolForKey(NSTR("apple.keyboardModeSendClipboard"));
        if (live && settings->isClipboardAutoSyncAvailable() && !appleSendsClipboard)
            addKey(form, "clipboard.isAutoSyncEnabled");
    }
    addKey(form, "hideLocalCursor");
}

void ZVCommonModel::addSSHTunnelSelector(
    RFBServerSettings*, NMutableArray* form, bool disabled, bool withHeader, bool withHint)
{
    if (withHeader)
        addSectionHeader(form, NLocalizedString("SSH tunnel ", "SSH section"), 0, nullptr, NSTR("ssh"));
    NSmartPtr<NMutableDictionary> item = literal({ { "type", NSTR("sshServer") }, { "id", NSTR("ssh.tunnelUID") } });
    // The key is set only for a disabled selector and is otherwise absent. The selector itself is
    // appended either way, so it stays visible, and the hint tells why it cannot be used.
    if (disabled)
        item->setObject(NNumber::trueNumber(), NSTR("isDisabled"));
    form->addObject(item);
    if (disabled && withHint)
        addHint(form, NLocalizedString("You can only use SSH tunnel if the RD gateway is disabled.", "SSH disabled"));
}

void ZVCommonModel::addRDGatewaySelector(
    RFBServerSettings*, NMutableArray* form, bool disabled, bool withHeader, bool withHint)
{
    if (withHeader)
        addSectionHeader(form, NLocalizedString("RD gateway", "ZV settings section RD gateway"), 0, nullptr, nullptr);
    // Built like the SSH selector, with the hint naming the opposite condition. Callers get the
    // disabled flag for each from the matching check below.
    NSmartPtr<NMutableDictionary> item = literal({ { "type", NSTR("rdGatewayUID") }, { "id", NSTR("rdpTsg.UID") } });
    if (disabled)
        item->setObject(NNumber::trueNumber(), NSTR("isDisabled"));
    form->addObject(item);
    if (disabled && withHint)
        addHint(form, NLocalizedString("You can only use RD gateway if the SSH tunnel is disabled.", "TSG disabled"));
}

bool ZVCommonModel::sshTunnelSelectorDisabled(const RFBServerSettings* settings)
{
    // Either sign of a gateway is enough. With rdp.tsgEnabled false but an rdpTsg.UID still
    // stored, the SSH selector stays disabled until that key is removed as well.
    return settings->boolForKey(NSTR("rdp.tsgEnabled")) || settings->valueForKey(NSTR("rdpTsg.UID")) != nullptr;
}

bool ZVCommonModel::rdGatewaySelectorDisabled(const RFBServerSettings* settings)
{
    // The mirror image of the check above, with the tunnel's flag and identifier. The two have to
    // change together to keep the selectors excluding each other.
    return settings->boolForKey(NSTR("ssh.useTunnel")) || settings->valueForKey(NSTR("ssh.tunnelUID")) != nullptr;
}

void ZVCommonModel::addAgentItems(RFBServerSettings* settings, NMutableArray* form, bool editable)
{
    addKey(form, "agent.useAgentKind");
    // A kind that is neither local nor cloud, or is null, leaves just the kind selector in the
    // form.
    NSmartPtr<NString> kind = settings->agentKind();
    if (textIs(kind, "agent.useLocal")) {
        addKey(form, "address");
        addKey(form, "agent.port");
    } else if (textIs(kind, "agent.useCloud")) {
        // When not editable, the computer ID is still shown but disabled. The flag has no
        // influence on the local agent's address and port.
        addString(form, NSTR("agent.machineUID"), NLocalizedString("Computer ID", "Agent Machine UID"),
            NLocalizedString("computer ID", "Agent Machine UID prompt"), false, !editable);
    }
}

void ZVCommonModel::addZVPProtocolSelect(NMutableArray* form)
{
    form->addObject(literal({ { "type", NSTR("select") }, { "id", NSTR("zvp.protocol") },
        { "values", NArray::arrayWithObjects2(NSTR("zvp.protocol.tcp"), NSTR("zvp.protocol.udp")) },
        { "friendlyValues", NArray::arrayWithObjects2(NSTR("TCP"), NSTR("UDP")) },
        { "localizedTitle", NLocalizedString("Protocol", "Direct OMRA protocol selection") } }));
}

void ZVCommonModel::addDisplayResolutionSelect(const NString* modeKey, RFBServerSettings* settings, NMutableArray* form)
{
    int32_t display = ZVPSettings::displayIndexOfModeKey(modeKey);
    bool macHost = textIs(settings->hostOS(), "macosx");
    NSmartPtr<NMutableArray> values = NMutableArray::array();
    NSmartPtr<NMutableArray> friendlyValues = NMutableArray::array();
    NSmartPtr<NArray> displays = settings->displayList();
    // The list the own protocol writes: combined, split, then remote display 0, 1...
    uint64_t index = display >= 0 ? uint64_t(display) + 2 : UINT64_MAX;
    // A negative display number became the largest index, which fails the count check like any
    // other index past the end. With three entries, display 0 reads entry 2, while display 1 would
    // need entry 3 and gets no modes.
    const NDictionary* entry = displays != nullptr && index < displays->count()
        ? queryInterfaceAs<NDictionary>(displays->rawObjectAtIndex(index))
        : nullptr;
    if (NSmartPtr<NArray> modes = entry != nullptr ? entry->arrayForKey(NSTR("modes")) : nullptr) {
        // A sorted copy: the stored list is left as it is, whatever its class.
        NSmartPtr<NMutableArray> sorted = NMutableArray::arrayWithArray(modes);
        RFBServerSettings::sortDisplayModes(sorted);
        for (uint64_t i = 0; i < sorted->count(); ++i) {
            const NDictionary* mode = queryInterfaceAs<NDictionary>(sorted->rawObjectAtIndex(i));
            NObject* modeId = mode != nullptr ? mode->objectForKey(NSTR("modeId")).get() : nullptr;
            // A mode without an identifier is skipped before either array grows, which keeps each
            // description at the position of its value.
            if (modeId == nullptr)
                continue;
            values->addObject(modeId);
            friendlyValues->addObject(RFBServerSettings::displayModeDescription(mode, macHost));
        }
    }
    NSmartPtr<NString> title = NLocalizedString("Display resolution", "Display Resolution");
    // With more than two entries the title carries a number that starts at 1, so display 0 reads
    // "Display 1 resolution".
    if (displays != nullptr && displays->count() > 2)
        title = NString::stringWithFormat(NLocalizedString("Display %d resolution", "Display Resolution"), display + 1);
    // The item is appended even when no modes were found, with two empty lists. The cast is needed
    // because the item takes non-const objects; the key is not changed here.
    form->addObject(literal({ { "id", const_cast<NString*>(modeKey) }, { "localizedTitle", title.get() },
        { "values", values.get() }, { "friendlyValues", friendlyValues.get() }, { "type", NSTR("select") } }));
}
