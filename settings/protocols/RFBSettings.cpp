#include "settings/protocols/RFBSettings.h"

#include <initializer_list>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/text/NLocalization.h"
#include "settings/ZVEditorItems.h"

N_REGISTER_CLASS(RFBSettings, RFBServerSettings)

namespace {

using namespace zveditor;

struct Encoding {
    int32_t number;
    const char* name;
};

constexpr Encoding kEncodings[] = {
    { 2, "RRE" },
    { 4, "CoRRE" },
    { 5, "Hextile" },
    { 6, "Zlib" },
    { 7, "Tight" },
    { 8, "ZlibHex" },
    { 9, "Ultra" },
    { 16, "ZRLE" },
};

// The order of preference of a new computer; "Ultra" is not asked for.
constexpr int32_t kDefaultEncodings[] = { 6, 16, 8, 7, 5, 4, 2 };

bool keyIs(const NString* key, const char* name)
{
    return key->isEqual(NString::stringWithUTF8String(name));
}

int32_t intOf(const NDictionary* record, NString* key)
{
    NSmartPtr<NNumber> number = record != nullptr ? record->numberObjectForKey(key) : nullptr;
    return number != nullptr ? number->intValue() : 0;
}

// The stored pair [number, enabled] of a presented or stored pair; null for anything that is no
// two-element array. A name is stored by its number (-1 when unknown), a number as it is.
NSmartPtr<NArray> storedPair(const NObject* pair)
{
    const NArray* array = queryInterfaceAs<NArray>(pair);
    if (array == nullptr || array->count() != 2)
        return nullptr;
    NObject* first = array->rawObjectAtIndex(0);
    NSmartPtr<NNumber> number;
    if (NNumber* given = queryInterfaceAs<NNumber>(first))
        number = NNumber::numberWithInt(given->intValue());
    else
        number = NNumber::numberWithInt(RFBSettings::encodingNumber(queryInterfaceAs<NString>(first)));
    NNumber* enabled = queryInterfaceAs<NNumber>(array->rawObjectAtIndex(1));
    return NArray::arrayWithObjects2(number, enabled != nullptr ? enabled : NNumber::falseNumber().get());
}

// The presented pair [name, enabled] of a stored one; a number without a name stays a number, so
// that the pair survives an edit.
NSmartPtr<NArray> presentedPair(const NObject* pair)
{
    const NArray* array = queryInterfaceAs<NArray>(pair);
    if (array == nullptr || array->count() != 2)
        return nullptr;
    NNumber* number = queryInterfaceAs<NNumber>(array->rawObjectAtIndex(0));
    NNumber* enabled = queryInterfaceAs<NNumber>(array->rawObjectAtIndex(1));
    if (number == nullptr)
        return nullptr;
    NSmartPtr<NString> name = RFBSettings::encodingName(number->intValue());
    return NArray::arrayWithObjects2(name != nullptr ? static_cast<NObject*>(name.get()) : number,
        enabled != nullptr ? enabled : NNumber::falseNumber().get());
}

} // namespace

// ---- Encodings ----

NSmartPtr<NString> RFBSettings::encodingName(int32_t number)
{
    for (const Encoding& encoding : kEncodings) {
        if (encoding.number == number)
            return NString::stringWithUTF8String(encoding.name);
    }
    return nullptr;
}

int32_t RFBSettings::encodingNumber(const NString* name)
{
    if (name == nullptr)
        return -1;
    for (const Encoding& encoding : kEncodings) {
        if (keyIs(name, encoding.name))
            return encoding.number;
    }
    return -1;
}

void RFBSettings::setPreferredEncodings(const NArray* encodings)
{
    if (encodings == nullptr)
        m_settings->removeObjectForKey(NSTR("generic.preferredEncodings"));
    else
        setValueForKey(NArray::arrayWithArray(encodings), NSTR("generic.preferredEncodings"));
}

// ---- Lookup and store ----

NSmartPtr<NObject> RFBSettings::valueForKey(const NString* key) const
{
    if (key == nullptr || !key->isEqual(NSTR("generic.preferredEncodings")))
        return RFBServerSettings::valueForKey(key);
    NSmartPtr<NArray> stored = m_settings->arrayForKey(NSTR("generic.preferredEncodings"));
    if (stored == nullptr)
        stored = defaultValueForKey(key).as<NArray>();
    NSmartPtr<NMutableArray> presented = NMutableArray::array();
    for (uint64_t i = 0; i < stored->count(); ++i) {
        if (NSmartPtr<NArray> pair = presentedPair(stored->rawObjectAtIndex(i)))
            presented->addObject(pair);
    }
    return presented;
}

int32_t RFBSettings::setValueForKey(NObject* value, const NString* key)
{
    if (key == nullptr)
        return 0;
    if (key->isEqual(NSTR("generic.preferredEncodings"))) {
        NSmartPtr<NMutableArray> stored;
        if (const NArray* pairs = queryInterfaceAs<NArray>(value)) {
            stored = NMutableArray::array();
            for (uint64_t i = 0; i < pairs->count(); ++i) {
                if (NSmartPtr<NArray> pair = storedPair(pairs->rawObjectAtIndex(i)))
                    stored->addObject(pair);
            }
        }
        m_settings->setOrRemoveObject(stored, NSTR("generic.preferredEncodings"));
    } else if (key->isEqual(NSTR("generic.preferredBpp"))) {
        NNumber* bpp = queryInterfaceAs<NNumber>(value);
        int32_t bits = bpp != nullptr ? bpp->intValue() : 0;
        if (bits == 8 || bits == 16 || bits == 32)
            m_settings->setObject(bpp, NSTR("generic.preferredBpp"));
        else
            m_settings->removeObjectForKey(NSTR("generic.preferredBpp"));
    } else if (key->isEqual(NSTR("serverType"))) {
        NString* type = queryInterfaceAs<NString>(value);
        m_settings->setOrRemoveObject(type, NSTR("serverType"));
        // The kind of server tells the system it runs on.
        if (type != nullptr && type->isEqual(NSTR("x11vnc")))
            m_settings->setObject(NSTR("linux"), NSTR("hostOS"));
        else if (type != nullptr && (type->isEqual(NSTR("apple")) || type->isEqual(NSTR("serverType.vine"))))
            m_settings->setObject(NSTR("macosx"), NSTR("hostOS"));
    } else {
        return RFBServerSettings::setValueForKey(value, key);
    }
    fillCommonDefaults();
    normalizeValues();
    return 0;
}

void RFBSettings::normalizeValues()
{
    if (isAppleServer() && preferredBpp() == 8)
        setPreferredBpp(NNumber::numberWithInt(16));
    fillCommonDefaults();
}

bool RFBSettings::acceptsConnectionType(const NString* type) const
{
    return type != nullptr && type->isEqual(NSTR("connectionTypeVNC"));
}

void RFBSettings::addSharedProtocolKeys(NMutableArray* keys) const
{
    for (const char* key : { "port", "ard.port", "securityType", "serverType", "hostOS", "vnc.keyboardMode",
             "apple.keyboardModeSendClipboard", "apple.autoUpdateFramebuffer", "droid.keyboardType",
             "serverKeyboardLayout", "wantsCursorBitmap", "wantsCursorPosition" })
        keys->addObject(NString::stringWithUTF8String(key));
}

void RFBSettings::addLocalProtocolKeys(NMutableArray* keys) const
{
    for (const char* key :
        { "generic.preferredEncodings", "generic.preferredBpp", "apple.qualityLevel", "apple.serverScalingEnabled",
            "apple.encryptionMode", "vnc.keyboardType", "apple.activeDisplayID", "vnc.certStore" })
        keys->addObject(NString::stringWithUTF8String(key));
}

NSmartPtr<NObject> RFBSettings::defaultValueForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (key->isEqual(NSTR("securityType")))
        return NNumber::numberWithInt(-1);
    if (key->isEqual(NSTR("serverType")))
        return NSTR("serverType.auto");
    if (key->isEqual(NSTR("vnc.keyboardMode")))
        return NSTR("vnc.keyboardModeUnicode");
    if (key->isEqual(NSTR("vnc.keyboardType")))
        return NSTR("vnc.keyboardTypeANSI");
    if (key->isEqual(NSTR("apple.keyboardModeSendClipboard")))
        return NNumber::falseNumber();
    if (key->isEqual(NSTR("apple.autoUpdateFramebuffer")) || key->isEqual(NSTR("apple.serverScalingEnabled"))
        || key->isEqual(NSTR("wantsCursorBitmap")) || key->isEqual(NSTR("wantsCursorPosition"))
        || key->isEqual(NSTR("needStoreAuth")) || key->isEqual(NSTR("clipboard.isAutoSyncEnabled")))
        return NNumber::trueNumber();
    if (key->isEqual(NSTR("apple.qualityLevel")))
        return NSTR("apple.qualityLevelHigh");
    if (key->isEqual(NSTR("apple.encryptionMode")))
        return NSTR("apple.encryptionMode.passwordsAndKeys");
    if (key->isEqual(NSTR("apple.displayType")))
        return NSTR("apple.hardwareDisplay");
    if (key->isEqual(NSTR("apple.activeDisplayID")))
        return NNumber::numberWithUnsignedInt(kCombinedDisplay);
    if (key->isEqual(NSTR("generic.preferredBpp")))
        return NNumber::numberWithInt(16);
    if (key->isEqual(NSTR("generic.preferredEncodings"))) {
        NSmartPtr<NMutableArray> pairs = NMutableArray::array();
        for (int32_t number : kDefaultEncodings)
            pairs->addObject(NArray::arrayWithObjects2(NNumber::numberWithInt(number), NNumber::trueNumber()));
        return pairs;
    }
    return nullptr;
}

// ---- Security types and their credentials ----

void RFBSettings::setSecurityType(int32_t type)
{
    if (type < 0)
        m_settings->removeObjectForKey(NSTR("securityType"));
    else
        m_settings->setObject(NNumber::numberWithInt(type), NSTR("securityType"));
}

NSmartPtr<NString> RFBSettings::secret(NString* key) const
{
    ensureSecretsLoaded();
    return stringForKey(key);
}

void RFBSettings::setAppleUsername(const NString* user, const NString* password)
{
    setSecretText(user, NSTR("apple.username"));
    setSecretText(password, NSTR("apple.password"));
}

void RFBSettings::setUltraUsername(const NString* user, const NString* password)
{
    setSecretText(user, NSTR("ultra.username"));
    setSecretText(password, NSTR("ultra.password"));
}

void RFBSettings::setPlainUsername(const NString* user, const NString* password)
{
    setSecretText(user, NSTR("plain.username"));
    setSecretText(password, NSTR("plain.password"));
}

bool RFBSettings::hasVncPassword() const
{
    NSmartPtr<NString> password = m_settings->stringObjectForKey(NSTR("vncPassword"));
    return password != nullptr && password->length() > 0;
}

bool RFBSettings::needStoreAuth() const
{
    int32_t type = securityType();
    return boolForKey(NSTR("needStoreAuth")) && type != 31 && type != 32;
}

void RFBSettings::setNeedStoreAuth(bool flag)
{
    markSecretsModified();
    setBoolForKey(flag, NSTR("needStoreAuth"));
}

NSmartPtr<NArray> RFBSettings::secretKeys() const
{
    NSmartPtr<NMutableArray> keys = NMutableArray::arrayWithArray(RFBServerSettings::secretKeys());
    for (const char* key : { "vncPassword", "apple.username", "apple.password", "ultra.username", "ultra.password",
             "plain.username", "plain.password" })
        keys->addObject(NString::stringWithUTF8String(key));
    return keys;
}

void RFBSettings::forgetPasswords()
{
    setSecurityType(-1);
    setVncPassword(nullptr);
    setApplePassword(nullptr);
    setUltraPassword(nullptr);
    setPlainPassword(nullptr);
}

void RFBSettings::dropUnstoredSecrets()
{
    RFBServerSettings::dropUnstoredSecrets();
    if (!needStoreAuth())
        forgetPasswords();
}

void RFBSettings::takeSecretsFromKeychainItem(const NDictionary* item)
{
    switch (securityType()) {
    case 2:
        if (NSmartPtr<NString> password = item->stringObjectForKey(NSTR("vncPassword")))
            setVncPassword(password);
        break;
    case 30:
        if (NSmartPtr<NString> user = item->stringObjectForKey(NSTR("appleUsername")))
            setAppleUsername(user, item->stringObjectForKey(NSTR("applePassword")));
        break;
    case 113:
        if (NSmartPtr<NString> user = item->stringObjectForKey(NSTR("ultraUsername")))
            setUltraUsername(user, item->stringObjectForKey(NSTR("ultraPassword")));
        break;
    case 259:
    case 262:
        if (NSmartPtr<NString> user = item->stringObjectForKey(NSTR("plainUsername")))
            setPlainUsername(user, item->stringObjectForKey(NSTR("plainPassword")));
        break;
    default:
        break;
    }
}

void RFBSettings::putSecretsIntoKeychainItem(NMutableDictionary* item) const
{
    if (!needStoreAuth())
        return;
    // The values in memory: the caller has read the item when it needs to.
    auto both = [&](const char* userKey, const char* passwordKey, NString* userName, NString* passwordName) {
        NSmartPtr<NString> user = m_settings->stringObjectForKey(NString::stringWithUTF8String(userKey));
        NSmartPtr<NString> password = m_settings->stringObjectForKey(NString::stringWithUTF8String(passwordKey));
        if (user != nullptr && password != nullptr) {
            item->setObject(user, userName);
            item->setObject(password, passwordName);
        }
    };
    switch (securityType()) {
    case 2:
        if (NSmartPtr<NString> password = m_settings->stringObjectForKey(NSTR("vncPassword")))
            item->setObject(password, NSTR("vncPassword"));
        break;
    case 30:
        both("apple.username", "apple.password", NSTR("appleUsername"), NSTR("applePassword"));
        break;
    case 113:
        both("ultra.username", "ultra.password", NSTR("ultraUsername"), NSTR("ultraPassword"));
        break;
    // VeNCrypt X.509 with user name and password keeps the same credentials as the plain kind;
    // readers take both, so both are written.
    case 259:
    case 262:
        both("plain.username", "plain.password", NSTR("plainUsername"), NSTR("plainPassword"));
        break;
    default:
        break;
    }
}

NSmartPtr<NString> RFBSettings::userName() const
{
    switch (securityType()) {
    case 259:
        return plainUsername();
    case 113:
        return ultraUsername();
    case 30:
        return appleUsername();
    default:
        return nullptr;
    }
}

void RFBSettings::applyURLParameters(const NDictionary* parameters)
{
    if (parameters == nullptr)
        return;
    NSmartPtr<NObject> port = parameters->objectForKey(NSTR("urlPort"));
    if (port == nullptr)
        port = parameters->objectForKey(NSTR("port"));
    if (NNumber* number = queryInterfaceAs<NNumber>(port.get()))
        setIntForKey(number->intValue(), NSTR("port"));
    else if (NString* text = queryInterfaceAs<NString>(port.get()))
        setIntForKey(text->intValue(), NSTR("port"));

    auto text = [&](NString* name) { return parameters->stringObjectForKey(name); };
    if (NSmartPtr<NString> password = text(NSTR("vncPassword"))) {
        ensureSecretsLoaded();
        setSecurityType(2);
        setVncPassword(password);
    } else if (NSmartPtr<NString> user = text(NSTR("appleUsername"))) {
        ensureSecretsLoaded();
        setSecurityType(30);
        setAppleUsername(user, text(NSTR("applePassword")));
    } else if (NSmartPtr<NString> user = text(NSTR("ultraUsername"))) {
        ensureSecretsLoaded();
        setSecurityType(113);
        setUltraUsername(user, text(NSTR("ultraPassword")));
    } else if (NSmartPtr<NString> user = text(NSTR("unixUsername"))) {
        ensureSecretsLoaded();
        setSecurityType(259);
        setPlainUsername(user, text(NSTR("unixPassword")));
    }
    RFBServerSettings::applyURLParameters(parameters);
}

// ---- Port, server and displays ----

int32_t RFBSettings::port() const
{
    NSmartPtr<NNumber> port = numberForKey(NSTR("port"));
    return port != nullptr ? port->intValue() : kDefaultPort;
}

void RFBSettings::setPort(int32_t port)
{
    m_settings->setObject(NNumber::numberWithInt64(port), NSTR("port"));
}

int64_t RFBSettings::ardPort() const
{
    NSmartPtr<NNumber> port = numberForKey(NSTR("ard.port"));
    return port != nullptr ? port->int64Value() : kDefaultARDPort;
}

bool RFBSettings::isAppleServer() const
{
    NSmartPtr<NString> type = connectionType();
    NSmartPtr<NString> server = stringForKey(NSTR("serverType"));
    return type != nullptr && type->isEqual(NSTR("connectionTypeVNC")) && server != nullptr
        && server->isEqual(NSTR("apple"));
}

bool RFBSettings::isAppleServer10_4() const
{
    NSmartPtr<NNumber> flag = valueForKey(NSTR("apple.appleServer10_4")).as<NNumber>();
    return flag != nullptr && flag->boolValue();
}

void RFBSettings::setAppleDisplayType(const NString* type)
{
    if (type != nullptr)
        m_settings->setObject(const_cast<NString*>(type), NSTR("apple.displayType"));
}

NSmartPtr<NString> RFBSettings::protocolName() const
{
    return isAppleServer() ? NSTR("Screen Sharing") : NSTR("VNC");
}

bool RFBSettings::hasDisplaySelection() const
{
    NSmartPtr<NArray> displays = displayList();
    return displays != nullptr && displays->count() > 2;
}

NSmartPtr<NArray> RFBSettings::displayList() const
{
    return arrayValue(NSTR("apple.display.list"));
}

void RFBSettings::setDisplayList(const NArray* displays)
{
    m_settings->setOrRemoveObject(const_cast<NArray*>(displays), NSTR("apple.display.list"));
}

uint32_t RFBSettings::activeDisplayId() const
{
    NSmartPtr<NNumber> id = numberForKey(NSTR("apple.activeDisplayID"));
    return id != nullptr ? id->unsignedIntValue() : kCombinedDisplay;
}

void RFBSettings::setActiveDisplayId(uint32_t displayId)
{
    m_settings->setObject(NNumber::numberWithUnsignedInt(displayId), NSTR("apple.activeDisplayID"));
}

NSmartPtr<NArray> RFBSettings::displayTitles() const
{
    NSmartPtr<NArray> displays = displayList();
    if (displays == nullptr)
        return nullptr;
    NSmartPtr<NString> combined = NLocalizedString("Combined: %dx%d", "Apple display selector");
    NSmartPtr<NString> single = NLocalizedString("Display %d: %dx%d", "Apple display selector");
    NSmartPtr<NMutableArray> titles = NMutableArray::array();
    for (uint64_t i = 0; i < displays->count(); ++i) {
        const NDictionary* record = queryInterfaceAs<NDictionary>(displays->rawObjectAtIndex(i));
        int32_t width = intOf(record, NSTR("width"));
        int32_t height = intOf(record, NSTR("height"));
        titles->addObject(i == 0 ? NString::stringWithFormat(combined, width, height)
                                 : NString::stringWithFormat(single, int32_t(i), width, height));
    }
    return titles;
}

// ---- Editors and validation ----

NSmartPtr<NDictionary> RFBSettings::itemForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (key->isEqual(NSTR("port")))
        return prompted(NSTR("int"), NSTR("promptPort"));
    if (key->isEqual(NSTR("ard.port")))
        return prompted(NSTR("int"), NSTR("promptARDPort"));
    if (key->isEqual(NSTR("serverType")))
        return item(NSTR("select"),
            texts({ "serverType.auto", "apple", "ultra", "x11vnc", "realvnc", "serverType.vine", "other" }));
    if (key->isEqual(NSTR("apple.qualityLevel")))
        return item(NSTR("select"),
            texts({ "apple.qualityLevelBlackAndWhite", "apple.qualityLevelGrayscale", "apple.qualityLevelMedium",
                "apple.qualityLevelHigh", "apple.qualityLevelHighest" }));
    if (key->isEqual(NSTR("securityType"))) {
        NSmartPtr<NMutableArray> titles = NMutableArray::array();
        titles->addObject(NLocalizedString("Ask if needed", "ZV settings security ask on connect"));
        titles->addObject(NLocalizedString("No security", "ZV settings security none"));
        titles->addObject(NLocalizedString("VNC password", "ZV settings security vnc password"));
        titles->addObject(NLocalizedString("MS logon (UltraVNC only)", "ZV settings security ultra"));
        titles->addObject(NLocalizedString("macOS login (Apple only)", "ZV settings security apple DH"));
        titles->addObject(NLocalizedString("Unix Login (VeNCrypt)", "ZV vencrypt auth"));
        return item(NSTR("select"), numbers({ -1, 1, 2, 113, 30, 259 }), titles);
    }
    if (key->isEqual(NSTR("vncPassword")))
        return prompted(NSTR("password"), NSTR("promptPassword"));
    if (key->isEqual(NSTR("apple.username")))
        return prompted(NSTR("string"), NSTR("promptAppleUsername"));
    if (key->isEqual(NSTR("apple.password")))
        return prompted(NSTR("password"), NSTR("promptApplePassword"));
    if (key->isEqual(NSTR("ultra.username")))
        return prompted(NSTR("string"), NSTR("promptUltraUsername"));
    if (key->isEqual(NSTR("ultra.password")))
        return prompted(NSTR("password"), NSTR("promptUltraPassword"));
    if (key->isEqual(NSTR("plain.username")))
        return prompted(NSTR("string"), NLocalizedString("username", "ZV settings plain username placeholder"));
    if (key->isEqual(NSTR("plain.password")))
        return prompted(NSTR("password"), NLocalizedString("password", "ZV settings plain password placeholder"));
    if (key->isEqual(NSTR("generic.preferredEncodings")))
        return item(NSTR("multiselect"));
    if (key->isEqual(NSTR("generic.preferredBpp"))) {
        NSmartPtr<NMutableArray> titles = NMutableArray::array();
        if (isAppleServer()) {
            titles->addObject(NLocalizedString("16 bits", "ZV settings bpp 16"));
            titles->addObject(NLocalizedString("32 bits", "ZV settings bpp 32"));
            return item(NSTR("select"), numbers({ 16, 32 }), titles);
        }
        titles->addObject(NLocalizedString("8 bits", "ZV settings bpp 8"));
        titles->addObject(NLocalizedString("16 bits", "ZV settings bpp 16"));
        titles->addObject(NLocalizedString("32 bits", "ZV settings bpp 32"));
        return item(NSTR("select"), numbers({ 8, 16, 32 }), titles);
    }
    if (key->isEqual(NSTR("apple.displayType")))
        return item(NSTR("select"), texts({ "apple.hardwareDisplay", "apple.virtualDisplay" }));
    if (key->isEqual(NSTR("apple.activeDisplayID"))) {
        // Records without a "displayId" number cannot be chosen: value and title are left out together.
        NSmartPtr<NMutableArray> values = NMutableArray::array();
        NSmartPtr<NMutableArray> titles = NMutableArray::array();
        NSmartPtr<NArray> displays = displayList();
        NSmartPtr<NString> combined = NLocalizedString("Combined", "Combined display");
        NSmartPtr<NString> display = NLocalizedString("Display", "Display");
        for (uint64_t i = 0; displays != nullptr && i < displays->count(); ++i) {
            const NDictionary* record = queryInterfaceAs<NDictionary>(displays->rawObjectAtIndex(i));
            NSmartPtr<NNumber> id = record != nullptr ? record->numberObjectForKey(NSTR("displayId")) : nullptr;
            if (id == nullptr)
                continue;
            int32_t width = intOf(record, NSTR("width"));
            int32_t height = intOf(record, NSTR("height"));
            values->addObject(NNumber::numberWithUnsignedInt(id->unsignedIntValue()));
            titles->addObject(i == 0
                    ? NString::stringWithCFormat("%N (%dx%d)", combined.get(), width, height)
                    : NString::stringWithCFormat("%N %d (%dx%d)", display.get(), int32_t(i), width, height));
        }
        return item(NSTR("select"), values, titles);
    }
    if (key->isEqual(NSTR("apple.encryptionMode"))) {
        NSmartPtr<NMutableArray> titles = NMutableArray::array();
        titles->addObject(NLocalizedString("Passwords & key presses", "Apple encrypt mode passwords and key presses"));
        titles->addObject(NLocalizedString("All data (slower)", "Apple encrypt mode all data"));
        return item(
            NSTR("select"), texts({ "apple.encryptionMode.passwordsAndKeys", "apple.encryptionMode.allData" }), titles);
    }
    if (key->isEqual(NSTR("vnc.keyboardMode")))
        return item(NSTR("select"), texts({ "vnc.keyboardModeUnicode", "vnc.keyboardModeKeysyms" }));
    if (key->isEqual(NSTR("vnc.keyboardType"))) {
        NSmartPtr<NMutableArray> titles = NMutableArray::array();
        titles->addObject(NLocalizedString("US (ANSI)", "ZV settings keyb type ANSI"));
        titles->addObject(NLocalizedString("European (ISO)", "ZV settings keyb type ISO"));
        return item(NSTR("select"), texts({ "vnc.keyboardTypeANSI", "vnc.keyboardTypeISO" }), titles);
    }
    if (key->isEqual(NSTR("apple.autoUpdateFramebuffer")) || key->isEqual(NSTR("apple.keyboardModeSendClipboard"))
        || key->isEqual(NSTR("apple.serverScalingEnabled")))
        return item(NSTR("bool"));
    return RFBServerSettings::itemForKey(key);
}

NSmartPtr<NMutableArray> RFBSettings::validate()
{
    NSmartPtr<NMutableArray> errors = RFBServerSettings::validate();
    int32_t port = this->port();
    if (port < 1 || port > 65535)
        addValidateError(errors, this, NSTR("port"), NSTR("errorServerPort"));
    return errors;
}
