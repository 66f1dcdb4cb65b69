/*
 * Keeps the settings in a dictionary in memory and in a property list file that other processes
 * may also write. A change runs under m_mutex: reloadIfChanged takes in a newer file, the change
 * goes on top, its key is noted in m_unsaved, and save writes the whole file. A successful save
 * empties m_unsaved; after a failed one the noted keys are laid over later reloads until a write
 * succeeds. Notifications are posted once that locked block has ended.
 */
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/posix/NFileManagerPosix.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"

N_REGISTER_CLASS(NAppSettingsLocalXDG, NAppSettings)

namespace {

constexpr const char kTag[] = "NAppSettings";

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".". The root and "." exist, which ends
// the recursion in makeDirectories.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Makes each missing folder of the path; the new ones are private to the user. The errno of a folder that
// could not be made, else 0.
int makeDirectories(const std::string& directory)
{
    if (directory.empty() || ::access(directory.c_str(), F_OK) == 0)
        return 0;
    const int above = makeDirectories(parentOf(directory));
    // EEXIST is no failure: another process may have made the folder since the check above.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return above != 0 ? above : errno;
    return 0;
}

// Replaced whole, readable by the user only from the start; the result code of the first failure, else 0.
int32_t writeAtomically(const std::string& path, const NData* data)
{
    const std::string directory = parentOf(path);
    const int folderMissing = makeDirectories(directory);
    const int32_t written = NFileManagerPosix::replaceFile(path, data, 0600, true);
    // A missing folder shows up in the write only as "no such file"; the reason the folder could
    // not be made replaces it.
    return written == kNResultFileNoSuchFile && folderMissing != 0 ? NResultPosix::fromErrno(folderMissing) : written;
}

NSmartPtr<NData> readFile(const std::string& path)
{
    // The "e" asks glibc for close-on-exec, so child programs do not inherit the file.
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
    // XML is tried only when the first read gives no dictionary. The result is null when neither
    // does.
    if (auto binary = NPropertyList::read(data).as<NDictionary>())
        return binary;
    return NPropertyList::readXMLData(data).as<NDictionary>();
}

// Two nulls are equal, and a null differs from an object, so a key added or removed counts as a
// change.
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

// m_unsaved must exist before load runs. With an empty path nothing is read or written, and the
// settings live in memory only.
NAppSettingsLocalXDG::NAppSettingsLocalXDG(const std::string& path)
    : m_path(path)
    , m_values(NMutableDictionary::dictionary())
    , m_unsaved(NMutableArray::array())
{
    load();
}

// With XDG_CONFIG_HOME set to /cfg the result is /cfg/zevolan/settings.plist. It is empty when
// HOME gives no absolute path either.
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

// Identifies one state of the file. A file that cannot be examined gives the default stamp, whose
// negative size load takes as "no file".
NAppSettingsLocalXDG::FileStamp NAppSettingsLocalXDG::stampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat status;
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return stamp;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    // The cast comes before the multiplication so that it is done in 64 bits: 2 s and 5 ns give
    // 2000000005.
    stamp.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return stamp;
}

void NAppSettingsLocalXDG::load()
{
    NRecursiveLock lock(m_mutex);
    // The stamp is taken before the content. If another process writes in between, the stamp is
    // older than the file and the next check reloads; the other order could miss that write.
    m_stamp = stampOf(m_path);
    // A new dictionary, not a cleared one: reloadIfChanged still holds the old one to compare
    // with.
    m_values = NMutableDictionary::dictionary();
    if (m_stamp.size < 0)
        return;
    auto data = readFile(m_path);
    auto values = data != nullptr ? parseSettings(data) : nullptr;
    if (values != nullptr) {
        m_values->addEntriesFromDictionary(values);
        return;
    }
    // An empty file counts as having no settings and is not moved aside.
    if (m_stamp.size == 0)
        return;
    // An unreadable file is kept aside rather than overwritten by the next change.
    const std::string aside = m_path + ".unreadable";
    if (::rename(m_path.c_str(), aside.c_str()) == 0) {
        NLog(kTag, this, kNLogWarn, "settings file unreadable, moved to %s", aside.c_str());
        m_setAside = aside;
    }
    // The file has been moved, so the stamp must follow, or the next check would see a change that
    // this method made itself.
    m_stamp = stampOf(m_path);
}

// Gives the path once; later calls return null until another file is set aside.
NSmartPtr<NString> NAppSettingsLocalXDG::takeUnreadableFileKept()
{
    NRecursiveLock lock(m_mutex);
    if (m_setAside.empty())
        return nullptr;
    NSmartPtr<NString> path = NString::stringWithStdString(m_setAside);
    m_setAside.clear();
    return path;
}

int32_t NAppSettingsLocalXDG::takeWriteFailure(NSmartPtr<NString>* path)
{
    NRecursiveLock lock(m_mutex);
    const int32_t failure = m_failure;
    // Clears the code but not m_failing, so further failures of the same run stay unreported. path
    // is written only when there is a failure.
    m_failure = 0;
    if (failure < 0 && path != nullptr)
        *path = NString::stringWithStdString(m_path);
    return failure;
}

// The caller must hold m_mutex. True means that a run of failures has just begun and the caller
// should post the notification after unlocking; false covers success, an empty path and repeated
// failures alike.
bool NAppSettingsLocalXDG::save()
{
    if (m_path.empty())
        return false;
    auto data = NPropertyListWriter::binaryData(m_values);
    const int32_t written = data != nullptr ? writeAtomically(m_path, data) : static_cast<int32_t>(kNResultFail);
    if (written < 0) {
        NLog(kTag, this, kNLogWarn, "cannot write settings file %s (%d)", m_path.c_str(), written);
        // Told once for a run of failures: a full disk would otherwise answer every click with an alert.
        if (m_failing)
            return false;
        m_failing = true;
        m_failure = written;
        return true;
    }
    // Success ends the run, so a later failure is told again, and drops a failure nobody has taken
    // yet.
    m_failing = false;
    m_failure = 0;
    m_unsaved->removeAllObjects();
    // Takes the stamp of the file just written, so that this write is not mistaken for one by
    // another process.
    m_stamp = stampOf(m_path);
    return false;
}

// Only the key is kept, once; its value is looked up in m_values when needed.
void NAppSettingsLocalXDG::keepUnsaved(NObject* key)
{
    if (!m_unsaved->containsObject(key))
        m_unsaved->addObject(key);
}

void NAppSettingsLocalXDG::reloadIfChanged(NMutableArray* changedKeys)
{
    NRecursiveLock lock(m_mutex);
    if (stampOf(m_path) == m_stamp)
        return;
    // Holds the old values, which already include the unsaved ones, while load puts a new
    // dictionary in m_values.
    auto previous = m_values;
    load();
    // What this process could not write yet stays on top of what another one wrote.
    for (uint64_t index = 0; index < m_unsaved->count(); ++index) {
        NObject* key = m_unsaved->rawObjectAtIndex(index);
        // A key with no previous value is removed, so removals that were not written survive the
        // reload too.
        m_values->setOrRemoveObject(previous->objectForKey(key).get(), key);
    }
    if (changedKeys == nullptr)
        return;
    auto keys = previous->allKeys();
    // Joins old and new keys to find removed ones as well as added ones. Keys in both occur twice
    // and are compared again, but the test below keeps the result free of duplicates. From a=1,
    // b=2 to b=3, c=4 the changed keys are a, b and c.
    keys->addObjectsFromArray(m_values->allKeys());
    for (uint64_t index = 0; index < keys->count(); ++index) {
        auto key = keys->objectAtIndex(index);
        if (changedKeys->containsObject(key))
            continue;
        if (!sameValue(previous->objectForKey(key), m_values->objectForKey(key)))
            changedKeys->addObject(key);
    }
}

void NAppSettingsLocalXDG::postWriteFailure()
{
    NNotificationCenter::defaultCenter()->postNotification(kNAppSettingsWriteFailedNotification, this, nullptr);
}

void NAppSettingsLocalXDG::postExternalChange(NMutableArray* changedKeys)
{
    // No notification without a changed key, so callers need not check first.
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
    // Answers from memory without looking at the file; changes by other processes appear after the
    // next change or synchronize.
    return m_values->objectForKey(key);
}

// key must not be null, which both callers check; a null value removes the entry. Reload, change
// and write share one lock, so no other thread can slip a change in between.
void NAppSettingsLocalXDG::change(NObject* value, const NString* key)
{
    auto changedKeys = NMutableArray::array();
    bool failed = false;
    {
        NRecursiveLock lock(m_mutex);
        // Another process may have written since: its values are kept, this change goes on top.
        reloadIfChanged(changedKeys);
        // A copy: the caller's key may be a mutable string.
        NSmartPtr<NObject> stored = key->copy();
        m_values->setOrRemoveObject(value, stored.get());
        keepUnsaved(stored.get());
        failed = save();
    }
    // This key now holds the caller's value, so it is not announced as changed from outside.
    changedKeys->removeObject(key);
    postExternalChange(changedKeys);
    if (failed)
        postWriteFailure();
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

// Does one reload, one write and at most one notification of each kind for the whole set, where
// separate calls would write the file once per key.
void NAppSettingsLocalXDG::setObjectsForKeys(const NDictionary* values)
{
    NSmartPtr<NArray> keys = values != nullptr ? values->allKeys() : nullptr;
    if (keys == nullptr || keys->count() == 0)
        return;
    auto changedKeys = NMutableArray::array();
    bool failed = false;
    {
        NRecursiveLock lock(m_mutex);
        reloadIfChanged(changedKeys);
        for (uint64_t i = 0; i < keys->count(); ++i) {
            auto* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
            // Keys that are not strings are passed over.
            if (key == nullptr)
                continue;
            NSmartPtr<NObject> stored = key->copy();
            m_values->setOrRemoveObject(values->objectForKey(key).get(), stored.get());
            keepUnsaved(stored.get());
            changedKeys->removeObject(key);
        }
        failed = save();
    }
    postExternalChange(changedKeys);
    if (failed)
        postWriteFailure();
}

// Brings in changes from outside, then retries what an earlier write left behind; with nothing
// unsaved the file is not written. The result is 0 even when the write fails, which is told
// through the notification and takeWriteFailure.
int32_t NAppSettingsLocalXDG::synchronize()
{
    auto changedKeys = NMutableArray::array();
    bool failed = false;
    {
        NRecursiveLock lock(m_mutex);
        reloadIfChanged(changedKeys);
        // Values a failed write left in memory are written as soon as the file can take them.
        if (m_unsaved->count() > 0)
            failed = save();
    }
    postExternalChange(changedKeys);
    if (failed)
        postWriteFailure();
    return 0;
}
