// zvtool mv window: the whole multi-viewer on Qt — controller, bridge, window, view and real connections, with
// the stand-in application of zvtool mv run. Standard output carries mv run's bridge-call lines and the
// window's own (started, title, geometry, sheet, sheet-end, toolbar, slideshow); standard input clicks toolbar
// items by code and closes the window.
// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "tests/viewer/ToolMultiViewerSetup.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVRendererViewOpenGL.h"
#include "ngl/opengl/qt/NGLOpenGLView.h"
#include "ui-platform/CvMainLoopQt.h"
#include "viewer/multiviewer/qt/ZVMVCocoaViewer.h"
#include "viewer/multiviewer/qt/ZVMVWindowController.h"
#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>
// clang-format on

namespace {

using mvtool::say;

// The view's place in window coordinates, once shown and on every resize.
class GeometryWatch final : public QObject {
public:
    // Reports once at construction because the view may be visible already, in which case no Show
    // event would follow. The view is not owned, and Qt drops the filter when this object goes.
    explicit GeometryWatch(QWidget* view)
        : m_view(view)
    {
        view->installEventFilter(this);
        report();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The event is looked at and passed on to the base class, so the view still gets its own
        // resize and show handling.
        if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            report();
        return QObject::eventFilter(watched, event);
    }

private:
    void report()
    {
        if (m_view->isVisible()) {
            const QPoint at = m_view->mapTo(m_view->window(), QPoint(0, 0));
            const std::string line = "geometry view " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " "
                + std::to_string(m_view->width()) + " " + std::to_string(m_view->height());
            // Show and Resize can arrive with the same geometry; comparing with the last line
            // keeps the output to real changes. A view at 0,40 of 800 by 560 gives "geometry view
            // 0 40 800 560".
            if (line != m_last)
                say(m_last = line);
        }
    }

    QWidget* m_view;
    std::string m_last;
};

// Keeps the order of the list, so "failing,opengl" puts the failing factory first. An unknown name
// clears ok but does not stop the loop. An empty name, as in "opengl,,failing", is unknown too,
// while a trailing comma adds no name.
std::vector<ZVMVCocoaViewer::NamedFactory> factoriesFrom(const std::string& list, bool& ok)
{
    std::vector<ZVMVCocoaViewer::NamedFactory> out;
    std::istringstream in(list);
    ok = true;
    for (std::string name; std::getline(in, name, ',');) {
        if (name == "opengl") {
            out.push_back(ZVMVCocoaViewer::defaultFactories().front());
        } else if (name == "failing") {
            // Behaves like a view that cannot start: it reports the error on the bridge and then
            // returns no widget.
            out.push_back({ "failing", [](QWidget*, NDictionary*, ZVMVViewBridge* bridge) {
                               bridge->setViewInitError(NSTR("Required OpenGL PF not found"));
                               return std::unique_ptr<QWidget>();
                           } });
        } else {
            ok = false;
        }
    }
    return out;
}

int mvWindow(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--fake-channels", "--views" }, {}, 0, 0, { "--computer", "--listed", "--option" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    bool viewsOk = true;
    std::vector<ZVMVCocoaViewer::NamedFactory> views;
    // Without --views the list stays empty and is handed to setViewFactories that way.
    if (const std::string list = zvtool::option(arguments, "--views"); !list.empty())
        views = factoriesFrom(list, viewsOk);
    if (!viewsOk)
        return zvtool::usageError("--views lists opengl and failing, comma-separated");
    mvtool::Setup setup;
    // A negative result means that the setup is complete and the run goes on; zero or more is an
    // exit status to return as it is.
    if (const int failed = mvtool::setUp(arguments, syntax, setup); failed >= 0)
        return failed;
    if (std::getenv("ZV_MV_LOG") != nullptr)
        NLogger::shared()->setStdErrOutput(nMake<NLoggerOutputStdErr>(kNLogDebug));

    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    NGLOpenGLView::setDefaultSurfaceFormat(false);
    QApplication application(argc, argv);
    // Closing the window must not end the loop by itself. The quit is tied to the window's
    // destruction further down, so the controller has let go of the bridge before exec returns.
    application.setQuitOnLastWindowClosed(false);
    if (CvMainLoopQt::attach() == nullptr)
        return 1;
    // The factories, the sinks, the bridge class and the host are all put in place before the
    // controller starts, since start is what makes use of them.
    ZVMVCocoaViewer::setViewFactories(views);
    ZVMVCocoaViewer::eventSink = say;
    // Registers the recorder under the bridge's class name with a real ZVMVCocoaViewer as its
    // inner bridge, so the calls can be printed while a real window does the work.
    NClassFactory::shared()->registerClass(
        mvtest::RecordingBridge::kClassName, ZVMVBridge::kClassName,
        []() -> NObject* {
            auto* recorder = new mvtest::RecordingBridge;
            recorder->inner = nMake<ZVMVCocoaViewer>();
            return recorder;
        },
        -1);
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMultiViewerHost::kClassName, setup.host);
    mvtest::RecordingBridge::sink() = say;

    NSmartPtr<ZVMVController> controller = nMake<ZVMVController>(setup.computers.get());
    const bool started = controller->start();
    // A failed start is an outcome to print, not an error: the loop is skipped, the teardown below
    // still runs and the status stays 0.
    say(std::string("started ") + (started ? "1" : "0"));
    int status = 0;
    if (started) {
        // Relies on a successful start having activated a viewer, so this stays inside the started
        // branch.
        ZVMVCocoaViewer* viewer = ZVMVCocoaViewer::lastActivated();
        ZVMVWindowController* window = viewer->windowController();
        window->setTitleChangeHandler([](const QString& title) { say("title " + title.toStdString()); });
        // The start came before the handler was installed, so the present title is printed by
        // hand; the handler covers later changes.
        say("title " + window->windowTitle().toStdString());
        window->setSheetHandler([](const char* kind) { say(std::string("sheet ") + kind); });
        window->setSheetEndHandler([](const QString& action) { say("sheet-end " + action.toStdString()); });
        GeometryWatch geometry(viewer->viewWidget());
        // Becomes null when the window is destroyed, so a "close" line read after that does
        // nothing.
        QPointer<ZVMVWindowController> watched(window);
        // The window goes when the controller drops the bridge: that ends the program.
        QObject::connect(window, &QObject::destroyed, &application, &QApplication::quit);

        std::string pending;
        // Watches the descriptor and reads it raw. Reading through std::cin could pull several
        // lines into its buffer, where the notifier would not see them.
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
            char buffer[4096];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // At end of input the descriptor stays readable, so the notifier would fire without
            // pause if it were left enabled. The window stays open.
            if (got <= 0) {
                input.setEnabled(false);
                return;
            }
            pending.append(buffer, size_t(got));
            // A read may end in the middle of a line: "toolbar 3\nclo" runs the first command and
            // leaves "clo" in pending until the rest arrives.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::istringstream words(line);
                std::string verb, argument;
                words >> verb >> argument;
                int64_t code = 0;
                // A code that is no integer or lies outside 0 to 100 fails this test and is
                // treated as an unreadable line below.
                if (verb == "toolbar" && zvtool::parseInteger(argument, 0, 100, code)) {
                    if (ZVMVCocoaViewer* current = ZVMVCocoaViewer::lastActivated())
                        current->toolbarAction(int32_t(code));
                } else if (verb == "close") {
                    if (watched != nullptr)
                        watched->close();
                } else if (!verb.empty()) {
                    std::fprintf(stderr, "zvtool: mv window cannot read: %s\n", line.c_str());
                    // The status is remembered and the window closed the usual way, so a bad line
                    // goes through the same teardown as "close".
                    status = 2;
                    if (watched != nullptr)
                        watched->close();
                }
            }
        });
        application.exec();
    }
    // The controller goes while the sinks are still set, so the bridge calls it makes on the way
    // out are printed too.
    controller = nullptr;
    // The main loop has ended, so events posted by the teardown have to be delivered by hand;
    // several rounds, because handling one event may post another.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // The sinks and the factory outlive this function, so they are emptied here; the host in
    // particular belongs to setup, which goes away on return.
    mvtest::RecordingBridge::sink() = nullptr;
    ZVMVCocoaViewer::eventSink = nullptr;
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMultiViewerHost::kClassName, nullptr);
    return status;
}

} // namespace

ZV_TOOL_COMMAND("mv window",
    "[--computer JSON]... [--listed JSON]... [--option KEY=VALUE]... [--fake-channels W,H[,W,H]...] [--views "
    "opengl,failing] (the multi-viewer's window; lines: mv run's bridge calls, started 0|1, title TEXT, geometry "
    "view X Y W H, sheet KIND, sheet-end ACTION, toolbar CODE, slideshow B; stdin: toolbar CODE, close)",
    mvWindow);
