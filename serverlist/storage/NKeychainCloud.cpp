#include "serverlist/storage/NKeychainCloud.h"

#include "CvShared/NLogger.h"
#include "CvShared/NResult.h"
#include "serverlist/storage/NCloudFileStorage.h"

NKeychainCloud::NKeychainCloud(NKeychain* base)
    : m_base(base)
{
}

void NKeychainCloud::setFileStorage(NCloudFileStorage* storage, const NString* folder)
{
    m_storage = storage;
    m_folder = const_cast<NString*>(folder);
}

void NKeychainCloud::enable(const NString* password, bool flag)
{
    if (!flag) {
        if (m_enabled)
            NLog("NKeychainCloud", this, kNLogDebug, "disabling cloud keychain sync");
        m_enabled = false;
        m_hasPassword = false;
        return;
    }
    m_enabled = true;
    m_hasPassword = password != nullptr && password->length() > 0;
}

int32_t NKeychainCloud::findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& outAttributes)
{
    return m_base != nullptr ? m_base->findItemAttributes(query, outAttributes) : kNResultFail;
}

int32_t NKeychainCloud::findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& outItems)
{
    return m_base != nullptr ? m_base->findAllItemAttributes(query, outItems) : kNResultFail;
}

int32_t NKeychainCloud::findItemData(const NDictionary* query, NSmartPtr<NData>& outData)
{
    return m_base != nullptr ? m_base->findItemData(query, outData) : kNResultFail;
}

int32_t NKeychainCloud::deleteItems(const NDictionary* query)
{
    return m_base != nullptr ? m_base->deleteItems(query) : kNResultFail;
}

int32_t NKeychainCloud::setItem(const NDictionary* query, const NDictionary* attributes)
{
    return m_base != nullptr ? m_base->setItem(query, attributes) : kNResultFail;
}

int32_t NKeychainCloud::beginBatch()
{
    return m_base != nullptr ? m_base->beginBatch() : kNResultOK;
}

int32_t NKeychainCloud::endBatch()
{
    return m_base != nullptr ? m_base->endBatch() : kNResultOK;
}
