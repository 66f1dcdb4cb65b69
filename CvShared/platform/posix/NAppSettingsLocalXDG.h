// The local settings store: one binary property-list file, by default
// ${XDG_CONFIG_HOME:-~/.config}/zevolan/settings.plist. Every change is written at once,
// atomically and readable by the user only; values written by another process are picked up
// before each write and on synchronize, and announced with the external-change notification. A write that
// fails keeps the changes in memory, tells it (the write-failed notification, once for a run of failures) and
// is tried again at the next change or synchronize.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NSync.h"

class NMutableArray;
class NMutableDictionary;

class NAppSettingsLocalXDG final : public NAppSettings {
    N_CLASS_NAME(NAppSettingsLocalXDG)
public:
    N_QUERY_INTERFACE(NAppSettings)

    // The file under the user's configuration folder.
    NAppSettingsLocalXDG();
    // The given file (tests, tools).
    explicit NAppSettingsLocalXDG(const std::string& path);

    // The default file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
    static std::string defaultPath();
    const std::string& path() const { return m_path; }

    NSmartPtr<NObject> objectForKey(const NString* key) override;
    void setObjectForKey(NObject* value, const NString* key) override;
    void removeObjectForKey(const NString* key) override;
    // One write for all of them.
    void setObjectsForKeys(const NDictionary* values) override;
    int32_t synchronize() override;
    NSmartPtr<NString> takeUnreadableFileKept() override;
    int32_t takeWriteFailure(NSmartPtr<NString>* path) override;

private:
    struct FileStamp {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t modifiedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };

    static FileStamp stampOf(const std::string& path);
    // Reads the file when it changed since the last read or write; the keys whose values differ
    // go into changedKeys (when given).
    void reloadIfChanged(NMutableArray* changedKeys);
    void load();
    // Writes every value; true when a run of failed writes starts with it (to be told).
    bool save();
    void keepUnsaved(NObject* key);
    void postWriteFailure();
    void change(NObject* value, const NString* key);
    void postExternalChange(NMutableArray* changedKeys);

    NRecursiveMutex m_mutex;
    std::string m_path;
    std::string m_setAside;
    NSmartPtr<NMutableDictionary> m_values;
    // The keys changed since the last write that went through.
    NSmartPtr<NMutableArray> m_unsaved;
    bool m_failing = false;
    int32_t m_failure = 0;
    FileStamp m_stamp;
};
