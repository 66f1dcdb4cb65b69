// The local clipboard provider: what the clipboard channels ask of the desktop clipboard (read it, fill it, keep
// promises of remote content), and the base that handles the enable switch and the clipboard's change notices.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NSync.h"
#include "clipboard/ZVClipboard.h"
#include "clipboard/ZVFileContract.h"

// What the provider calls on the side that made a promise (a protocol clipboard channel).
class MZVClipboardPromiseDataSource : public virtual MObject {
    N_CLASS_NAME(MZVClipboardPromiseDataSource)
public:
    // A paste asked for the type; the answer is keepPromise with a clipboard holding its data. last: no other
    // promised type is still pending. reserved is always 0.
    virtual void requestPromisedData(const NString* type, bool last, int32_t reserved) = 0;
    // The promises were dropped: the clipboard changed or another data source promised.
    virtual void promiseKeepingCancelled() = 0;
};

class MZVClipboardProvider : public virtual MObject {
    N_CLASS_NAME(MZVClipboardProvider)
public:
    virtual bool isAutoSyncAvailable() = 0;
    virtual bool supportsPromises() = 0;
    virtual bool supportsFileContract() = 0;
    virtual bool showsDialogForFileSaving() = 0;
    virtual bool canPasteFiles() = 0;
    virtual int32_t setClipboard(ZVClipboard* clipboard) = 0;
    virtual int32_t makePromise(MZVClipboardPromiseDataSource* dataSource, const NArray* types,
        ZVFileContract* contract) = 0;
    virtual int32_t keepPromise(MZVClipboardPromiseDataSource* dataSource, ZVClipboard* clipboard) = 0;
    virtual int32_t cancelPromiseKeeping(MZVClipboardPromiseDataSource* dataSource) = 0;
    virtual void stopPromiseKeeping() = 0;
    virtual NSmartPtr<ZVClipboard> clipboard() = 0;
    virtual NSmartPtr<ZVClipboard> clipboardTypes() = 0;
    virtual NSmartPtr<ZVClipboard> clipboardForTypes(const NArray* types) = 0;
};

class ZVAgentUserVIRaderi : public NObject, public MZVClipboardProvider {
    N_CLASS_NAME(ZVAgentUserVIRaderi)
public:
    N_QUERY_INTERFACE(NObject, MZVClipboardProvider)

    // The registered implementation, or null when none is registered.
    static NSmartPtr<ZVAgentUserVIRaderi> create();

    // {type: item} read from the clipboard, or null.
    virtual NSmartPtr<NDictionary> itemsForType(const NString* type) = 0;

    bool isAutoSyncAvailable() override;
    bool supportsPromises() override;
    bool supportsFileContract() override { return false; }
    bool showsDialogForFileSaving() override { return false; }
    bool canPasteFiles() override { return false; }
    void stopPromiseKeeping() override { }
    NSmartPtr<ZVClipboard> clipboardForTypes(const NArray* types) override;

    void setEnabled(bool enabled);
    bool isEnabled() const;
    // The handler of a clipboard change notice.
    void clipboardModified();
    // Called with no argument, under the mutex, after an accepted change.
    void addChangeListener(NSelector* listener);
    void removeChangeListeners(const void* target);

    NRecursiveMutex& mutex() const { return m_mutex; }

protected:
    ZVAgentUserVIRaderi() = default;
    ~ZVAgentUserVIRaderi() override = default;

    void setMonitoring(bool monitoring);
    void setPromisesAvailable(bool available);
    void setOwnChange(bool ownChange);
    bool ownChange() const;
    MZVClipboardPromiseDataSource* promiseDataSource() const { return m_promiseDataSource.get(); }
    void setPromiseDataSource(MZVClipboardPromiseDataSource* dataSource);

private:
    NSmartPtr<NMutableArray> m_changeListeners = NMutableArray::array();
    // Created and destroyed with the object; nothing reads it.
    NSmartPtr<NMutableArray> m_secondListeners = NMutableArray::array();
    mutable NRecursiveMutex m_mutex;
    bool m_enabled = true;
    bool m_monitoring = false;
    bool m_ownChange = false;
    bool m_promisesAvailable = false;
    NSmartPtr<MZVClipboardPromiseDataSource> m_promiseDataSource;
};
