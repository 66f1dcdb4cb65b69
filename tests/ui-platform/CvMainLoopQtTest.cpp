#include "ui-platform/CvMainLoopQt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NTimer.h"
#include "tests/ui-platform/QtTestSupport.h"

namespace {

class TimerCounter : public NObject {
public:
    void fired(NTimer* timer)
    {
        EXPECT_TRUE(NMainThreadDispatcher::isMainThread());
        if (++m_firings == m_stopAfter) {
            timer->invalidate();
            if (m_done)
                m_done();
        }
    }
    int m_firings = 0;
    int m_stopAfter = 0;
    std::function<void()> m_done;
};

void performOnMain(std::function<void()> work, bool wait = false)
{
    NSelector::performOnMainThread(NSelector::withFunction(std::move(work)), wait);
}

// Ends the running loop with a failure if the test has not ended it in time.
void failAfter(QObject* context, int milliseconds)
{
    QTimer::singleShot(milliseconds, context, [] {
        ADD_FAILURE() << "the loop did not finish in time";
        QCoreApplication::exit(1);
    });
}

} // namespace

class CvMainLoopQtTest : public QtTestApplication { };

TEST_F(CvMainLoopQtTest, PerformsFromOtherThreadsRunOnTheMainThreadDuringExec)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    int performed = 0;
    int waited = 0;
    std::vector<std::thread> threads;
    QTimer::singleShot(0, qApp, [&] {
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kPerThread; ++i) {
                    performOnMain([&] {
                        EXPECT_TRUE(NMainThreadDispatcher::isMainThread());
                        if (++performed == kThreads * kPerThread + kThreads)
                            QCoreApplication::exit(0);
                    });
                }
                // A waiting perform returns only after the main thread ran it.
                performOnMain(
                    [&] {
                        ++waited;
                        if (++performed == kThreads * kPerThread + kThreads)
                            QCoreApplication::exit(0);
                    },
                    true);
            });
        }
    });
    failAfter(qApp, 20000);
    EXPECT_EQ(QApplication::exec(), 0);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(performed, kThreads * kPerThread + kThreads);
    EXPECT_EQ(waited, kThreads);
}

// The dialog opens from one of our performs, so its nested loop runs while the outer pass of
// the run loop is still inside a callback.
TEST_F(CvMainLoopQtTest, PerformsDelayedPerformsAndTimersFireInsideAModalDialog)
{
    std::atomic<int> fromThread { 0 };
    bool delayedRan = false;
    auto counter = nMake<TimerCounter>();
    counter->m_stopAfter = 3;
    int dialogResult = -1;
    std::thread worker;
    QDialog* openDialog = nullptr;
    auto closeWhenAllFired = [&] {
        if (openDialog != nullptr && fromThread == 50 && delayedRan && counter->m_firings == 3)
            openDialog->accept();
    };
    counter->m_done = closeWhenAllFired;
    performOnMain([&] {
        QDialog dialog;
        openDialog = &dialog;
        NSmartPtr<NTimer> timer
            = NTimer::timer(NSelectorMake(counter.get(), &TimerCounter::fired), true, nullptr, 0.005);
        NSelector::performAfterDelay(NSelector::withFunction([&] {
            delayedRan = true;
            closeWhenAllFired();
        }),
            0.02);
        worker = std::thread([&] {
            for (int i = 0; i < 50; ++i) {
                performOnMain([&] {
                    ++fromThread;
                    closeWhenAllFired();
                });
            }
        });
        failAfter(&dialog, 20000);
        dialogResult = dialog.exec();
        openDialog = nullptr;
        QCoreApplication::exit(0);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    worker.join();
    EXPECT_EQ(dialogResult, QDialog::Accepted);
    EXPECT_EQ(fromThread, 50);
    EXPECT_TRUE(delayedRan);
    EXPECT_EQ(counter->m_firings, 3);
}

// An idle application sleeps until its one deadline: the wake-ups are counted, not timed.
TEST_F(CvMainLoopQtTest, IdleApplicationWakesOnlyForItsDeadlines)
{
    auto* bridge = CvMainLoopQt::shared();
    ASSERT_NE(bridge, nullptr);
    // Let work left by other tests settle, then look at an empty loop.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bridge->hasDeadline());

    // A quarter second of idleness: a periodic wake-up of even 50 ms would show as several.
    NSelector::performAfterDelay(NSelector::withFunction([] { QCoreApplication::exit(0); }), 0.25);
    // The wake that queued the delayed perform gives Qt the deadline.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(bridge->hasDeadline());

    auto* dispatcher = QAbstractEventDispatcher::instance();
    int qtWakeUps = 0;
    auto connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { ++qtWakeUps; });
    uint64_t bridgeStart = bridge->wakeUps();
    EXPECT_EQ(QApplication::exec(), 0);
    QObject::disconnect(connection);
    // The deadline itself; a slow machine may wake once early and re-arm.
    EXPECT_LE(bridge->wakeUps() - bridgeStart, 2u) << "Qt wake-ups: " << qtWakeUps;
    EXPECT_LE(qtWakeUps, 4);
    EXPECT_FALSE(bridge->hasDeadline());
}
