#include "ui-platform/CvMainLoopQt.h"

#include <QCoreApplication>
#include <algorithm>
#include <climits>

#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NMainThreadLoop.h"

namespace {
constexpr const char* kTag = "CvMainLoopQt";
CvMainLoopQt* gShared = nullptr;
} // namespace

CvMainLoopQt* CvMainLoopQt::attach()
{
    if (gShared != nullptr)
        return gShared;
    auto* application = QCoreApplication::instance();
    if (application == nullptr || !NMainThreadDispatcher::isMainThread())
        return nullptr;
    NSmartPtr<NRunLoop> mainLoop = NMainThreadLoop::mainRunLoop();
    auto* runLoop = dynamic_cast<NIOLoop*>(mainLoop.get());
    if (runLoop == nullptr || runLoop->waitDescriptor() < 0) {
        NLog(kTag, nullptr, kNLogWarn, "the main thread has no run loop that Qt can carry");
        return nullptr;
    }
    // The application owns the bridge: it goes with the application.
    gShared = new CvMainLoopQt(runLoop, application);
    return gShared;
}

CvMainLoopQt* CvMainLoopQt::shared()
{
    return gShared;
}

CvMainLoopQt::CvMainLoopQt(NIOLoop* runLoop, QObject* parent)
    : QObject(parent)
    , m_runLoop(runLoop)
    , m_notifier(std::make_unique<QSocketNotifier>(runLoop->waitDescriptor(), QSocketNotifier::Read))
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &CvMainLoopQt::runPending);
    connect(&m_deadline, &QTimer::timeout, this, &CvMainLoopQt::runPending);
    // Work queued before the application existed runs on the first pass of Qt's loop.
    m_deadline.start(0);
}

CvMainLoopQt::~CvMainLoopQt()
{
    if (gShared == this)
        gShared = nullptr;
}

// Reentrant: a selector may open a modal dialog whose nested loop comes back here.
void CvMainLoopQt::runPending()
{
    ++m_wakeUps;
    NSmartPtr<NIOLoop> keep = m_runLoop;
    keep->runPending();
    armDeadline();
}

void CvMainLoopQt::armDeadline()
{
    int64_t microseconds = m_runLoop->microsecondsUntilNextWork();
    if (microseconds < 0) {
        m_deadline.stop();
        return;
    }
    // Rounded up to Qt's milliseconds: early would find nothing due and wake once more.
    int64_t milliseconds = std::min<int64_t>((microseconds + 999) / 1000, INT_MAX);
    m_deadline.start(static_cast<int>(milliseconds));
}
