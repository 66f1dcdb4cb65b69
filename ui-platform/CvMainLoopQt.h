// Carries the main thread's run loop on Qt's event loop, so that one loop serves both: Qt watches
// the run loop's wait descriptor and sleeps until its next deadline, and every pass of Qt's loop
// (nested ones in modal dialogs too) runs our performs, delayed performs and timers that are due.
// An idle application sleeps: nothing wakes Qt but a ready source, new work or a due deadline.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "CvShared/threads/NIOLoop.h"

class CvMainLoopQt final : public QObject {
    Q_OBJECT
public:
    // Attaches the process's main run loop to the running QCoreApplication; on the main thread,
    // after the application object exists. Null when the main-thread dispatcher has no run loop.
    static CvMainLoopQt* attach();
    // The attached bridge; null before attach and after the application has gone.
    static CvMainLoopQt* shared();

    // How many times Qt woke the bridge: descriptor readiness or a deadline.
    uint64_t wakeUps() const { return m_wakeUps; }
    // Whether Qt holds a deadline for the run loop: false while only new work could wake it.
    bool hasDeadline() const { return m_deadline.isActive(); }

private:
    CvMainLoopQt(NIOLoop* runLoop, QObject* parent);
    ~CvMainLoopQt() override;

    void runPending();
    void armDeadline();

    NSmartPtr<NIOLoop> m_runLoop;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_deadline;
    uint64_t m_wakeUps = 0;
};
