// zvtool ui loop-check: the main run loop carried by Qt, seen from the shell.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "CvShared/NMainThread.h"
#include "CvShared/NSync.h"
#include "CvShared/NTimer.h"
#include "ZvTool.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

constexpr int kThreadPerforms = 1000;
constexpr int kTimerFirings = 5;
constexpr double kIdleSeconds = 1.0;

class TimerCounter final : public NObject {
public:
    void fired(NTimer* timer)
    {
        if (++m_firings == kTimerFirings)
            timer->invalidate();
    }
    int m_firings = 0;
};

// Opens a modal dialog from a perform, counts what fires while it is open, then counts the
// wake-ups of an idle second.
int loopCheck(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    auto* bridge = CvMainLoopQt::attach();
    if (bridge == nullptr)
        return zvtool::resultError(kNResultFail);

    int performed = 0;
    bool delayed = false;
    auto timers = nMake<TimerCounter>();
    std::thread worker;
    auto allFired = [&] { return performed == kThreadPerforms && delayed && timers->m_firings == kTimerFirings; };
    NSelector::performOnMainThread(NSelector::withFunction([&] {
        QDialog dialog;
        auto check = [&] {
            if (allFired())
                dialog.accept();
        };
        auto timer = NTimer::timer(NSelectorMake(timers.get(), &TimerCounter::fired), true, nullptr, 0.01);
        NSelector::performAfterDelay(NSelector::withFunction([&] {
            delayed = true;
            check();
        }),
            0.05);
        worker = std::thread([&] {
            for (int i = 0; i < kThreadPerforms; ++i) {
                NSelector::performOnMainThread(NSelector::withFunction([&] {
                    ++performed;
                    check();
                }),
                    false);
            }
        });
        // Reports what arrived, rather than hanging, when something never fires.
        NSelector::performAfterDelay(NSelector::withFunction([&] { dialog.reject(); }), 10);
        dialog.exec();
        timer->invalidate();
        QCoreApplication::exit(0);
    }),
        false);
    QApplication::exec();
    worker.join();
    std::printf("modal: %d of %d performs from a thread, %d of %d timer firings, delayed perform %s\n", performed,
        kThreadPerforms, timers->m_firings, kTimerFirings, delayed ? "fired" : "missing");

    int qtWakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++qtWakeUps; });
    NSelector::performAfterDelay(NSelector::withFunction([] { QCoreApplication::exit(0); }), kIdleSeconds);
    QApplication::exec();
    std::printf("idle: %.1f wake-ups per second\n", qtWakeUps / kIdleSeconds);
    return allFired() ? 0 : 1;
}

int ui(const zvtool::Arguments& arguments)
{
    std::string mode = arguments.empty() ? "" : arguments[0];
    if (mode == "loop-check")
        return loopCheck(arguments);
    return zvtool::usageError("ui loop-check");
}

} // namespace

ZV_TOOL_COMMAND("ui", "loop-check", ui);
