// zvtool ui loop-check, open-panel, save-panel, icon: the toolkit layer seen from the shell.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/platform/NFileIconExtractor.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NTimer.h"
#include "ZvTool.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

// The modal phase ends early when all three kinds of work have arrived, and these counts are
// compared for equality, so one firing too many would fail the check as surely as one too few.
constexpr int kThreadPerforms = 1000;
constexpr int kTimerFirings = 5;
constexpr double kIdleSeconds = 1.0;

class TimerCounter final : public NObject {
public:
    void fired(NTimer* timer)
    {
        // The timer repeats, so it has to be stopped from inside its own callback at the fifth
        // firing to keep the count at exactly 5.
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
    // QApplication keeps references to argc and argv, so both must live at least as long as it
    // does.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    // The run loop is attached once the application exists and before any work is queued for the
    // main thread.
    auto* bridge = CvMainLoopQt::attach();
    if (bridge == nullptr)
        return zvtool::resultError(kNResultFail);

    int performed = 0;
    bool delayed = false;
    auto timers = nMake<TimerCounter>();
    std::thread worker;
    // The counters need no lock: the worker thread only asks for the increments, and they are
    // carried out on the main thread, where this is read as well.
    auto allFired = [&] { return performed == kThreadPerforms && delayed && timers->m_firings == kTimerFirings; };
    // This is queued now but runs once exec() below has started, so the dialog's nested loop runs
    // inside a callback of the outer one.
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
        // Blocks in a nested loop until check() accepts the dialog or the ten-second limit rejects
        // it. The thread's performs, the timer and the delayed perform all have to get through
        // this loop.
        dialog.exec();
        // When the time limit ended the dialog, the timer may not have reached its fifth firing;
        // stopping it here keeps it from waking the loop during the idle measurement.
        timer->invalidate();
        // Ends the outer exec(), so that the worker can be joined and the results printed.
        QCoreApplication::exit(0);
    }),
        false);
    QApplication::exec();
    worker.join();
    std::printf("modal: %d of %d performs from a thread, %d of %d timer firings, delayed perform %s\n", performed,
        kThreadPerforms, timers->m_firings, kTimerFirings, delayed ? "fired" : "missing");

    // Counting starts after the modal phase, so its many wake-ups stay out of the idle figure.
    int qtWakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++qtWakeUps; });
    // The delayed perform that ends the loop is also the deadline the idle loop sleeps towards.
    // Its own wake-up is included in the count: 3 wake-ups in 1.0 second print as 3.0.
    NSelector::performAfterDelay(NSelector::withFunction([] { QCoreApplication::exit(0); }), kIdleSeconds);
    QApplication::exec();
    std::printf("idle: %.1f wake-ups per second\n", qtWakeUps / kIdleSeconds);
    // The exit status depends on the modal phase alone; the idle rate is printed for the reader
    // and has no limit here.
    return allFired() ? 0 : 1;
}

// The exit status of a cancelled panel.
constexpr int kCancelled = 3;

// Splits at commas without trimming: "png,jpg" gives two entries, "png,,jpg" gives three with an
// empty one in the middle, and an empty text gives an empty list.
NSmartPtr<NArray> listOf(const std::string& commaSeparated)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    std::stringstream words(commaSeparated);
    std::string word;
    while (std::getline(words, word, ','))
        list->addObject(NString::stringWithStdString(word));
    return list;
}

// Shows a panel modally in a fresh application and prints the chosen paths, one per line.
int panel(const zvtool::Arguments& arguments, bool save)
{
    // The two modes accept different options: a proposed name makes sense for saving, several
    // files or folders for opening. An option of the other mode is therefore refused as a syntax
    // error.
    const zvtool::Syntax syntax = save ? zvtool::Syntax { { "--types", "--dir", "--name" }, {}, 1, 1 }
                                       : zvtool::Syntax { { "--types", "--dir" }, { "--multiple", "--folders" }, 1, 1 };
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);
    const std::string types = zvtool::option(arguments, "--types");
    const std::string folder = zvtool::option(arguments, "--dir");
    std::vector<std::string> chosen;
    // Keys typed before the panel holds the keyboard focus are dropped: a driver waits for this line.
    QTimer ready;
    // The panel blocks in runModal, so readiness is polled from a timer that fires inside its
    // loop. The line is printed once, as soon as a modal window is active and some widget has the
    // focus; until then the callback returns and tries again 50 ms later.
    QObject::connect(&ready, &QTimer::timeout, [&ready] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isActiveWindow() || QApplication::focusWidget() == nullptr)
            return;
        // Goes to stderr so that stdout carries nothing but the chosen paths, and is flushed at
        // once because a driver is waiting for it.
        std::fprintf(stderr, "panel ready\n");
        std::fflush(stderr);
        ready.stop();
    });
    ready.start(50);
    if (save) {
        NSmartPtr<NSavePanel> panel = NSavePanel::create();
        panel->setTitle(NSTR("zvtool save panel"));
        // Without --types the panel keeps its own default; an empty list is not passed on.
        if (!types.empty())
            panel->setAllowedFileTypes(nullptr, listOf(types));
        if (!folder.empty())
            panel->setInitialDirectory(NString::stringWithStdString(folder));
        if (zvtool::hasFlag(arguments, "--name"))
            panel->setInitialFilename(NString::stringWithStdString(zvtool::option(arguments, "--name")));
        // A null path means that the user cancelled: nothing is printed and the exit status is 3.
        if (NSmartPtr<NString> path = panel->runModal())
            chosen.push_back(path->stdString());
        else
            return kCancelled;
    } else {
        NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
        panel->setTitle(NSTR("zvtool open panel"));
        if (!types.empty())
            panel->setAllowedFileTypes(nullptr, listOf(types));
        if (!folder.empty())
            panel->setInitialDirectory(NString::stringWithStdString(folder));
        panel->setAllowsMultipleSelection(zvtool::hasFlag(arguments, "--multiple"));
        panel->setChooseDirectories(zvtool::hasFlag(arguments, "--folders"));
        // Null stands for a cancelled panel here too, so it is tested before the list is read.
        NSmartPtr<NArray> paths = panel->runModal();
        if (!paths)
            return kCancelled;
        for (uint64_t i = 0; i < paths->count(); ++i)
            chosen.push_back(paths->objectAtIndex(i).as<NString>()->stdString());
    }
    for (const std::string& path : chosen)
        std::printf("%s\n", path.c_str());
    return 0;
}

// Writes the file's icon as PNG and prints its number; with --headless no application is made, so the generic
// pictures stand in for the theme.
int icon(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    // Three plain words are required: the mode itself, then the file as words[1] and the output
    // picture as words[2].
    if (!zvtool::checkSyntax(arguments, { { "--size" }, { "--headless" }, 3, 3 }, &words))
        return 2;
    int64_t size = 32;
    // Sizes from 0 to 1024 are accepted, with 32 as the default. The value 0 asks for the
    // desktop's own icon size.
    if (!zvtool::integerOption(arguments, "--size", 32, 0, 1024, size))
        return 2;
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    // Declared outside the condition so that the application, when there is one, lives until the
    // icon has been extracted and written. With --headless the pointer stays null.
    std::unique_ptr<QApplication> application;
    if (!zvtool::hasFlag(arguments, "--headless"))
        application = std::make_unique<QApplication>(argc, argv);
    NSmartPtr<NFileIconExtractor> extractor = NFileIconExtractor::create();
    if (!extractor)
        return zvtool::resultError(kNResultFail);
    extractor->setIconSize(static_cast<double>(size), static_cast<double>(size));
    bool known = false;
    uint32_t id = 0;
    NSmartPtr<NData> data = extractor->iconDataForFileWithId(NString::stringWithStdString(words[1]), &known, &id);
    if (!data)
        return zvtool::resultError(kNResultFail);
    std::ofstream output(words[2], std::ios::binary);
    output.write(reinterpret_cast<const char*>(data->bytes()), static_cast<std::streamsize>(data->length()));
    // Flushing before the check brings out write errors that buffering would hide until the stream
    // closes. A file that could not be opened fails here as well, so the number is printed only
    // after the data was handed over.
    if (!output.flush())
        return zvtool::resultError(kNResultFail);
    std::printf("icon %u\n", id);
    return 0;
}

// Picks the handler by the first word. The handlers get the arguments with that word still in
// place, which is why their syntax checks count it. No arguments at all become an empty mode,
// which matches none and ends in the usage text.
int ui(const zvtool::Arguments& arguments)
{
    std::string mode = arguments.empty() ? "" : arguments[0];
    if (mode == "loop-check")
        return loopCheck(arguments);
    // One function serves both panels; the comparison passed along tells it whether to save or to
    // open.
    if (mode == "open-panel" || mode == "save-panel")
        return panel(arguments, mode == "save-panel");
    if (mode == "icon")
        return icon(arguments);
    return zvtool::usageError(
        "ui loop-check | open-panel [--types png,jpg] [--multiple] [--folders] [--dir D] | "
        "save-panel [--types png] [--dir D] [--name N] | icon PATH OUT.png [--size N] [--headless]");
}

} // namespace

ZV_TOOL_COMMAND("ui",
    "loop-check | open-panel [--types png,jpg] [--multiple] [--folders] [--dir D] | save-panel [--types png] "
    "[--dir D] [--name N] | icon PATH OUT.png [--size N] [--headless] (panels print the chosen paths, exit 3 on "
    "cancel; icon prints the icon's number)",
    ui);
