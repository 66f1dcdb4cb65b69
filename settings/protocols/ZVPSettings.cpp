#include "settings/protocols/ZVPSettings.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NURL.h"
#include "settings/ZVConnInfoGS.h"
#include "settings/ZVEditorItems.h"

N_REGISTER_CLASS(ZVPSettings, RFBServerSettings)

namespace {

using namespace zveditor;

const char* const kLocalKeys[] = { "zvp.enableH264", "zvp.disableH264HWDec", "zvp.disableH264HWEnc", "zvp.enableHEVC",
    "zvp.disableHEVCHWDec", "zvp.disableHEVCHWEnc", "zvp.enableScaling", "zvp.enableSound", "zvp.qualityLevel",
    "zvp.activeDisplayID", "zvp.enablePrinting", "zvp.keyboardMode" };

// The title of display list entry i: combined, split, then the remote displays from 1.
NSmartPtr<NString> displayTitle(const NObject* entry, uint64_t index)
{
    const NDictionary* record = queryInterfaceAs<NDictionary>(entry);
    auto intOf = [&](NString* key) {
        NSmartPtr<NNumber> number = record != nullptr ? record->numberObjectForKey(key) : nullptr;
        return number != nullptr ? number->intValue() : 0;
    };
    int32_t width = intOf(NSTR("width"));
    int32_t height = intOf(NSTR("height"));
    if (index == 0)
        return NString::stringWithFormat(NLocalizedString("Combined %dx%d", "ZVP display selector"), width, height);
    if (index == 1)
        return NString::stringWithFormat(NLocalizedString("Splitted %dx%d", "ZVP display selector"), width, height);
    return NString::stringWithFormat(
        NLocalizedString("Display %d: %dx%d", "ZVP display selector"), int32_t(index - 1), width, height);
}

} // namespace

bool ZVPSettings::acceptsConnectionType(const NString* type) const
{
    return type != nullptr && type->isEqual(NSTR("connectionTypeZVP"));
}

void ZVPSettings::addSharedProtocolKeys(NMutableArray* keys) const
{
    keys->addObject(NSTR("zvp.port"));
    if (isStorableAuthType(intForKey(NSTR("zvp.authType"))))
        keys->addObject(NSTR("zvp.authType"));
    NSmartPtr<NString> kind = stringForKey(NSTR("agent.useAgentKind"));
    if (kind != nullptr && kind->isEqual(NSTR("agent.useAgentNone")))
        keys->addObject(NSTR("zvp.protocol"));
}

void ZVPSettings::addLocalProtocolKeys(NMutableArray* keys) const
{
    for (const char* key : kLocalKeys)
        keys->addObject(NString::stringWithUTF8String(key));
}

NSmartPtr<NObject> ZVPSettings::defaultValueForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (key->isEqual(NSTR("zvp.protocol")))
        return NSTR("zvp.protocol.tcp");
    if (key->isEqual(NSTR("zvp.authType")))
        return NNumber::numberWithInt(-1);
    if (key->isEqual(NSTR("zvp.needStoreAuth")) || key->isEqual(NSTR("zvp.enableH264"))
        || key->isEqual(NSTR("zvp.enableHEVC")) || key->isEqual(NSTR("zvp.enableScaling"))
        || key->isEqual(NSTR("zvp.enableSound")) || key->isEqual(NSTR("clipboard.isAutoSyncEnabled")))
        return NNumber::trueNumber();
    if (key->isEqual(NSTR("zvp.disableH264HWDec")) || key->isEqual(NSTR("zvp.disableH264HWEnc"))
        || key->isEqual(NSTR("zvp.disableHEVCHWDec")) || key->isEqual(NSTR("zvp.disableHEVCHWEnc"))
        || key->isEqual(NSTR("zvp.enablePrinting")))
        return NNumber::falseNumber();
    if (key->isEqual(NSTR("zvp.qualityLevel")))
        return NSTR("zvp.qualityLevel.balanced");
    if (key->isEqual(NSTR("zvp.activeDisplayID")))
        return NNumber::numberWithUnsignedInt(kCombinedDisplay);
    if (key->isEqual(NSTR("zvp.keyboardMode")))
        return NSTR("zvp.keyboardModeUnicode");
    return nullptr;
}

// ---- Authentication and its credentials ----

void ZVPSettings::takeSecretsFromKeychainItem(const NDictionary* item)
{
    if (NSmartPtr<NString> user = item->stringObjectForKey(NSTR("zvpUsername")))
        setValueForKey(user, NSTR("zvp.username"));
    if (NSmartPtr<NString> password = item->stringObjectForKey(NSTR("zvpPassword")))
        setValueForKey(password, NSTR("zvp.password"));
}

void ZVPSettings::putSecretsIntoKeychainItem(NMutableDictionary* item) const
{
    if (!needStoreAuth())
        return;
    int32_t type = intForKey(NSTR("zvp.authType"));
    if (type == 6) {
        if (NSmartPtr<NString> user = m_settings->stringObjectForKey(NSTR("zvp.username")))
            item->setObject(user, NSTR("zvpUsername"));
    }
    if (type == 5 || type == 6) {
        if (NSmartPtr<NString> password = m_settings->stringObjectForKey(NSTR("zvp.password")))
            item->setObject(password, NSTR("zvpPassword"));
    }
}

bool ZVPSettings::needStoreAuth() const
{
    return boolForKey(NSTR("zvp.needStoreAuth")) && isStorableAuthType(intForKey(NSTR("zvp.authType")));
}

void ZVPSettings::setNeedStoreAuth(bool flag)
{
    markSecretsModified();
    setBoolForKey(flag, NSTR("zvp.needStoreAuth"));
}

NSmartPtr<NArray> ZVPSettings::secretKeys() const
{
    NSmartPtr<NMutableArray> keys = NMutableArray::arrayWithArray(RFBServerSettings::secretKeys());
    keys->addObject(NSTR("zvp.username"));
    keys->addObject(NSTR("zvp.password"));
    return keys;
}

void ZVPSettings::forgetPasswords()
{
    markSecretsModified();
    setValueForKey(nullptr, NSTR("zvp.authType"));
    setValueForKey(nullptr, NSTR("zvp.username"));
    setValueForKey(nullptr, NSTR("zvp.password"));
}

void ZVPSettings::dropUnstoredSecrets()
{
    RFBServerSettings::dropUnstoredSecrets();
    if (!needStoreAuth())
        forgetPasswords();
}

NSmartPtr<NString> ZVPSettings::userName() const
{
    ensureSecretsLoaded();
    return stringForKey(NSTR("zvp.username"));
}

void ZVPSettings::applyURLParameters(const NDictionary* parameters)
{
    if (parameters == nullptr)
        return;
    NSmartPtr<NNumber> port = parameters->numberObjectForKey(NSTR("urlPort"));
    if (port == nullptr)
        port = parameters->numberObjectForKey(NSTR("port"));
    if (port != nullptr)
        setIntForKey(port->intValue(), NSTR("zvp.port"));

    auto text = [&](NString* name) { return parameters->stringObjectForKey(name); };
    if (NSmartPtr<NString> user = text(NSTR("username"))) {
        ensureSecretsLoaded();
        setIntForKey(6, NSTR("zvp.authType"));
        setValueForKey(user, NSTR("zvp.username"));
        // An absent password removes a stored one: it belonged to whoever logged in before.
        setValueForKey(text(NSTR("password")), NSTR("zvp.password"));
    } else if (NSmartPtr<NString> code = text(NSTR("accessCode"))) {
        ensureSecretsLoaded();
        setIntForKey(5, NSTR("zvp.authType"));
        setValueForKey(code, NSTR("zvp.password"));
    } else if (NSmartPtr<NString> auth = text(NSTR("auth"))) {
        ensureSecretsLoaded();
        if (auth->isEqual(NSTR("askObserve")))
            setIntForKey(2, NSTR("zvp.authType"));
        else if (auth->isEqual(NSTR("askControl")))
            setIntForKey(3, NSTR("zvp.authType"));
        else if (auth->isEqual(NSTR("askFT")))
            setIntForKey(8, NSTR("zvp.authType"));
    }
    if (NSmartPtr<NString> scaling = text(NSTR("scaling")))
        setBoolForKey(scaling->intValue() != 0, NSTR("zvp.enableScaling"));
    if (NSmartPtr<NString> sound = text(NSTR("sound")))
        setBoolForKey(sound->intValue() != 0, NSTR("zvp.enableSound"));
    if (NSmartPtr<NString> quality = text(NSTR("quality"))) {
        if (quality->isEqual(NSTR("smooth")))
            setValueForKey(NSTR("zvp.qualityLevel.smooth"), NSTR("zvp.qualityLevel"));
        else if (quality->isEqual(NSTR("sharp")))
            setValueForKey(NSTR("apple.qualityLevel.sharp"), NSTR("zvp.qualityLevel"));
        else if (quality->isEqual(NSTR("balanced")))
            setValueForKey(NSTR("zvp.qualityLevel.balanced"), NSTR("zvp.qualityLevel"));
    }
    RFBServerSettings::applyURLParameters(parameters);
}

bool ZVPSettings::offersUserAuthType(const NArray* types)
{
    for (uint64_t i = 0; types != nullptr && i < types->count(); ++i) {
        const NNumber* type = queryInterfaceAs<NNumber>(types->rawObjectAtIndex(i));
        if (type != nullptr && type->int64Value() != 4 && type->int64Value() != 9)
            return true;
    }
    return false;
}

// ---- Port and validation ----

int32_t ZVPSettings::port() const
{
    NSmartPtr<NNumber> port = numberForKey(NSTR("zvp.port"));
    return port != nullptr ? int32_t(port->int64Value()) : kDefaultPort;
}

void ZVPSettings::setPort(int32_t port)
{
    setInt64ForKey(port, NSTR("zvp.port"));
}

NSmartPtr<NMutableArray> ZVPSettings::validate()
{
    NSmartPtr<NMutableArray> errors = RFBServerSettings::validate();
    if (ZVConnInfoGS::usesCloudAgent(this))
        return errors;
    // Read whole, so that a stored 2^32 + 5850 is not taken for 5850.
    NSmartPtr<NNumber> stored = numberForKey(NSTR("zvp.port"));
    int64_t port = stored != nullptr ? stored->int64Value() : kDefaultPort;
    if (port < 1 || port > 65535)
        addValidateError(errors, this, NSTR("zvp.port"), NSTR("errorServerPort"));
    return errors;
}

// ---- Remote displays and their modes ----

bool ZVPSettings::hasDisplaySelection() const
{
    NSmartPtr<NArray> displays = displayList();
    return displays != nullptr && displays->count() > 2;
}

NSmartPtr<NArray> ZVPSettings::displayList() const
{
    return valueForKey(NSTR("zvp.display.list")).as<NArray>();
}

void ZVPSettings::setDisplayList(const NArray* displays)
{
    m_settings->setOrRemoveObject(const_cast<NArray*>(displays), NSTR("zvp.display.list"));
}

uint32_t ZVPSettings::activeDisplayId() const
{
    NSmartPtr<NNumber> id = numberForKey(NSTR("zvp.activeDisplayID"));
    return id != nullptr ? id->unsignedIntValue() : kCombinedDisplay;
}

void ZVPSettings::setActiveDisplayId(uint32_t displayId)
{
    m_settings->setObject(NNumber::numberWithUnsignedInt(displayId), NSTR("zvp.activeDisplayID"));
}

NSmartPtr<NArray> ZVPSettings::displayTitles() const
{
    NSmartPtr<NArray> displays = displayList();
    if (displays == nullptr)
        return nullptr;
    NSmartPtr<NMutableArray> titles = NMutableArray::array();
    for (uint64_t i = 0; i < displays->count(); ++i)
        titles->addObject(displayTitle(displays->rawObjectAtIndex(i), i));
    return titles;
}

NSmartPtr<NString> ZVPSettings::displayModeKey(int32_t index)
{
    if (index < 0 || index >= kModeKeys)
        return nullptr;
    return NString::stringWithCFormat("zvp.display%dModeID", index);
}

int32_t ZVPSettings::displayIndexOfModeKey(const NString* key)
{
    for (int32_t index = 0; key != nullptr && index < kModeKeys; ++index) {
        if (key->isEqual(displayModeKey(index)))
            return index;
    }
    return -1;
}

NSmartPtr<NNumber> ZVPSettings::displayModeIdForDisplay(int32_t index) const
{
    NSmartPtr<NString> key = displayModeKey(index);
    return key != nullptr ? m_settings->numberObjectForKey(key) : nullptr;
}

void ZVPSettings::setDisplayModeIdForDisplay(int32_t index, uint32_t modeId)
{
    if (NSmartPtr<NString> key = displayModeKey(index))
        m_settings->setObject(NNumber::numberWithUnsignedInt(modeId), key);
}

// ---- Editors ----

NSmartPtr<NDictionary> ZVPSettings::itemForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (key->isEqual(NSTR("zvp.port")))
        return prompted(NSTR("int"), NSTR("promptZVPPort"));
    if (key->isEqual(NSTR("zvp.username")))
        return prompted(NSTR("string"), NSTR("promptZVPUsername"));
    if (key->isEqual(NSTR("zvp.authType"))) {
        return item(NSTR("select"), numbers({ -1, 0, 5, 6 }),
            localized({ { "Ask if needed", "ZVP auth ask if needed" }, { "No authentication", "ZVP auth no auth" },
                { "Access code", "ZVP auth access code" },
                { "Remote workload credentials", "ZVP auth system logon" } }));
    }
    if (key->isEqual(NSTR("zvp.qualityLevel")))
        return item(NSTR("select"),
            texts({ "zvp.qualityLevel.smooth", "zvp.qualityLevel.balanced", "apple.qualityLevel.sharp" }));
    if (key->isEqual(NSTR("zvp.activeDisplayID"))) {
        // Entries without a "displayId" number cannot be chosen: value and title are left out together.
        NSmartPtr<NMutableArray> values = NMutableArray::array();
        NSmartPtr<NMutableArray> titles = NMutableArray::array();
        NSmartPtr<NArray> displays = displayList();
        for (uint64_t i = 0; displays != nullptr && i < displays->count(); ++i) {
            const NDictionary* record = queryInterfaceAs<NDictionary>(displays->rawObjectAtIndex(i));
            NSmartPtr<NNumber> id = record != nullptr ? record->numberObjectForKey(NSTR("displayId")) : nullptr;
            if (id == nullptr)
                continue;
            values->addObject(NNumber::numberWithUnsignedInt(id->unsignedIntValue()));
            titles->addObject(displayTitle(record, i));
        }
        return item(NSTR("select"), values, titles);
    }
    if (key->isEqual(NSTR("zvp.keyboardMode")))
        return item(NSTR("select"), texts({ "zvp.keyboardModeUnicode", "zvp.keyboardModeKeysyms" }));
    return RFBServerSettings::itemForKey(key);
}

// ---- VNC location files ----

namespace {

// Whether the URL text writes a port itself: the parsed URL fills in its scheme's default, which a
// VNC computer must not take over from another scheme.
bool writesPort(const NString* text)
{
    std::u16string_view rest = text->view();
    size_t start = rest.find(u"//");
    if (start == rest.npos)
        return false;
    rest.remove_prefix(start + 2);
    rest = rest.substr(0, rest.find_first_of(u"/?#"));
    size_t at = rest.rfind(u'@');
    if (at != rest.npos)
        rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == u'[') {
        size_t close = rest.find(u']');
        return close != rest.npos && close + 1 < rest.size() && rest[close + 1] == u':';
    }
    return rest.find(u':') != rest.npos;
}

} // namespace

int32_t ZVPSettings::importVNCLocationFile(
    const NString* name, const NData* data, NKeychain* keychain, NSmartPtr<RFBServerSettings>& settings)
{
    if (data == nullptr)
        return -1;
    NSmartPtr<NDictionary> root = NPropertyList::readXMLData(data).as<NDictionary>();
    NSmartPtr<NString> text = root != nullptr ? root->stringObjectForKey(NSTR("URL")) : nullptr;
    NSmartPtr<NURL> url = text != nullptr ? NURL::URLWithString(text) : nullptr;
    if (url == nullptr)
        return -1;
    NSmartPtr<RFBServerSettings> made
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), name, url->host(), keychain);
    if (url->port() != nullptr && writesPort(text))
        made->setPort(url->port()->intValue());
    settings = made;
    return 0;
}
