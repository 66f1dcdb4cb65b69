// The file manager window's remote pane with 100,000 rows scrolled from top to bottom a page per frame, beside a
// QTreeView over QFileSystemModel showing the same folder in the same run (goal: within 1.5x). Each frame is
// painted at once (repaint) and timed alone, with the events it caused served between frames; Qt's offscreen
// platform unless QT_QPA_PLATFORM names another (xcb under Xvfb). Counters: view_first_frame_ms (icons asked for
// along the way), view_frame_ms, reference_frame_ms, ratio, frames, reference_frames, rows.
// The recording stand-ins name a parameter emit, which Qt defines away: they come before any Qt header.
#include "bench/FXBenchSupport.h"
#include "tests/features/FXControllerSupport.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QScrollBar>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <chrono>

#include "features/filetransfer/qt/ZVFXControllerQt.h"
#include "features/filetransfer/qt/ZVFXWindowController.h"
#include "settings/RFBServerSettings.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

using Clock = std::chrono::steady_clock;

QApplication* application()
{
    static int argc = 1;
    static char name[] = "FileManagerViewBench";
    static char* argv[] = { name, nullptr };
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* made = new QApplication(argc, argv);
        CvMainLoopQt::attach();
        return made;
    }();
    return app;
}

bool serveQt(const std::function<bool()>& done, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Milliseconds per frame of a scroll from top to bottom, a page per frame; frames counted into the argument.
double scrollFrames(QAbstractItemView* view, int* frames)
{
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(0);
    view->viewport()->repaint();
    int count = 0;
    Clock::duration painted {};
    while (bar->value() < bar->maximum()) {
        const auto start = Clock::now();
        bar->setValue(bar->value() + std::max(1, bar->pageStep()));
        view->viewport()->repaint();
        painted += Clock::now() - start;
        ++count;
        // What the frame asked for (icons, file details) arrives between frames, as in a running window.
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    *frames = count;
    return count > 0 ? std::chrono::duration<double, std::milli>(painted).count() / count : 0;
}

void BM_ScrollAgainstFileSystemModel(benchmark::State& state)
{
    application();
    const std::filesystem::path& top = benchFolder();
    ::setenv("XDG_RUNTIME_DIR", top.c_str(), 1);
    const QString folder = QString::fromStdString((top / "many").string());
    for (auto _ : state) {
        auto remote = nMake<ListingClient>(entriesOf(top / "many").get());
        auto settings = nMake<RFBServerSettings>();
        settings->setServerUid(NSTR("bench"));
        auto controller = nMake<ZVFXController>(nullptr, remote.get(), settings.get(), ZVFXControllerQt::factory());
        ZVFXWindowController* window = ZVFXWindowController::openWindows().back();
        window->resize(1000, 700);
        controller->show();
        serveQt([&] { return controller->remoteIdle() && controller->localIdle(); }, 60);
        controller->remoteDown(0);
        serveQt([&] { return controller->remoteIdle() && controller->remoteItems()->count() == kEntries; }, 600);
        QAbstractItemView* pane = window->table(false);
        int viewFrames = 0;
        // The first pass asks for the icons of every row, as a user's first scroll does; the second is drawn with
        // the icons that came.
        const double first = scrollFrames(pane, &viewFrames);
        serveQt([&] {
            for (uint64_t i = 0; i < controller->tasks()->count(); ++i) {
                if (!queryInterfaceAs<ZVFXTask>(controller->tasks()->objectAtIndex(i).get())->finished())
                    return false;
            }
            return true;
        }, 300);
        const double view = scrollFrames(pane, &viewFrames);

        QFileSystemModel model;
        model.setRootPath(folder);
        QTreeView tree;
        tree.setModel(&model);
        tree.setRootIndex(model.index(folder));
        tree.setUniformRowHeights(true);
        tree.resize(pane->size());
        tree.show();
        serveQt([&] { return model.rowCount(model.index(folder)) == kEntries; }, 600);
        int treeFrames = 0;
        scrollFrames(&tree, &treeFrames);
        const double reference = scrollFrames(&tree, &treeFrames);

        state.counters["view_first_frame_ms"] = first;
        state.counters["view_frame_ms"] = view;
        state.counters["reference_frame_ms"] = reference;
        state.counters["ratio"] = reference > 0 ? view / reference : 0;
        state.counters["frames"] = viewFrames;
        state.counters["reference_frames"] = treeFrames;
        state.counters["rows"] = static_cast<double>(controller->remoteItems()->count());
        controller->cleanup();
    }
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
}

BENCHMARK(BM_ScrollAgainstFileSystemModel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
