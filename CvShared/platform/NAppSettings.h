// The application-wide key-value store: the preferences every part of the system reads and
// writes. Values are foundation objects (numbers, strings, data, arrays, dictionaries, dates).
// Here the store is one property-list file in the user's configuration folder; there is no
// cloud mirror on this platform, so the shared store is always the local one.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NData;
class NDictionary;
class NNumber;
class NString;

// Posted when the stored values changed from outside the process (user info keys below).
extern NString* const kNAppSettingsDidChangeExternallyNotification;
extern NString* const kNAppSettingsChangeReason;
extern NString* const kNAppSettingsChangedKeysKey;
extern NString* const kNAppSettingsReasonServerChange;
extern NString* const kNAppSettingsChangeReasonInitialSyncChange;
extern NString* const kNAppSettingsReasonQuotaViolationChange;
// Posted by a store whose file could not be written; takeWriteFailure says where and why.
extern NString* const kNAppSettingsWriteFailedNotification;

class NAppSettings : public NObject {
    N_CLASS_NAME(NAppSettings)
public:
    N_QUERY_INTERFACE(NObject)

    // The cloud-mirrored store when one is registered, else the local store.
    static NSmartPtr<NAppSettings> shared();
    // The local-only store.
    static NSmartPtr<NAppSettings> local();

    virtual int32_t reserved() { return -1; }
    virtual bool hasValue(const NString* key) { return objectForKey(key) != nullptr; }
    virtual NSmartPtr<NObject> objectForKey(const NString* key) = 0;
    // A null value removes the key.
    virtual void setObjectForKey(NObject* value, const NString* key) = 0;
    virtual void setOrRemove(NObject* value, const NString* key);
    virtual void removeObjectForKey(const NString* key) = 0;
    // Sets every key of the dictionary (string keys); a store that writes each change writes them once.
    virtual void setObjectsForKeys(const NDictionary* values);
    // Writes pending changes to disk; answers 0.
    virtual int32_t synchronize() = 0;
    // No cloud key-value store exists on this platform.
    virtual bool isCloudSyncAvailable() const { return false; }
    // Where an unreadable settings file was moved aside (defaults then in use); given once, then null.
    virtual NSmartPtr<NString> takeUnreadableFileKept() { return nullptr; }
    // The result code of a write that failed since the last written one (0 when none) and the file it was for;
    // given once for each run of failures. The values stay in memory and are written at the next change or
    // synchronize.
    virtual int32_t takeWriteFailure(NSmartPtr<NString>* path)
    {
        (void)path;
        return 0;
    }

    // Typed reads: the typed default when the key is absent or holds another class.
    static NSmartPtr<NNumber> numberForKey(NAppSettings* store, const NString* key);
    static bool boolForKey(NAppSettings* store, const NString* key);
    static int32_t intForKey(NAppSettings* store, const NString* key);
    static int64_t int64ForKey(NAppSettings* store, const NString* key);
    static double doubleForKey(NAppSettings* store, const NString* key);
    static NSmartPtr<NString> stringForKey(NAppSettings* store, const NString* key);
    static NSmartPtr<NData> dataForKey(NAppSettings* store, const NString* key);

    // Typed writes.
    static void setBool(NAppSettings* store, const NString* key, bool value);
    static void setInt(NAppSettings* store, const NString* key, int32_t value);
    // An int32 number when the value fits, else an int64 one.
    static void setInt64(NAppSettings* store, const NString* key, int64_t value);
    static void setDouble(NAppSettings* store, const NString* key, double value);
};
