// Process-wide publish and subscribe: an object posts a named notification and every observer
// registered for that name (and, when it asked, for that sender) is called.
#pragma once

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NSync.h"

class NMutableArray;
class NString;

class NNotification final : public NObject {
    N_CLASS_NAME(NNotification)
public:
    N_QUERY_INTERFACE(NObject)

    NNotification(NString* name, NObject* object, NObject* userInfo);

    NString* name() const { return m_name; }
    NObject* object() const { return m_object; }
    NObject* userInfo() const { return m_userInfo; }

private:
    const NSmartPtr<NString> m_name;
    const NSmartPtr<NObject> m_object;
    const NSmartPtr<NObject> m_userInfo;
};

using NNotificationSelector = NCallback<NNotification*>;

// One observer registration.
class NNotificationEntry final : public NObject {
    N_CLASS_NAME(NNotificationEntry)
public:
    N_QUERY_INTERFACE(NObject)

    NNotificationEntry(NString* name, NNotificationSelector* selector, const void* object);

    bool matches(const NNotification* notification) const;

    const NSmartPtr<NString> m_name;
    const NSmartPtr<NNotificationSelector> m_selector;
    // Compared by address only, never retained: observing an object must not keep it alive.
    const void* const m_object;
};

class NNotificationCenter final : public NObject {
    N_CLASS_NAME(NNotificationCenter)
public:
    N_QUERY_INTERFACE(NObject)

    // The process-wide center, made on first use.
    static NSmartPtr<NNotificationCenter> defaultCenter();

    NNotificationCenter();

    // With an object, only notifications posted with that same object reach the observer.
    // An observer without a name is refused: nothing could ever match it.
    void addObserver(NNotificationSelector* selector, NString* name, const void* object);
    // Removes every registration of the target, narrowed to a name and an object when given.
    void removeObserver(const void* target, const NString* name, const void* object);
    // Delivers on the calling thread before returning.
    void postNotification(NString* name, NObject* object, NObject* userInfo);
    void postNotificationObject(NNotification* notification);
    // Delivers on the main thread later; returns at once, even on the main thread.
    void postNotificationOnMainThread(NString* name, NObject* object, NObject* userInfo);

private:
    mutable NRecursiveMutex m_mutex;
    const NSmartPtr<NMutableArray> m_entries;
};
