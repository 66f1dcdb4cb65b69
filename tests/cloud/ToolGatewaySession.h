// The gateway session of the zvtool gs commands, made from their options.
#pragma once

#include <string>

#include "CvShared/text/NJSON.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "cloud/gateway/ZVGSConnectivityCheck.h"
#include "net/NProxySettings.h"
#include "tests/zvtool/ZvTool.h"

namespace gstool {

inline NSmartPtr<NDictionary> sessionDictionaryOf(const std::string& text)
{
    NSmartPtr<NObject> object = NJSON::objectFromString(NString::stringWithStdString(text));
    return object != nullptr ? object.as<NDictionary>() : nullptr;
}

inline const zvtool::Syntax kSessionSyntax({ "--url", "--device-uid", "--device-uid-sw", "--product-id", "--client",
                                               "--version", "--mode", "--extra", "--delay-scale" },
    {}, 0, 0);

// The session from the options; 2 after a usage message, 1 when init refuses them. The shared session
// of the class registry when asked for, else a session of its own (or the check's).
inline int configure(const zvtool::Arguments& arguments, NSmartPtr<ZVGSConnection>& session,
    NSmartPtr<ZVGSConnectivityCheck>* check, const zvtool::Syntax& syntax = kSessionSyntax, bool shared = false)
{
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    std::string url = zvtool::option(arguments, "--url");
    std::string uid = zvtool::option(arguments, "--device-uid");
    if (url.empty() || uid.empty())
        return zvtool::usageError("--url and --device-uid are needed");
    int64_t mode = 0;
    double scale = 1.0;
    if (!zvtool::integerOption(arguments, "--mode", 0, 0, 2, mode)
        || !zvtool::doubleOption(arguments, "--delay-scale", 1.0, 0.0001, 1000, scale))
        return 2;
    NSmartPtr<NDictionary> extra;
    std::string extraText = zvtool::option(arguments, "--extra");
    if (!extraText.empty() && (extra = sessionDictionaryOf(extraText)) == nullptr)
        return zvtool::usageError("--extra needs a JSON object");
    // The proxies of the environment, as the application sets the system's settings.
    NProxySettings::setCurrent(NProxySettings::create());
    NSmartPtr<NURL> base = NURL::URLWithString(NString::stringWithStdString(url));
    NSmartPtr<NString> product = NString::stringWithStdString(zvtool::option(arguments, "--product-id", "zevolan"));
    NSmartPtr<NString> client = NString::stringWithStdString(zvtool::option(arguments, "--client", "Zevolan"));
    NSmartPtr<NString> version = NString::stringWithStdString(zvtool::option(arguments, "--version", "1.0"));
    NSmartPtr<NString> sw = NString::stringWithStdString(zvtool::option(arguments, "--device-uid-sw", uid));
    int32_t result;
    if (check != nullptr) {
        *check = nMake<ZVGSConnectivityCheck>();
        result = (*check)->configure(
            base, product, client, version, uint32_t(mode), extra, NString::stringWithStdString(uid), sw);
        session = (*check)->session();
    } else {
        session = shared ? ZVGSConnection::shared() : ZVGSConnection::create();
        if (session == nullptr)
            return zvtool::usageError("no gateway session in this program");
        result = session->init(
            base, product, client, version, uint32_t(mode), extra, NString::stringWithStdString(uid), sw);
    }
    if (session != nullptr)
        session->setDelayScale(scale);
    if (result < 0) {
        zvtool::resultError(result);
        return 1;
    }
    return 0;
}

} // namespace gstool
