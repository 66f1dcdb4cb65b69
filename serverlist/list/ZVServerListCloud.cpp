// The cloud account's sign-in: the "gsauth" keychain item with the tokens (or, before tokens, the
// login and password digest), the gateway connection set up from it, and the cloud keychain's
// password. The item's values never reach a log line or a file.
#include <string>

#include "CvShared/NDeviceInfo.h"
#include "CvShared/NLogger.h"
#include "CvShared/NPropertyList.h"
#include "CvShared/NPropertyListWriter.h"
#include "CvShared/NURL.h"
#include "cloud/NKeychain.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "cloud/gateway/ZVGSConnectivityCheck.h"
#include "cloud/gateway/ZVGSLoopback.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "settings/ZVGlobalPolicy.h"

namespace {

constexpr const char* kTag = "ZVServerList";

NString* const kAuthItem = NSTR("gsauth");
NString* const kCloudKeychainService = NSTR("Zevolan Cloud Keychain");

NSmartPtr<NString> deviceUID()
{
    NSmartPtr<NDeviceInfo> device = NDeviceInfo::shared();
    return device != nullptr ? device->deviceUID() : nullptr;
}

NSmartPtr<NString> softwareDeviceUID()
{
    NSmartPtr<NDeviceInfo> device = NDeviceInfo::shared();
    return device != nullptr ? device->deviceUIDSoftware() : nullptr;
}

NSmartPtr<NMutableDictionary> cloudKeychainQuery()
{
    NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
    query->setObject(kNKeychainGenericPassword, kNKeychainClass);
    query->setObject(kCloudKeychainService, kNKeychainService);
    return query;
}

} // namespace

void ZVServerList::setCloudServerURL(const NString* url)
{
    m_cloudServerURL = const_cast<NString*>(url);
    if (m_started)
        connectCloud();
}

bool ZVServerList::isCloudLoggedIn() const
{
    return m_gsConnection != nullptr && m_gsConnection->connState() == kZVGSConnConnected
        && m_gsConnection->loginState() == kZVGSLoginLoggedIn;
}

bool ZVServerList::isCloudListPending() const
{
    return m_inetScanner != nullptr && ZVNetScannerInet::isStatusPending(m_inetScanner->status());
}

void ZVServerList::setCloudId(const NString* cloudUserId)
{
    if (cloudUserId != nullptr && !ZVServerStorage::isUsableUid(cloudUserId)) {
        NLog(kTag, this, kNLogInfo, "ignoring a cloud user id that cannot name a folder");
        cloudUserId = nullptr;
    }
    m_storageNames.subfolder = const_cast<NString*>(cloudUserId);
}

void ZVServerList::connectCloud()
{
    if (m_gsConnection == nullptr)
        return;
    m_gsConnection->stop();
    NSmartPtr<NURL> url = m_cloudServerURL != nullptr ? NURL::URLWithString(m_cloudServerURL) : nullptr;
    // Tokens and the password digest go only where they are safe: https, or http to this machine.
    if (url == nullptr || !zvgsAllowsScheme(url)) {
        NLog(kTag, this, kNLogInfo, "bad GS url.");
        return;
    }
    if (m_gsConnection->init(url, m_appID, m_appKind, m_appVersion, 0, nullptr, deviceUID(), softwareDeviceUID()) < 0)
        return;
    NSmartPtr<NString> access;
    NSmartPtr<NString> refresh;
    NSmartPtr<NString> cloudUserId;
    readCloudTokens(access, refresh, cloudUserId);
    if (access != nullptr) {
        m_gsConnection->setTokens(access, refresh);
    } else {
        NSmartPtr<NString> login;
        NSmartPtr<NString> digest;
        readCloudLogin(login, digest);
        m_gsConnection->setLogin(login, digest);
    }
    m_gsConnection->startIfIdle();
}

void ZVServerList::reconnectCloud()
{
    if (m_started)
        connectCloud();
}

void ZVServerList::onCloudTokensChanged()
{
    if (m_gsConnection == nullptr || m_keychain == nullptr)
        return;
    NSmartPtr<NString> access = m_gsConnection->accessToken();
    NSmartPtr<NString> refresh = m_gsConnection->refreshToken();
    NSmartPtr<NDictionary> user = m_gsConnection->userInfo();
    NSmartPtr<NString> cloudUserId = user != nullptr ? user->objectForKeyAs<NString>(NSTR("uid")) : nullptr;
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    if (access != nullptr) {
        item->setObject(access, NSTR("gsAccessToken"));
        if (refresh != nullptr)
            item->setObject(refresh, NSTR("gsRefreshToken"));
        if (cloudUserId != nullptr)
            item->setObject(cloudUserId, NSTR("gsCloudUserID"));
        const int32_t result = m_keychain->setDataForAccount(NPropertyListWriter::binaryData(item), kAuthItem);
        if (result < 0)
            NLog(kTag, this, kNLogInfo, "FAILED TO SAVE GS AUTH TOKENS with result %d", result);
        else
            NLog(kTag, this, kNLogDebug, "stored the cloud sign-in tokens");
    } else {
        NSmartPtr<NString> login = m_gsConnection->userEmail();
        NSmartPtr<NString> digest = m_gsConnection->passwordHash();
        if (login != nullptr) {
            item->setObject(login, NSTR("gsLogin"));
            if (digest != nullptr)
                item->setObject(digest, NSTR("gsPasswordMD5"));
            (void)m_keychain->setDataForAccount(NPropertyListWriter::binaryData(item), kAuthItem);
        }
    }
    setCloudId(cloudUserId);
    // The storage switch between the local and the account's storage is not part of this list yet.
}

void ZVServerList::onCloudStateChanged(ZVGSConnection* connection)
{
    if (connection != nullptr)
        handleCloudState(connection->connState(), connection->loginState());
}

void ZVServerList::handleCloudState(uint32_t connState, uint32_t loginState)
{
    if (connState != kZVGSConnConnected)
        return;
    if (loginState != kZVGSLoginNone && loginState != kZVGSLoginWrong && loginState != kZVGSLoginLoggingOut)
        return;
    NLog(kTag, this, kNLogDebug, "gs conn state %d, login %d, clearing auth", int32_t(connState), int32_t(loginState));
    clearCloudAuth();
    m_storageNames.subfolder = nullptr;
}

NSmartPtr<NDictionary> ZVServerList::readCloudAuthItem() const
{
    if (m_keychain == nullptr)
        return nullptr;
    NSmartPtr<NData> data = m_keychain->dataForAccount(kAuthItem);
    if (data == nullptr)
        return nullptr;
    NSmartPtr<NObject> item = NPropertyList::read(data);
    return item.as<NDictionary>();
}

void ZVServerList::readCloudTokens(
    NSmartPtr<NString>& accessToken, NSmartPtr<NString>& refreshToken, NSmartPtr<NString>& cloudUserId) const
{
    NSmartPtr<NDictionary> item = readCloudAuthItem();
    if (item == nullptr)
        return;
    cloudUserId = item->objectForKeyAs<NString>(NSTR("gsCloudUserID"));
    accessToken = item->objectForKeyAs<NString>(NSTR("gsAccessToken"));
    refreshToken = item->objectForKeyAs<NString>(NSTR("gsRefreshToken"));
    NLog(kTag, this, kNLogDebug, "obtained tokens");
}

void ZVServerList::readCloudLogin(NSmartPtr<NString>& login, NSmartPtr<NString>& passwordDigest) const
{
    NSmartPtr<NDictionary> item = readCloudAuthItem();
    if (item == nullptr)
        return;
    login = item->objectForKeyAs<NString>(NSTR("gsLogin"));
    passwordDigest = item->objectForKeyAs<NString>(NSTR("gsPasswordMD5"));
}

bool ZVServerList::hasStoredCloudTokens(NSmartPtr<NString>& cloudUserId) const
{
    NSmartPtr<NDictionary> item = readCloudAuthItem();
    if (item == nullptr)
        return false;
    cloudUserId = item->objectForKeyAs<NString>(NSTR("gsCloudUserID"));
    return item->objectForKeyAs<NString>(NSTR("gsAccessToken")) != nullptr;
}

void ZVServerList::clearCloudAuth()
{
    if (m_keychain != nullptr)
        (void)m_keychain->removeItemsForAccount(kAuthItem);
}

void ZVServerList::logout()
{
    if (m_gsConnection == nullptr)
        return;
    NLog(kTag, this, kNLogDebug, "logging out");
    m_gsConnection->logout();
}

NSmartPtr<ZVGSConnectivityCheck> ZVServerList::makeConnectivityCheck(const NURL* url) const
{
    auto check = nMake<ZVGSConnectivityCheck>();
    (void)check->configure(url, m_appID, m_appKind, m_appVersion, 0, nullptr, deviceUID(), softwareDeviceUID());
    return check;
}

int32_t ZVServerList::setCloudKeychainPassword(const NString* password, bool change)
{
    NKeychainCloud* cloud = m_storage != nullptr ? m_storage->cloudKeychain() : nullptr;
    NSmartPtr<NMutableDictionary> query = cloudKeychainQuery();
    if (m_keychain == nullptr)
        return -1;
    if (password == nullptr) {
        const int32_t result = m_keychain->deleteItems(query);
        if (cloud != nullptr)
            cloud->enable(nullptr, false);
        return result;
    }
    // Without mirrored items there is nothing to re-encrypt: a change enables with the new password.
    (void)change;
    if (cloud != nullptr)
        cloud->enable(password, true);
    NSmartPtr<NMutableDictionary> attributes = nMake<NMutableDictionary>(query);
    const std::string utf8 = password->stdString();
    attributes->setObject(NData::dataWithBytes(utf8.data(), utf8.size()), kNKeychainData);
    const int32_t result = m_keychain->setItem(query, attributes);
    if (result < 0)
        NLog(kTag, this, kNLogDebug, "Failed to save cloud keychain password");
    return result;
}

bool ZVServerList::isCloudStorageActive() const
{
    if (m_gsConnection == nullptr || m_storage == nullptr || m_storage->fileStorage() == nullptr)
        return false;
    return m_storage->fileStorage()->kind() == NCloudFileStorage::kKindZVCloud
        && m_gsConnection->loginState() == kZVGSLoginLoggedIn;
}

bool ZVServerList::isCloudKeychainUnlocked() const
{
    if (m_storage == nullptr || m_storage->fileStorage() == nullptr || m_storage->cloudKeychain() == nullptr)
        return false;
    return m_storage->fileStorage()->kind() == NCloudFileStorage::kKindZVCloud && m_storage->cloudKeychain()->hasKey();
}
