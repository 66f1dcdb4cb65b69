#include "app/webapi/ZVWebAPIController.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NNotificationCenter.h"

namespace {

constexpr const char* kTag = "Dispatcher";

} // namespace

ZVWebAPIController::ZVWebAPIController(MZVServerListModel* serverList, NKeychain* keychain)
    : m_serverList(serverList)
    , m_keychain(keychain)
{
}

ZVWebAPIController::~ZVWebAPIController()
{
    shutdown();
}

void ZVWebAPIController::configureWebAPI()
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    NSmartPtr<NString> address = NAppSettings::stringForKey(settings, NSTR("webapi.address"));
    const int32_t port = NAppSettings::intForKey(settings, NSTR("webapi.port"));
    // Only a numeric address: a host name would be resolved, and could name another machine.
    NSmartPtr<NSocketEndpoint> endpoint = address != nullptr && port > 0 && port <= 65535
        ? NSocketEndpoint::createWithString(address, port)
        : nullptr;
    if (endpoint == nullptr) {
        NLog(kTag, this, kNLogWarn, "bad HTTP API endpoint.");
        return;
    }
    if (!NAppSettings::boolForKey(settings, NSTR("webapi.isEnabled"))) {
        NLog(kTag, this, kNLogInfo, "stopping WebAPI.");
        shutdown();
        return;
    }
    if (m_server == nullptr) {
        NLog(kTag, this, kNLogInfo, "starting WebAPI.");
        m_server = nMake<WDispatcher>(m_serverList.get());
        m_server->addFailureListener(this, &ZVWebAPIController::webAPIFailed);
        if (m_actions != nullptr)
            m_server->setServerActions(m_actions);
    } else {
        NLog(kTag, this, kNLogInfo, "restarting WebAPI.");
        m_server->stop();
    }
    NSmartPtr<NString> user = NAppSettings::stringForKey(settings, NSTR("webapi.authUsername"));
    NSmartPtr<NData> secret = m_keychain != nullptr ? m_keychain->dataForService(keychainService()) : nullptr;
    NSmartPtr<NString> password = secret != nullptr ? NString::stringWithData(secret, kNStringEncodingUTF8) : nullptr;
    if (NAppSettings::boolForKey(settings, NSTR("webapi.isAuthEnabled")) && user != nullptr && password != nullptr) {
        NLog(kTag, this, kNLogInfo, "enabling Basic Auth for WebAPI.");
        m_server->setBasicAuthCredentials(user, password);
    } else {
        // The server then asks for the install token instead: it never answers without credentials.
        NLog(kTag, this, kNLogInfo, "disabling Basic Auth for WebAPI.");
        m_server->setBasicAuthCredentials(nullptr, nullptr);
    }
    m_server->setEndpoint(endpoint);
    m_server->start();
}

void ZVWebAPIController::webAPIFailed(WDispatcher*, int32_t code)
{
    NLog(kTag, this, kNLogWarn, "WebAPI dispatcher failed: %s.", NResultText(code));
    shutdown();
    NNotificationCenter::defaultCenter()->postNotification(NSTR("ZVAppSettingsChanged"), nullptr, nullptr);
}

void ZVWebAPIController::shutdown()
{
    if (m_server == nullptr)
        return;
    NSmartPtr<WDispatcher> server = m_server;
    m_server = nullptr;
    server->removeFailureListeners(this);
    server->stop();
}
