// A one-shot or repeating timer whose delegate is performed on the main thread.
#pragma once

#include <mutex>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"

class NTimer final : public NObject {
    N_CLASS_NAME(NTimer)
public:
    N_QUERY_INTERFACE(NObject)

    using Delegate = NCallback<NTimer*>;

    // A new timer, armed at once: its first firing is due interval seconds from now.
    static NSmartPtr<NTimer> timer(Delegate* selector, bool repeats, NObject* userInfo, double interval);

    // No firing after this; a firing already posted runs and does nothing.
    void invalidate();

    // Under a test clock (NDate::setTestTime) timers armed meanwhile wait for that clock: setting it
    // fires, on the calling thread and in the order they fall due, every timer due by the new time.
    static void setTestTime(double secondsSinceReferenceDate);
    // Back to the wall clock; timers still waiting for the test clock never fire.
    static void clearTestTime();
    NSmartPtr<NObject> userInfo() const;

    NTimer(Delegate* selector, bool repeats, NObject* userInfo, double interval);

private:
    void schedule();
    void fire();
    static void fireDueTestTimers(double target);

    mutable std::mutex m_mutex;
    double m_interval;
    NSmartPtr<Delegate> m_selector;
    bool m_repeats;
    bool m_invalidated = false;
    NSmartPtr<NObject> m_userInfo;
};
