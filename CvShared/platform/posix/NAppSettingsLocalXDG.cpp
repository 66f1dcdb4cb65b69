#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"

N_REGISTER_CLASS(NAppSettingsLocalXDG, NAppSettings)

namespace {

constexpr const char kTag[] = "NAppSettings";

std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Makes each missing folder of the path; the new ones are private to the user.
void makeDirectories(const std::string& directory)
{
    if (directory.empty() || ::access(directory.c_str(), F_OK) == 0)
        return;
    makeDirectories(parentOf(directory));
    (void)::mkdir(directory.c_str(), 0700);
}

bool writeAll(int descriptor, const uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

// Temporary file beside the target, fsync, rename, fsync of the folder: a reader sees the old
// file or the new one, never a part. The file is created with mode 0600 from the start.
bool writeAtomically(const std::string& path, const NData* data)
{
    const std::string directory = parentOf(path);
    makeDirectories(directory);
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            return false;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(random));
        temporary = path + suffix;
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;
    bool written = ::fchmod(descriptor, 0600) == 0 && writeAll(descriptor, data->bytes(), data->length())
        && ::fsync(descriptor) == 0;
    written = ::close(descriptor) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return true;
}

NSmartPtr<NData> readFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
        return nullptr;
    std::string bytes;
    char buffer[8192];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, count);
    std::fclose(file);
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

// The file is written in the binary format; one edited by hand or by another tool may be XML.
NSmartPtr<NDictionary> parseSettings(const NData* data)
{
    if (auto binary = NPropertyList::read(data).as<NDictionary>())
        return binary;
    return NPropertyList::readXMLData(data).as<NDictionary>();
}

bool sameValue(const NObject* a, const NObject* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqual(b);
}

} // namespace

NAppSettingsLocalXDG::NAppSettingsLocalXDG()
    : NAppSettingsLocalXDG(defaultPath())
{
}

NAppSettingsLocalXDG::NAppSettingsLocalXDG(const std::string& path)
    : m_path(path)
    , m_values(NMutableDictionary::dictionary())
{
    load();
}

std::string NAppSettingsLocalXDG::defaultPath()
{
    // The XDG rule: a relative XDG_CONFIG_HOME is invalid and ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return std::string();
        folder = std::string(home) + "/.config";
    }
    return folder + "/zevolan/settings.plist";
}

NAppSettingsLocalXDG::FileStamp NAppSettingsLocalXDG::stampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat status;
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return stamp;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return stamp;
}

void NAppSettingsLocalXDG::load()
{
    NRecursiveLock lock(m_mutex);
    m_stamp = stampOf(m_path);
    m_values = NMutableDictionary::dictionary();
    if (m_stamp.size < 0)
        return;
    auto data = readFile(m_path);
    auto values = data != nullptr ? parseSettings(data) : nullptr;
    if (values != nullptr) {
        m_values->addEntriesFromDictionary(values);
        return;
    }
    if (m_stamp.size == 0)
        return;
    // An unreadable file is kept aside rather than overwritten by the next change.
    const std::string aside = m_path + ".unreadable";
    if (::rename(m_path.c_str(), aside.c_str()) == 0) {
        NLog(kTag, this, kNLogWarn, "settings file unreadable, moved to %s", aside.c_str());
        m_setAside = aside;
    }
    m_stamp = stampOf(m_path);
}

NSmartPtr<NString> NAppSettingsLocalXDG::takeUnreadableFileKept()
{
    NRecursiveLock lock(m_mutex);
    if (m_setAside.empty())
        return nullptr;
    NSmartPtr<NString> path = NString::stringWithStdString(m_setAside);
    m_setAside.clear();
    return path;
}

bool NAppSettingsLocalXDG::save()
{
    if (m_path.empty())
        return false;
    auto data = NPropertyListWriter::binaryData(m_values);
    if (data == nullptr || !writeAtomically(m_path, data)) {
        NLog(kTag, this, kNLogWarn, "cannot write settings file %s", m_path.c_str());
        return false;
    }
    m_stamp = stampOf(m_path);
    return true;
}

void NAppSettingsLocalXDG::reloadIfChanged(NMutableArray* changedKeys)
{
    NRecursiveLock lock(m_mutex);
    if (stampOf(m_path) == m_stamp)
        return;
    auto previous = m_values;
    load();
    if (changedKeys == nullptr)
        return;
    auto keys = previous->allKeys();
    keys->addObjectsFromArray(m_values->allKeys());
    for (uint64_t index = 0; index < keys->count(); ++index) {
        auto key = keys->objectAtIndex(index);
        if (changedKeys->containsObject(key))
            continue;
        if (!sameValue(previous->objectForKey(key), m_values->objectForKey(key)))
            changedKeys->addObject(key);
    }
}

void NAppSettingsLocalXDG::postExternalChange(NMutableArray* changedKeys)
{
    if (changedKeys->count() == 0)
        return;
    auto userInfo = NMutableDictionary::dictionary();
    userInfo->setObject(changedKeys, kNAppSettingsChangedKeysKey);
    NNotificationCenter::defaultCenter()->postNotification(
        kNAppSettingsDidChangeExternallyNotification, this, userInfo);
}

NSmartPtr<NObject> NAppSettingsLocalXDG::objectForKey(const NString* key)
{
    if (key == nullptr)
        return nullptr;
    NRecursiveLock lock(m_mutex);
    return m_values->objectForKey(key);
}

void NAppSettingsLocalXDG::change(NObject* value, const NString* key)
{
    auto changedKeys = NMutableArray::array();
    {
        NRecursiveLock lock(m_mutex);
        // Another process may have written since: its values are kept, this change goes on top.
        reloadIfChanged(changedKeys);
        // A copy: the caller's key may be a mutable string.
        m_values->setOrRemoveObject(value, key->copy());
        (void)save();
    }
    changedKeys->removeObject(key);
    postExternalChange(changedKeys);
}

void NAppSettingsLocalXDG::setObjectForKey(NObject* value, const NString* key)
{
    if (key == nullptr)
        return;
    change(value, key);
}

void NAppSettingsLocalXDG::removeObjectForKey(const NString* key)
{
    if (key == nullptr)
        return;
    change(nullptr, key);
}

void NAppSettingsLocalXDG::setObjectsForKeys(const NDictionary* values)
{
    NSmartPtr<NArray> keys = values != nullptr ? values->allKeys() : nullptr;
    if (keys == nullptr || keys->count() == 0)
        return;
    auto changedKeys = NMutableArray::array();
    {
        NRecursiveLock lock(m_mutex);
        reloadIfChanged(changedKeys);
        for (uint64_t i = 0; i < keys->count(); ++i) {
            auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
            if (key == nullptr)
                continue;
            m_values->setOrRemoveObject(values->objectForKey(key).get(), key->copy());
            changedKeys->removeObject(key);
        }
        (void)save();
    }
    postExternalChange(changedKeys);
}

int32_t NAppSettingsLocalXDG::synchronize()
{
    auto changedKeys = NMutableArray::array();
    reloadIfChanged(changedKeys);
    postExternalChange(changedKeys);
    return 0;
}
