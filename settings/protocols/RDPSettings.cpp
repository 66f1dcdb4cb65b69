#include "settings/protocols/RDPSettings.h"

#include <iterator>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/text/NLocalization.h"
#include "settings/RDGServerSettings.h"
#include "settings/ZVEditorItems.h"

N_REGISTER_CLASS(RDPSettings, RFBServerSettings)

namespace {

using namespace zveditor;

bool keyIs(const NString* key, const char* name)
{
    return key->isEqual(NString::stringWithUTF8String(name));
}

struct Default {
    const char* key;
    enum { Text, Bool, Int } kind;
    const char* text;
    int32_t number;
};

constexpr Default kDefaults[] = {
    { "rdp.needStoreAuth", Default::Bool, nullptr, 1 },
    { "rdp.enableNLA", Default::Bool, nullptr, 1 },
    { "rdp.desktopSizeProfile", Default::Text, "rdp.desktopSizeProfileAutofit", 0 },
    { "rdp.desktopWidth", Default::Int, nullptr, 1024 },
    { "rdp.desktopHeight", Default::Int, nullptr, 768 },
    { "rdp.desktopScaleProfile", Default::Text, "rdp.desktopScaleProfileAuto", 0 },
    { "rdp.optimizeForRetina", Default::Bool, nullptr, 0 },
    { "rdp.useMultimon", Default::Bool, nullptr, 0 },
    { "rdp.consoleSession", Default::Bool, nullptr, 0 },
    { "rdp.performanceProfile", Default::Text, "rdp.performanceProfileAuto", 0 },
    { "rdp.enableWallpaper", Default::Bool, nullptr, 1 },
    { "rdp.enableFullWindowDrag", Default::Bool, nullptr, 1 },
    { "rdp.enableMenuAnimations", Default::Bool, nullptr, 1 },
    { "rdp.enableTheming", Default::Bool, nullptr, 1 },
    { "rdp.enableCursorShadow", Default::Bool, nullptr, 1 },
    { "rdp.enableCursorSettings", Default::Bool, nullptr, 1 },
    { "rdp.enableFontSmoothing", Default::Bool, nullptr, 1 },
    { "rdp.enableDesktopComposition", Default::Bool, nullptr, 0 },
    { "rdp.colorDepth", Default::Int, nullptr, 32 },
    { "rdp.keyboardMode", Default::Text, "vnc.keyboardModeUnicode", 0 },
    { "rdp.enableNSCodec", Default::Bool, nullptr, 0 },
    { "rdp.enableRemoteFX", Default::Bool, nullptr, 0 },
    { "rdp.enableEGFX", Default::Bool, nullptr, 0 },
    { "rdp.RemoteFXMode", Default::Text, "rdp.RemoteFXMode.video", 0 },
    { "rdp.enableUSBDR", Default::Bool, nullptr, 0 },
    { "rdp.redirectSound", Default::Text, "rdp.redirectSoundQualityDynamic", 0 },
    { "rdp.redirectSoundRecording", Default::Bool, nullptr, 0 },
    { "rdp.redirectPrinters", Default::Bool, nullptr, 0 },
    { "rdp.redirectFilesMode", Default::Text, "rdp.redirectDisksMode.none", 0 },
    { "rdp.compression", Default::Bool, nullptr, 0 },
    { "rdp.remoteAppMode", Default::Bool, nullptr, 0 },
    { "rdp.tsmfEnabled", Default::Bool, nullptr, 0 },
    { "clipboard.isAutoSyncEnabled", Default::Bool, nullptr, 1 },
    { "rdp.tsgNeedStoreAuth", Default::Bool, nullptr, 1 },
};

const char* const kLocalKeys[] = { "rdp.tsgNeedStoreAuth", "rdp.desktopSizeProfile", "rdp.desktopScaleProfile",
    "rdp.desktopWidth", "rdp.desktopHeight", "rdp.useMultimon", "rdp.consoleSession", "rdp.performanceProfile",
    "rdp.colorDepth", "rdp.enableWallpaper", "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations",
    "rdp.enableTheming", "rdp.enableCursorShadow", "rdp.enableCursorSettings", "rdp.enableFontSmoothing",
    "rdp.enableDesktopComposition", "rdp.keyboardMode", "serverKeyboardLayout", "rdp.enableNSCodec",
    "rdp.enableRemoteFX", "rdp.RemoteFXMode", "rdp.enableEGFX", "rdp.optimizeForRetina", "rdp.redirectSound",
    "rdp.redirectSoundRecording", "rdp.redirectPrinters", "rdp.redirectFilesMode", "rdp.redirectDisksCustomFolder",
    "rdp.redirectDisksCustomFolderBookmark", "rdp.compression", "rdp.certStore", "rdp.importedRedirectionPending" };

const char* const kSwitches[] = { "rdp.enableWallpaper", "rdp.enableFullWindowDrag", "rdp.enableMenuAnimations",
    "rdp.enableTheming", "rdp.enableCursorShadow", "rdp.enableCursorSettings", "rdp.enableFontSmoothing",
    "rdp.enableDesktopComposition", "rdp.enableNSCodec", "rdp.enableRemoteFX", "rdp.enableEGFX", "rdp.enableUSBDR",
    "rdp.useMultimon", "rdp.consoleSession", "rdp.redirectSoundRecording", "rdp.redirectPrinters", "rdp.compression",
    "rdp.tsgEnabled", "rdp.tsgUseSameCredentials", "rdp.remoteAppMode", "rdp.tsmfEnabled", "rdp.tsgBypassLocal",
    "rdp.disableEGFXH264", "rdp.disableExtRAIL", "rdp.disableRAILMultiwindow" };

struct FixedSize {
    const char* profile;
    int32_t width;
    int32_t height;
};

constexpr FixedSize kFixedSizes[] = {
    { "rdp.desktopSizeProfile2732x2048", 2732, 2048 },
    { "rdp.desktopSizeProfile2208x1242", 2208, 1242 },
    { "rdp.desktopSizeProfile2048x1536", 2048, 1536 },
    { "rdp.desktopSizeProfile1920x1080", 1920, 1080 },
    { "rdp.desktopSizeProfile1440x900", 1440, 900 },
    { "rdp.desktopSizeProfile1334x750", 1334, 750 },
    { "rdp.desktopSizeProfile1280x1024", 1280, 1024 },
    { "rdp.desktopSizeProfile1280x800", 1280, 800 },
    { "rdp.desktopSizeProfile1136x640", 1136, 640 },
    { "rdp.desktopSizeProfile1024x768", 1024, 768 },
    { "rdp.desktopSizeProfile1024x640", 1024, 640 },
    { "rdp.desktopSizeProfile960x640", 960, 640 },
    { "rdp.desktopSizeProfile800x600", 800, 600 },
};

// A parameter's value that picks one of a few stored values; null for any other value.
struct Choice {
    const char* parameter;
    const char* value;
};

NSmartPtr<NString> choose(const NString* given, std::initializer_list<Choice> choices)
{
    for (const Choice& choice : choices) {
        if (given != nullptr && keyIs(given, choice.parameter))
            return NString::stringWithUTF8String(choice.value);
    }
    return nullptr;
}

bool isEmptyText(const NString* text)
{
    return text == nullptr || text->length() == 0;
}

} // namespace

bool RDPSettings::acceptsConnectionType(const NString* type) const
{
    return type != nullptr && type->isEqual(NSTR("connectionTypeRDP"));
}

void RDPSettings::addSharedProtocolKeys(NMutableArray* keys) const
{
    keys->addObject(NSTR("rdp.port"));
    keys->addObject(NSTR("rdp.tsgEnabled"));
    if (boolForKey(NSTR("rdp.tsgEnabled"))) {
        keys->addObject(NSTR("rdp.tsgHost"));
        keys->addObject(NSTR("rdp.tsgPort"));
        keys->addObject(NSTR("rdp.tsgBypassLocal"));
        keys->addObject(NSTR("rdp.tsgUseSameCredentials"));
    }
    keys->addObject(NSTR("rdpTsg.UID"));
    keys->addObject(NSTR("rdp.remoteAppMode"));
    if (boolForKey(NSTR("rdp.remoteAppMode"))) {
        keys->addObject(NSTR("rdp.remoteAppProgram"));
        keys->addObject(NSTR("rdp.remoteAppCmdLine"));
        keys->addObject(NSTR("rdp.remoteAppWorkDir"));
    }
    keys->addObject(NSTR("rdp.tsmfEnabled"));
    keys->addObject(NSTR("rdp.alternateShell"));
    keys->addObject(NSTR("rdp.shellWorkingDirectory"));
    keys->addObject(NSTR("droid.keyboardType"));
}

void RDPSettings::addLocalProtocolKeys(NMutableArray* keys) const
{
    for (const char* key : kLocalKeys)
        keys->addObject(NString::stringWithUTF8String(key));
}

NSmartPtr<NObject> RDPSettings::defaultValueForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    for (const Default& entry : kDefaults) {
        if (!keyIs(key, entry.key))
            continue;
        switch (entry.kind) {
        case Default::Text:
            return NString::stringWithUTF8String(entry.text);
        case Default::Bool:
            return entry.number != 0 ? NNumber::trueNumber() : NNumber::falseNumber();
        case Default::Int:
            return NNumber::numberWithInt(entry.number);
        }
    }
    return nullptr;
}

// ---- Credentials ----

void RDPSettings::takeSecretsFromKeychainItem(const NDictionary* item)
{
    auto take = [&](NString* name, NString* key) {
        if (NSmartPtr<NString> value = item->stringObjectForKey(name))
            setValueForKey(value, key);
    };
    take(NSTR("rdpUsername"), NSTR("rdp.username"));
    take(NSTR("rdpPassword"), NSTR("rdp.password"));
    take(NSTR("rdpDomain"), NSTR("rdp.domain"));
    if (boolForKey(NSTR("rdp.tsgEnabled"))) {
        take(NSTR("rdpGatewayUsername"), NSTR("rdp.tsgUsername"));
        take(NSTR("rdpGatewayPassword"), NSTR("rdp.tsgPassword"));
        take(NSTR("rdpGatewayDomain"), NSTR("rdp.tsgDomain"));
    }
}

void RDPSettings::putSecretsIntoKeychainItem(NMutableDictionary* item) const
{
    auto put = [&](NString* key, NString* name) {
        if (NSmartPtr<NString> value = m_settings->stringObjectForKey(key))
            item->setObject(value, name);
    };
    if (needStoreAuth()) {
        put(NSTR("rdp.domain"), NSTR("rdpDomain"));
        put(NSTR("rdp.username"), NSTR("rdpUsername"));
        put(NSTR("rdp.password"), NSTR("rdpPassword"));
    }
    if (boolForKey(NSTR("rdp.tsgEnabled")) && boolForKey(NSTR("rdp.tsgNeedStoreAuth"))) {
        put(NSTR("rdp.tsgDomain"), NSTR("rdpGatewayDomain"));
        put(NSTR("rdp.tsgUsername"), NSTR("rdpGatewayUsername"));
        put(NSTR("rdp.tsgPassword"), NSTR("rdpGatewayPassword"));
    }
}

bool RDPSettings::needStoreAuth() const
{
    NSmartPtr<NNumber> flag = m_settings->numberObjectForKey(NSTR("rdp.needStoreAuth"));
    return flag == nullptr || flag->boolValue();
}

void RDPSettings::setNeedStoreAuth(bool flag)
{
    markSecretsModified();
    setBoolForKey(flag, NSTR("rdp.needStoreAuth"));
}

NSmartPtr<NArray> RDPSettings::secretKeys() const
{
    NSmartPtr<NMutableArray> keys = NMutableArray::arrayWithArray(RFBServerSettings::secretKeys());
    for (const char* key :
        { "rdp.domain", "rdp.username", "rdp.password", "rdp.tsgUsername", "rdp.tsgPassword", "rdp.tsgDomain" })
        keys->addObject(NString::stringWithUTF8String(key));
    return keys;
}

void RDPSettings::forgetPasswords()
{
    markSecretsModified();
    setValueForKey(nullptr, NSTR("rdp.password"));
    setValueForKey(nullptr, NSTR("rdp.tsgPassword"));
    setValueForKey(nullptr, NSTR("rdp.certStore"));
}

void RDPSettings::dropUnstoredSecrets()
{
    RFBServerSettings::dropUnstoredSecrets();
    if (!needStoreAuth())
        setValueForKey(nullptr, NSTR("rdp.password"));
    if (!boolForKey(NSTR("rdp.tsgNeedStoreAuth")))
        setValueForKey(nullptr, NSTR("rdp.tsgPassword"));
}

NSmartPtr<NString> RDPSettings::userName() const
{
    ensureSecretsLoaded();
    NSmartPtr<NString> domain = m_settings->stringObjectForKey(NSTR("rdp.domain"));
    NSmartPtr<NString> user = m_settings->stringObjectForKey(NSTR("rdp.username"));
    if (!isEmptyText(domain) && user != nullptr)
        return NString::stringWithCFormat("%N\\%N", domain.get(), user.get());
    return user;
}

// ---- Port, desktop size and the inline gateway ----

int32_t RDPSettings::port() const
{
    NSmartPtr<NNumber> port = m_settings->numberObjectForKey(NSTR("rdp.port"));
    return port != nullptr ? port->intValue() : kDefaultPort;
}

void RDPSettings::setPort(int32_t port)
{
    m_settings->setObject(NNumber::numberWithInt(port), NSTR("rdp.port"));
}

int32_t RDPSettings::desktopSizeForProfile(const RFBServerSettings* settings, NIntSize* size)
{
    if (settings == nullptr)
        return -1;
    NSmartPtr<NString> profile = settings->stringForKey(NSTR("rdp.desktopSizeProfile"));
    if (profile == nullptr)
        return -1;
    if (profile->isEqual(NSTR("rdp.desktopSizeProfileCustom"))) {
        size->width = settings->intForKey(NSTR("rdp.desktopWidth"));
        size->height = settings->intForKey(NSTR("rdp.desktopHeight"));
        return 0;
    }
    for (const FixedSize& fixed : kFixedSizes) {
        if (keyIs(profile, fixed.profile)) {
            size->width = fixed.width;
            size->height = fixed.height;
            return 0;
        }
    }
    return -1;
}

NSmartPtr<RDGServerSettings> RDPSettings::inlineRDGatewaySettings(const RFBServerSettings* settings)
{
    if (settings == nullptr || !settings->boolForKey(NSTR("rdp.tsgEnabled")))
        return nullptr;
    // The computer's own keychain, so that the gateway's secrets stay in the store its owner uses.
    NKeychain* keychain = settings->keychain();
    NSmartPtr<RDGServerSettings> gateway
        = nMake<RDGServerSettings>(keychain != nullptr ? NSmartPtr<NKeychain>(keychain) : NKeychain::instance());
    auto copyKey = [&](NString* key) { gateway->setValueForKey(settings->valueForKey(key), key); };
    copyKey(NSTR("rdp.tsgHost"));
    copyKey(NSTR("rdp.tsgPort"));
    copyKey(NSTR("rdp.tsgBypassLocal"));
    copyKey(NSTR("rdp.tsgUseSameCredentials"));
    if (!settings->settingsDictionary()->boolForKey(NSTR("rdp.tsgUseSameCredentials"))) {
        copyKey(NSTR("rdp.tsgUsername"));
        copyKey(NSTR("rdp.tsgPassword"));
        copyKey(NSTR("rdp.tsgDomain"));
    }
    return gateway;
}

// ---- URL parameters ----

bool RDPSettings::setBoolFromURLParameter(
    RFBServerSettings* settings, const NDictionary* parameters, const NString* name, const NString* key)
{
    NSmartPtr<NString> value = parameters != nullptr ? parameters->stringObjectForKey(name) : nullptr;
    if (value == nullptr)
        return false;
    settings->setBoolForKey(value->longLongValue() != 0, key);
    return true;
}

void RDPSettings::applyURLParameters(const NDictionary* parameters)
{
    if (parameters == nullptr)
        return;
    auto text = [&](NString* name) { return parameters->stringObjectForKey(name); };
    auto setText = [&](NString* name, NString* key) {
        if (NSmartPtr<NString> value = text(name))
            setValueForKey(value, key);
    };
    auto setBool = [&](NString* name, NString* key) { return setBoolFromURLParameter(this, parameters, name, key); };

    if (NSmartPtr<NString> user = text(NSTR("rdpUsername"))) {
        ensureSecretsLoaded();
        setValueForKey(user, NSTR("rdp.username"));
        setText(NSTR("rdpPassword"), NSTR("rdp.password"));
        setText(NSTR("rdpDomain"), NSTR("rdp.domain"));
    } else if (NSmartPtr<NString> urlUser = text(NSTR("urlUser")); urlUser && urlUser->length() != 0) {
        // rdp://USER:PASSWORD@HOST: the URL's own user information, when no parameter names the user.
        ensureSecretsLoaded();
        setValueForKey(urlUser, NSTR("rdp.username"));
        setText(NSTR("urlPassword"), NSTR("rdp.password"));
    }
    if (NSmartPtr<NString> user = text(NSTR("rdgUsername"))) {
        ensureSecretsLoaded();
        setBoolForKey(false, NSTR("rdp.tsgUseSameCredentials"));
        setValueForKey(user, NSTR("rdp.tsgUsername"));
        setText(NSTR("rdgPassword"), NSTR("rdp.tsgPassword"));
        setText(NSTR("rdgDomain"), NSTR("rdp.tsgDomain"));
    } else {
        setBoolForKey(true, NSTR("rdp.tsgUseSameCredentials"));
    }

    NSmartPtr<NObject> port = parameters->objectForKey(NSTR("urlPort"));
    if (port == nullptr)
        port = parameters->objectForKey(NSTR("port"));
    if (const NNumber* number = queryInterfaceAs<NNumber>(port))
        setIntForKey(number->intValue(), NSTR("rdp.port"));
    else if (const NString* digits = queryInterfaceAs<NString>(port))
        setIntForKey(digits->intValue(), NSTR("rdp.port"));

    setBool(NSTR("enableNLA"), NSTR("rdp.enableNLA"));

    NSmartPtr<NString> width = text(NSTR("rdpDesktopWidth"));
    NSmartPtr<NString> height = text(NSTR("rdpDesktopHeight"));
    int32_t widthValue = 0;
    int32_t heightValue = 0;
    if (width != nullptr && height != nullptr && width->getIntValue(&widthValue).ok()
        && height->getIntValue(&heightValue).ok()) {
        setValueForKey(NSTR("rdp.desktopSizeProfileCustom"), NSTR("rdp.desktopSizeProfile"));
        setInt64ForKey(widthValue, NSTR("rdp.desktopWidth"));
        setInt64ForKey(heightValue, NSTR("rdp.desktopHeight"));
    }

    if (NSmartPtr<NString> bpp = text(NSTR("bpp"))) {
        if (bpp->isEqual(NSTR("16")))
            setInt64ForKey(16, NSTR("rdp.colorDepth"));
        else if (bpp->isEqual(NSTR("32")))
            setInt64ForKey(32, NSTR("rdp.colorDepth"));
    }

    static const char* const kExperience[][2] = {
        { "fontSmoothing", "rdp.enableFontSmoothing" },
        { "desktopComposition", "rdp.enableDesktopComposition" },
        { "wallpaper", "rdp.enableWallpaper" },
        { "fullWindowDrag", "rdp.enableFullWindowDrag" },
        { "menuAnimations", "rdp.enableMenuAnimations" },
        { "theming", "rdp.enableTheming" },
        { "cursorShadow", "rdp.enableCursorShadow" },
        { "cursorBlinking", "rdp.enableCursorSettings" },
    };
    bool experience = false;
    for (const auto& [name, key] : kExperience) {
        if (setBool(NString::stringWithUTF8String(name), NString::stringWithUTF8String(key)))
            experience = true;
    }
    if (experience)
        setValueForKey(NSTR("rdp.performanceProfileCustom"), NSTR("rdp.performanceProfile"));

    if (NSmartPtr<NString> scale = choose(text(NSTR("scale")),
            { { "auto", "rdp.desktopScaleProfileAuto" }, { "100", "rdp.desktopScaleProfile100" },
                { "125", "rdp.desktopScaleProfile125" }, { "150", "rdp.desktopScaleProfile150" },
                { "175", "rdp.desktopScaleProfile175" }, { "200", "rdp.desktopScaleProfile200" } }))
        setValueForKey(scale, NSTR("rdp.desktopScaleProfile"));

    setBool(NSTR("ignoreCert"), NSTR("rdp.ignoreCert"));

    if (NSmartPtr<NString> host = text(NSTR("rdgHost"))) {
        setBoolForKey(true, NSTR("rdp.tsgEnabled"));
        setValueForKey(host, NSTR("rdp.tsgHost"));
        int64_t gatewayPort = 0;
        NSmartPtr<NString> portText = text(NSTR("rdgPort"));
        if (portText != nullptr && portText->getLongLongValue(&gatewayPort).ok())
            setInt64ForKey(gatewayPort, NSTR("rdp.tsgPort"));
    }

    if (NSmartPtr<NString> sound = choose(text(NSTR("sound")),
            { { "none", "rdp.redirectSoundNone" }, { "remote", "rdp.redirectSoundPlayOnComputer" },
                { "dynamic", "rdp.redirectSoundQualityDynamic" }, { "high", "rdp.redirectSoundQualityHigh" },
                { "medium", "rdp.redirectSoundQualityMedium" } }))
        setValueForKey(sound, NSTR("rdp.redirectSound"));

    setBool(NSTR("printers"), NSTR("rdp.redirectPrinters"));
    setBool(NSTR("nscodec"), NSTR("rdp.enableNSCodec"));
    setBool(NSTR("remotefx"), NSTR("rdp.enableRemoteFX"));

    if (NSmartPtr<NString> mode
        = choose(text(NSTR("rfxmode")), { { "video", "rdp.RemoteFXMode.video" }, { "image", "rdp.RemoteFXMode.image" } }))
        setValueForKey(mode, NSTR("rdp.RemoteFXMode"));

    setBool(NSTR("egfx"), NSTR("rdp.enableEGFX"));
    if (NSmartPtr<NString> h264 = text(NSTR("h264"))) {
        int64_t value = 1;
        if (h264->getLongLongValue(&value).ok() && value == 0)
            setBoolForKey(true, NSTR("rdp.disableEGFXH264"));
    }
    setBool(NSTR("retina"), NSTR("rdp.optimizeForRetina"));

    setBool(NSTR("remoteAppMode"), NSTR("rdp.remoteAppMode"));
    setText(NSTR("remoteAppProgram"), NSTR("rdp.remoteAppProgram"));
    setText(NSTR("remoteAppCmdLine"), NSTR("rdp.remoteAppCmdLine"));
    setText(NSTR("remoteAppWorkDir"), NSTR("rdp.remoteAppWorkDir"));
    setText(NSTR("altShell"), NSTR("rdp.alternateShell"));
    setText(NSTR("shellWorkDir"), NSTR("rdp.shellWorkingDirectory"));

    if (NSmartPtr<NString> files = choose(text(NSTR("redirectFiles")),
            { { "all", "rdp.redirectDisksMode.allDisks" }, { "home", "rdp.redirectDisksMode.home" },
                { "documents", "rdp.redirectDisksMode.documents" } }))
        setValueForKey(files, NSTR("rdp.redirectFilesMode"));

    RFBServerSettings::applyURLParameters(parameters);
}

// ---- Editors and validation ----

NSmartPtr<NDictionary> RDPSettings::itemForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (keyIs(key, "rdp.port"))
        return prompted(NSTR("int"), NSTR("promptPortRDP"));
    if (keyIs(key, "rdp.tsgPort"))
        return prompted(NSTR("int"), NSTR("promptTSGPort"));
    if (keyIs(key, "rdp.keyboardMode"))
        return item(NSTR("select"), texts({ "vnc.keyboardModeUnicode", "vnc.keyboardModeKeysyms" }));
    if (keyIs(key, "rdp.tsgHost"))
        return prompted(NSTR("string"), NSTR("promptAddress"));
    if (keyIs(key, "rdp.domain") || keyIs(key, "rdp.tsgDomain"))
        return prompted(NSTR("string"), NSTR("promptRDPDomain"));
    if (keyIs(key, "rdp.username") || keyIs(key, "rdp.tsgUsername"))
        return prompted(NSTR("string"), NSTR("promptRDPUsername"));
    if (keyIs(key, "rdp.password") || keyIs(key, "rdp.tsgPassword"))
        return prompted(NSTR("password"), NSTR("promptRDPPassword"));
    if (keyIs(key, "rdp.alternateShell"))
        return prompted(NSTR("string"), NLocalizedString("For example, c:\\windows\\notepad.exe", "RDP alternate shell"));
    if (keyIs(key, "rdp.shellWorkingDirectory"))
        return prompted(NSTR("string"), NLocalizedString("For example, c:\\windows", "RDP work dir"));
    for (const char* name : kSwitches) {
        if (keyIs(key, name))
            return item(NSTR("bool"));
    }
    if (keyIs(key, "rdp.desktopSizeProfile")) {
        NSmartPtr<NMutableArray> shown = NMutableArray::array();
        shown->addObject(NLocalizedString("Autofit", "RDP desktop size profile autofit"));
        shown->addObject(NLocalizedString("Full screen", "RDP desktop size profile fullscreen"));
        NSmartPtr<NMutableArray> values = NMutableArray::array();
        values->addObject(NSTR("rdp.desktopSizeProfileAutofit"));
        values->addObject(NSTR("rdp.desktopSizeProfileFullscreen"));
        // The two largest fixed sizes are known to the session but not offered here.
        for (size_t i = 2; i < std::size(kFixedSizes); ++i) {
            values->addObject(NString::stringWithUTF8String(kFixedSizes[i].profile));
            shown->addObject(NString::stringWithCFormat("%d x %d", kFixedSizes[i].width, kFixedSizes[i].height));
        }
        values->addObject(NSTR("rdp.desktopSizeProfileCustom"));
        shown->addObject(NLocalizedString("Custom", "RDP desktop size custom"));
        return item(NSTR("select"), values, shown);
    }
    if (keyIs(key, "rdp.desktopScaleProfile")) {
        NSmartPtr<NMutableArray> shown = NMutableArray::array();
        shown->addObject(NLocalizedString("Auto", "Auto scale"));
        for (const char* percent : { "100%", "125%", "150%", "175%", "200%" })
            shown->addObject(NString::stringWithUTF8String(percent));
        return item(NSTR("select"),
            texts({ "rdp.desktopScaleProfileAuto", "rdp.desktopScaleProfile100", "rdp.desktopScaleProfile125",
                "rdp.desktopScaleProfile150", "rdp.desktopScaleProfile175", "rdp.desktopScaleProfile200" }),
            shown);
    }
    if (keyIs(key, "rdp.performanceProfile")) {
        return item(NSTR("select"),
            texts({ "rdp.performanceProfileAuto", "rdp.performanceProfile3G", "rdp.performanceProfileBroadband",
                "rdp.performanceProfileLAN", "rdp.performanceProfileCustom" }),
            localized({ { "Auto", "RDP perf profile auto" }, { "3G", "RDP perf profile modem/3g" },
                { "Broadband", "RDP perf profile broadband" }, { "LAN", "RDP perf profile LAN" },
                { "Custom", "RDP perf profile custom" } }));
    }
    if (keyIs(key, "rdp.redirectSound")) {
        return item(NSTR("select"),
            texts({ "rdp.redirectSoundNone", "rdp.redirectSoundPlayOnComputer", "rdp.redirectSoundQualityDynamic",
                "rdp.redirectSoundQualityMedium", "rdp.redirectSoundQualityHigh" }),
            localized({ { "None", "RDP sound no redirection" }, { "Play on computer", "RDP sound play on computer" },
                { "Dynamic quality", "RDP sound quality dynamic" }, { "Medium quality", "RDP sound quality" },
                { "High quality", "RDP sound quality high" } }));
    }
    if (keyIs(key, "rdp.redirectFilesMode")) {
        return item(NSTR("select"),
            texts({ "rdp.redirectDisksMode.none", "rdp.redirectDisksMode.allDisks", "rdp.redirectDisksMode.home",
                "rdp.redirectDisksMode.documents", "rdp.redirectDisksMode.customFolder" }),
            localized({ { "None", "RDP disk redirection none" }, { "All files", "RDP disk redirection all disks" },
                { "Home folder", "RDP disk redirection home folder" },
                { "Documents folder", "RDP disk redirection documents folder" },
                { "Custom folder", "RDP disk redirection custom folder" } }));
    }
    if (keyIs(key, "rdp.redirectDisksCustomFolderBookmark"))
        return item(NSTR("sandboxFolderBookmark"));
    if (keyIs(key, "rdp.redirectDisksCustomFolder"))
        return item(NSTR("folderpath"));
    if (keyIs(key, "rdp.RemoteFXMode")) {
        return item(NSTR("select"), texts({ "rdp.RemoteFXMode.video", "rdp.RemoteFXMode.image" }),
            localized({ { "Video", "RDP RemoteFX mode video" }, { "Image", "RDP RemoteFX mode image" } }));
    }
    if (keyIs(key, "rdp.colorDepth")) {
        return item(NSTR("select"), numbers({ 16, 32 }),
            localized({ { "16 bits", "ZV settings bpp 16" }, { "32 bits", "ZV settings bpp 32" } }));
    }
    if (keyIs(key, "rdp.desktopWidth"))
        return prompted(NSTR("int"), NSTR("promptRDPDesktopWidth"));
    if (keyIs(key, "rdp.desktopHeight"))
        return prompted(NSTR("int"), NSTR("promptRDPDesktopHeight"));
    if (keyIs(key, "rdp.remoteAppProgram") || keyIs(key, "rdp.remoteAppWorkDir"))
        return item(NSTR("string"));
    if (keyIs(key, "rdp.remoteAppCmdLine")) {
        NSmartPtr<NMutableDictionary> description = NMutableDictionary::dictionaryWithObject(NSTR("string"), NSTR("type"));
        description->setObject(NNumber::numberWithInt(16000), NSTR("maxLength"));
        return description;
    }
    return RFBServerSettings::itemForKey(key);
}

NSmartPtr<NMutableArray> RDPSettings::validate()
{
    NSmartPtr<NMutableArray> errors = RFBServerSettings::validate();
    // Read whole, so that a stored 2^32 + 3389 is not taken for 3389.
    NSmartPtr<NNumber> stored = m_settings->numberObjectForKey(NSTR("rdp.port"));
    int64_t port = stored != nullptr ? stored->int64Value() : kDefaultPort;
    if (port < 1 || port > 65535)
        addValidateError(errors, this, NSTR("rdp.port"), NSTR("errorServerPort"));
    NSmartPtr<NString> mode = stringForKey(NSTR("rdp.redirectFilesMode"));
    if (mode != nullptr && mode->isEqual(NSTR("rdp.redirectDisksMode.customFolder"))
        && isEmptyText(stringForKey(NSTR("rdp.redirectDisksCustomFolder"))))
        addValidateError(errors, this, NSTR("rdp.redirectDisksCustomFolder"), NSTR("errorRedirectFolder"));
    if (boolForKey(NSTR("rdp.tsgEnabled"))) {
        if (isEmptyText(stringForKey(NSTR("rdp.tsgHost"))))
            addValidateError(
                errors, this, NSTR("rdp.tsgHost"), NLocalizedString("Enter RD gateway host.", "RD gateway host not entered"));
        NSmartPtr<NNumber> gatewayPort = numberForKey(NSTR("rdp.tsgPort"));
        // Compared unsigned, so that a negative port counts as too large.
        if (gatewayPort != nullptr
            && (gatewayPort->int64Value() == 0 || uint64_t(gatewayPort->int64Value()) >= 65536))
            addValidateError(
                errors, this, NSTR("rdp.tsgPort"), NLocalizedString("Invalid port specified", "RD gateway bad port"));
    }
    return errors;
}
