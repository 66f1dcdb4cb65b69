#include "settings/ZVServerServices.h"

#include <mutex>

namespace {

std::mutex gInstanceLock;

NSmartPtr<ZVServerListService>& sharedList()
{
    static NSmartPtr<ZVServerListService> list;
    return list;
}

} // namespace

NSmartPtr<ZVServerListService> ZVServerListService::instance()
{
    std::lock_guard<std::mutex> lock(gInstanceLock);
    return sharedList();
}

void ZVServerListService::setInstance(ZVServerListService* list)
{
    std::lock_guard<std::mutex> lock(gInstanceLock);
    sharedList() = list;
}

bool ZVServerListService::knowsCommonCredential(const NString* uid)
{
    if (uid == nullptr)
        return false;
    NSmartPtr<ZVServerListService> list = instance();
    NSmartPtr<ZVServerStorageService> storage = list != nullptr ? list->storage() : nullptr;
    return storage != nullptr && storage->commonCredentialByUid(uid, true) != nullptr;
}
