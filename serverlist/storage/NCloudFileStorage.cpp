#include "serverlist/storage/NCloudFileStorage.h"

#include <mutex>
#include <vector>

#include "CvShared/core/NError.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"
#include "serverlist/storage/ZVStorageFiles.h"

namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<NCloudFileStorage::Factory>& registry()
{
    static std::vector<NCloudFileStorage::Factory> factories { &NCloudFileStorageLocal::createForKind };
    return factories;
}

} // namespace

void NCloudFileStorage::registerImplementation(Factory factory)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(factory);
}

NSmartPtr<NCloudFileStorage> NCloudFileStorage::create(uint32_t kind)
{
    std::vector<Factory> factories;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        factories = registry();
    }
    for (Factory factory : factories) {
        if (NSmartPtr<NCloudFileStorage> storage = factory(kind))
            return storage;
    }
    return nullptr;
}

bool NCloudFileStorage::isValidName(const NString* name)
{
    if (name == nullptr || name->length() == 0)
        return false;
    const std::u16string_view units = name->view();
    if (units == u"." || units == u"..")
        return false;
    for (char16_t unit : units) {
        if (unit < 0x20 || unit == 0x7F || unit == u'/' || unit == u'\\')
            return false;
    }
    return true;
}

NSmartPtr<NCloudFileStorage> NCloudFileStorageLocal::createForKind(uint32_t kind)
{
    if (kind != kKindLocal)
        return nullptr;
    return nMake<NCloudFileStorageLocal>();
}

void NCloudFileStorageLocal::enable(bool flag)
{
    // Nothing to synchronise with; the flag is kept so that callers read back what they set.
    m_enabled = flag;
}

void NCloudFileStorageLocal::setIgnoredNames(const NArray* names)
{
    m_ignored = names != nullptr ? NArray::arrayWithArray(names) : nullptr;
}

int32_t NCloudFileStorageLocal::setLocalFolder(const NString* path)
{
    m_folder = const_cast<NString*>(path);
    if (path == nullptr)
        return kNResultInvalidArguments;
    bool isDirectory = false;
    if (NFileManager::defaultManager()->fileExistsAtPath(path, &isDirectory) && isDirectory)
        return kNResultOK;
    NLog("NCloudFileStorage", this, kNLogDebug, "creating local storage for cloud storage at %N", path);
    return ZVStorageFiles::makePrivateFolder(path);
}

NSmartPtr<NString> NCloudFileStorageLocal::pathForName(const NString* name) const
{
    if (m_folder == nullptr || !isValidName(name))
        return nullptr;
    return m_folder->stringByAppendingPathComponent(name);
}

bool NCloudFileStorageLocal::isIgnored(const NString* name) const
{
    return m_ignored != nullptr && m_ignored->containsObject(name);
}

int32_t NCloudFileStorageLocal::writeData(const NData* data, const NString* name)
{
    NSmartPtr<NString> path = pathForName(name);
    if (path == nullptr || data == nullptr)
        return kNResultInvalidArguments;
    NSmartPtr<NData> current = NFileManager::defaultManager()->contentsAtPath(path);
    if (current != nullptr && current->isEqual(data))
        return kNResultOK;
    return ZVStorageFiles::writeAtomically(path, data);
}

NSmartPtr<NData> NCloudFileStorageLocal::readData(const NString* name)
{
    NSmartPtr<NString> path = pathForName(name);
    if (path == nullptr)
        return nullptr;
    return NFileManager::defaultManager()->contentsAtPath(path);
}

NSmartPtr<NArray> NCloudFileStorageLocal::list(const NString* folder, int32_t& error)
{
    error = kNResultOK;
    if (m_folder == nullptr) {
        error = kNResultNotFound;
        return nullptr;
    }
    NSmartPtr<NString> path = m_folder;
    if (folder != nullptr && folder->length() > 0 && !folder->isEqual(NSTR(".")) && !folder->isEqual(NSTR("/"))) {
        if (!isValidName(folder)) {
            error = kNResultInvalidArguments;
            return nullptr;
        }
        path = m_folder->stringByAppendingPathComponent(folder);
    }
    NSmartPtr<NError> failure;
    NSmartPtr<NMutableArray> names = NFileManager::defaultManager()->contentsOfDirectoryAtPath(path, &failure);
    if (names == nullptr) {
        error = kNResultFail;
        return nullptr;
    }
    NSmartPtr<NMutableArray> kept = NMutableArray::array();
    for (uint64_t i = 0; i < names->count(); ++i) {
        NString* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        if (name != nullptr && !isIgnored(name))
            kept->addObject(name);
    }
    return kept;
}

int32_t NCloudFileStorageLocal::remove(const NString* name)
{
    NSmartPtr<NString> path = pathForName(name);
    if (path == nullptr)
        return kNResultInvalidArguments;
    NSmartPtr<NFileManager> manager = NFileManager::defaultManager();
    bool isDirectory = false;
    if (!manager->fileExistsAtPath(path, false, &isDirectory))
        return kNResultOK;
    if (isDirectory)
        return kNResultInvalidArguments;
    return manager->removeItemAtPath(path);
}
