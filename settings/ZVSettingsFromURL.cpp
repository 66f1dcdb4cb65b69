#include "settings/ZVSettingsFromURL.h"

#include <initializer_list>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "settings/ZVCloudNames.h"

namespace {

constexpr const char* kTag = "ZVSettingsFromURL";

// The parameters whose values the log may show; anything else can carry a password, an access
// code or a token, whatever its name.
const char* const kHarmlessParameters[]
    = { "type", "host", "port", "urlScheme", "urlHost", "urlPort", "urlPath", "machineuid" };

// The schemes of the product itself, whose "type" parameter names the connection type.
const char* const kProductSchemes[] = { "zevolan", "duzovudezovor", "zararivurevera", "rodoredududivu2" };

NSmartPtr<RFBServerSettings> fail(NSmartPtr<NError>& error, uint32_t& flags, NString* message)
{
    error = NError::errorWithHumanReadableString(message);
    flags = 0;
    return nullptr;
}

bool isOneOf(const NString* text, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (text->isEqual(NString::stringWithUTF8String(name)))
            return true;
    }
    return false;
}

} // namespace

NSmartPtr<NMutableDictionary> ZVSettingsFromURL::parametersFromURL(const NURL* url)
{
    NSmartPtr<NMutableDictionary> parameters = url != nullptr ? url->parameters() : nullptr;
    if (parameters == nullptr)
        parameters = NMutableDictionary::dictionary();
    if (url == nullptr)
        return parameters;
    auto put = [&](NObject* value, NString* key) {
        if (value != nullptr)
            parameters->setObject(value, key);
    };
    put(url->scheme(), NSTR("urlScheme"));
    NSmartPtr<NString> host = url->host();
    if (host != nullptr && host->length() != 0)
        put(host, NSTR("urlHost"));
    put(url->user(), NSTR("urlUser"));
    put(url->password(), NSTR("urlPassword"));
    put(url->port(), NSTR("urlPort"));
    NSmartPtr<NString> path = url->path();
    if (path != nullptr && path->length() != 0)
        put(path, NSTR("urlPath"));
    return parameters;
}

NSmartPtr<NDictionary> ZVSettingsFromURL::redactedParameters(const NDictionary* parameters)
{
    NSmartPtr<NMutableDictionary> shown = NMutableDictionary::dictionary();
    if (parameters == nullptr)
        return shown;
    NSmartPtr<NMutableArray> keys = parameters->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NObject* key = keys->rawObjectAtIndex(i);
        bool harmless = false;
        for (const char* name : kHarmlessParameters) {
            if (key->isEqual(NString::stringWithUTF8String(name)))
                harmless = true;
        }
        shown->setObject(harmless ? parameters->objectForKey(key) : NSmartPtr<NObject>(NString::stringWithUTF8String(kNLogRedacted)), key);
    }
    return shown;
}

NSmartPtr<RFBServerSettings> ZVSettingsFromURL::settingsFromParameters(
    const NDictionary* parameters, NSmartPtr<NError>& error, uint32_t& flags, NKeychain* keychain)
{
    NLog(kTag, nullptr, kNLogDebug, "generating settings with properties:\n%N", redactedParameters(parameters).get());
    flags = 0;
    auto text = [&](NString* key) {
        return parameters != nullptr ? parameters->stringObjectForKey(key) : NSmartPtr<NString>();
    };

    NSmartPtr<NString> host = text(NSTR("urlHost"));
    if (host == nullptr)
        host = text(NSTR("host"));
    if (host == nullptr)
        return fail(error, flags, NSTR("Host is not set"));

    NSmartPtr<NString> machineId;
    NSmartPtr<NString> gatewayURL;
    NString* suffix = nullptr;
    if (host->hasSuffix(ZVCloudDomainSuffix()))
        suffix = ZVCloudDomainSuffix();
    else if (host->hasSuffix(ZVServiceDomainSuffix()))
        suffix = ZVServiceDomainSuffix();
    if (suffix != nullptr) {
        machineId = host->stringByReplacingOccurrencesOfString(suffix, NString::emptyString());
        if (machineId == nullptr || machineId->length() == 0)
            return fail(error, flags, NSTR("Invalid Computer ID"));
    } else if (NSmartPtr<NString> uid = text(NSTR("machineuid")); uid != nullptr && uid->length() != 0) {
        machineId = uid;
        NSmartPtr<NURL> secure = NURL::URLWithComponents(NSTR("https"), text(NSTR("urlHost")),
            parameters->numberObjectForKey(NSTR("urlPort")), text(NSTR("urlPath")), nullptr, nullptr, nullptr);
        gatewayURL = secure->absoluteString();
    }

    NSmartPtr<NString> typeText = text(NSTR("urlScheme"));
    if (typeText == nullptr || isOneOf(typeText, { kProductSchemes[0], kProductSchemes[1], kProductSchemes[2],
                                                      kProductSchemes[3] }))
        typeText = text(NSTR("type"));
    else if (typeText->isEqual(NSTR("turbo")))
        typeText = NSTR("rdp");
    if (typeText == nullptr)
        return fail(error, flags, NSTR("URL must contain 'type' parameter"));

    NString* type = nullptr;
    uint32_t found = 0;
    if (typeText->isEqual(NSTR("vnc"))) {
        type = NSTR("connectionTypeVNC");
    } else if (typeText->isEqual(NSTR("rdp"))) {
        type = NSTR("connectionTypeRDP");
    } else if (isOneOf(typeText, { "zvp", "omra" })) {
        type = NSTR("connectionTypeZVP");
    } else if (isOneOf(typeText, { "zvp_ft", "ft" })) {
        type = NSTR("connectionTypeZVP");
        found = kSettingsFromURLFileTransferOnly;
    } else {
        return fail(error, flags,
            NString::stringWithFormat(NLocalizedString("Unknown connection type '%N'", "URL error"), typeText.get()));
    }

    NSmartPtr<RFBServerSettings> settings;
    if (machineId != nullptr) {
        settings = RFBServerSettings::createForCloudMachine(type, machineId, machineId, keychain);
        if (gatewayURL != nullptr)
            settings->setValueForKey(gatewayURL, NSTR("cloudGSURL"));
    } else {
        settings = RFBServerSettings::createForConnectionType(type, host, host, keychain);
    }
    if (NSmartPtr<NString> token = text(NSTR("token")))
        settings->setValueForKey(token, NSTR("cloudConnectToken"));
    flags = found;
    return settings;
}

NSmartPtr<RFBServerSettings> ZVSettingsFromURL::settingsFromParameterDictionary(
    const NDictionary* parameters, NSmartPtr<NError>& error, uint32_t& flags, NKeychain* keychain)
{
    NSmartPtr<RFBServerSettings> settings = settingsFromParameters(parameters, error, flags, keychain);
    if (settings != nullptr)
        settings->applyURLParameters(parameters);
    return settings;
}

NSmartPtr<RFBServerSettings> ZVSettingsFromURL::settingsFromURL(
    const NURL* url, NSmartPtr<NError>& error, uint32_t& flags, NKeychain* keychain)
{
    return settingsFromParameterDictionary(parametersFromURL(url), error, flags, keychain);
}

NSmartPtr<RFBServerSettings> ZVSettingsFromURL::settingsFromURLAppendingError(
    const NURL* url, NMutableString* errors, NKeychain* keychain)
{
    NSmartPtr<NError> error;
    uint32_t flags = 0;
    NSmartPtr<RFBServerSettings> settings = settingsFromURL(url, error, flags, keychain);
    if (settings == nullptr && error != nullptr && errors != nullptr)
        errors->appendString(error->humanReadableDescription());
    return settings;
}
