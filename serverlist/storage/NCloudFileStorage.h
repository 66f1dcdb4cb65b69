// The item folder: a flat folder of named files that a cloud service may keep in step with the
// user's other devices. Implementations register by kind; the local kind 0 keeps the folder on
// this machine only.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class NCloudFileStorage : public NObject {
    N_CLASS_NAME(NCloudFileStorage)
public:
    N_QUERY_INTERFACE(NObject)

    enum : uint32_t { kKindLocal = 0, kKindZVCloud = 3 };
    enum : int32_t { kStateDisabled = 0, kStateNotReady = 1, kStateSyncing = 2, kStateSynced = 3 };

    // An implementation answers a new storage for the kinds it accepts, null for the others.
    using Factory = NSmartPtr<NCloudFileStorage> (*)(uint32_t kind);
    // Later registrations are asked after the earlier ones; the local kind is always there first.
    static void registerImplementation(Factory factory);
    // The first registered implementation that accepts the kind, or null.
    static NSmartPtr<NCloudFileStorage> create(uint32_t kind);

    virtual uint32_t kind() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void enable(bool flag) = 0;
    virtual void setIgnoredNames(const NArray* names) = 0;
    // Creates the folder (owner only) when it is missing.
    virtual int32_t setLocalFolder(const NString* path) = 0;
    virtual NSmartPtr<NString> localFolder() const = 0;
    // Replaces the file atomically; an unchanged file is not written again.
    virtual int32_t writeData(const NData* data, const NString* name) = 0;
    virtual NSmartPtr<NData> readData(const NString* name) = 0;
    // The file names in the folder ("." for the top), ignored names left out; null with the error
    // code when the folder cannot be read.
    virtual NSmartPtr<NArray> list(const NString* folder, int32_t& error) = 0;
    // 0 also when there was no such file.
    virtual int32_t remove(const NString* name) = 0;
    virtual int32_t state() const = 0;
    virtual void cancelRequests() = 0;

    // Whether a name may name a file of the folder: not empty, no "/", "\", NUL or control
    // character, not "." or "..".
    static bool isValidName(const NString* name);

    NSelectorList<NCloudFileStorage*, NString*> fileAdded;
    NSelectorList<NCloudFileStorage*, NString*> fileUpdated;
    NSelectorList<NCloudFileStorage*, NString*> fileRemoved;
    NSelectorList<NCloudFileStorage*, int32_t, NString*> errorOccurred;
    NSelectorList<NCloudFileStorage*> stateChanged;
};

// Kind 0: the folder on this machine, never synchronised, so never enabled in effect.
class NCloudFileStorageLocal final : public NCloudFileStorage {
    N_CLASS_NAME(NCloudFileStorageLocal)
public:
    N_QUERY_INTERFACE(NCloudFileStorage)

    static NSmartPtr<NCloudFileStorage> createForKind(uint32_t kind);

    uint32_t kind() const override { return kKindLocal; }
    bool isEnabled() const override { return m_enabled; }
    void enable(bool flag) override;
    void setIgnoredNames(const NArray* names) override;
    int32_t setLocalFolder(const NString* path) override;
    NSmartPtr<NString> localFolder() const override { return m_folder; }
    int32_t writeData(const NData* data, const NString* name) override;
    NSmartPtr<NData> readData(const NString* name) override;
    NSmartPtr<NArray> list(const NString* folder, int32_t& error) override;
    int32_t remove(const NString* name) override;
    int32_t state() const override { return kStateDisabled; }
    void cancelRequests() override { }

private:
    NSmartPtr<NString> pathForName(const NString* name) const;
    bool isIgnored(const NString* name) const;

    NSmartPtr<NString> m_folder;
    NSmartPtr<NArray> m_ignored;
    bool m_enabled = false;
};
