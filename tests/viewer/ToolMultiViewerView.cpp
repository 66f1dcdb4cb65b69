// zvtool mv view: the multi-viewer's grid view in a Qt window over a recording bridge, its tiles showing
// screens of one colour each. The bridge's calls, the pager's page and the chosen image set go to stdout a line
// each; commands arrive on stdin, read on the main loop.
// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "../ngl/ToolNGLGLScene.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NNumber.h"
#include "ToolMultiViewerTiles.h"
#include "ToolWindowScript.h"
#include "ZvTool.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVRendererViewOpenGL.h"
#include "ui-platform/CvMainLoopQt.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QPalette>
#include <QWheelEvent>
#include <cstdio>
// clang-format on

namespace zvtool::mv {

namespace {

// Flushes after the line because stdout on a pipe is block buffered: without it a driving program
// would wait for "ready" or "page 0" while the text still sat in this process.
void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Turns the view's callbacks into stdout lines and keeps no state of its own. The view is given
// its raw address, so the bridge has to outlive the view; mvView ensures that by declaring it
// first in the same block.
class RecordingBridge final : public ZVMVViewBridge {
public:
    // A null text still gives a line, "init-error " with nothing after the space.
    void setViewInitError(NString* text) override { say("init-error " + (text != nullptr ? text->stdString() : "")); }
    void itemScaleChanged(int32_t index, float scale) override
    {
        // Sixty-four bytes hold the longest line: "scale " is 6, an int32_t up to 11, a space 1,
        // and a float with three decimals up to 44 (sign, 39 digits, point and decimals), which
        // makes 62 and the terminator.
        char line[64];
        std::snprintf(line, sizeof line, "scale %d %.3f", index, double(scale));
        say(line);
    }
    void pageCountChanged(int64_t pages) override { say("pages " + std::to_string(pages)); }
    void cancelSlideshow() override { say("cancel-slideshow"); }
    void selectedItemChanged(int32_t index) override { say("selected " + std::to_string(index)); }
    void itemDoubleClicked(int32_t index) override { say("double " + std::to_string(index)); }
    void itemRemoved(int32_t index) override { say("removed " + std::to_string(index)); }
    void serversDropped(NMutableArray* identifiers) override
    {
        // A null or empty array gives the bare word "dropped". An entry that is not a string keeps
        // its place as an empty field, so "a", a number and "b" come out as "dropped a,,b" and the
        // count of entries can still be read from the commas.
        std::string line = "dropped";
        for (uint64_t i = 0; identifiers != nullptr && i < identifiers->count(); ++i) {
            auto* uid = queryInterfaceAs<NString>(identifiers->objectAtIndex(i).get());
            line.append(i == 0 ? " " : ",").append(uid != nullptr ? uid->stdString() : std::string());
        }
        say(line);
    }
};

// Names are matched with their case. Qt::Key_unknown is the answer for other names, and command
// turns it into a malformed line.
Qt::Key keyNamed(const std::string& name)
{
    if (name == "Left")
        return Qt::Key_Left;
    if (name == "Right")
        return Qt::Key_Right;
    if (name == "Up")
        return Qt::Key_Up;
    if (name == "Down")
        return Qt::Key_Down;
    return Qt::Key_unknown;
}

// Events Xvfb cannot make (touchpad phases, auto-repeat, drops), sent to the view as Qt delivers them; 0, 1
// when a file cannot be read, 2 for a malformed line, 3 for quit.
int command(ZVMVRendererViewOpenGL* view, const zvtool::ngl::GLScene::Words& words, std::unique_ptr<QMimeData>& drag)
{
    // The caller must pass at least one word. The branches below test the word count together with
    // the verb, so a known verb with the wrong count falls through to the final 2.
    const std::string& op = words[0];
    if (op == "quit" && words.size() == 1)
        return 3;
    if (op == "frames" && words.size() == 1) {
        say("frames " + std::to_string(view->presentedFrames()));
        return 0;
    }
    // Both verbs share one path and differ in the MIME data alone, so a refusal of "drag-other"
    // comes from the view's own check of the type.
    if ((op == "drop" && words.size() == 2) || (op == "drag-other" && words.size() == 1)) {
        // The events carry a bare pointer to this data, so the caller owns it and it stays alive
        // after the call returns. The data of the preceding drag is freed here.
        drag = std::make_unique<QMimeData>();
        if (op == "drop") {
            QFile file(QString::fromStdString(words[1]));
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            drag->setData(QString::fromLatin1(ZVMVRendererViewCore::kServersType), file.readAll());
        } else {
            drag->setText(QStringLiteral("not computers"));
        }
        QPoint at(view->width() / 2, view->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        // sendEvent is synchronous, so the view's answer can be read at once. As in a real drag, a
        // refused enter is not followed by a drop; the refusal is a result to print and not a
        // failure, hence 0.
        if (!enter.isAccepted()) {
            say("drag refused");
            return 0;
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &drop);
        return 0;
    }
    // scroll begin|update|end|momentum DX
    if (op == "scroll" && words.size() == 3) {
        double dx = 0;
        // The limits also keep the eightfold angle delta small: 4096 * 8 is 32768, far inside an
        // int.
        if (!zvtool::parseDouble(words[2], -4096, 4096, dx))
            return 2;
        // An unknown phase word ends as NoScrollPhase, which is then rejected, so a wheel without
        // phases cannot be sent from the script.
        Qt::ScrollPhase phase = words[1] == "begin" ? Qt::ScrollBegin
            : words[1] == "update"                  ? Qt::ScrollUpdate
            : words[1] == "end"                     ? Qt::ScrollEnd
            : words[1] == "momentum"                ? Qt::ScrollMomentum
                                                    : Qt::NoScrollPhase;
        if (phase == Qt::NoScrollPhase)
            return 2;
        QPointF at(view->width() / 2.0, view->height() / 2.0);
        // The fraction of DX is cut off: 12.7 gives a pixel delta of 12 and an angle delta of 96.
        // The vertical part stays 0.
        QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(int(dx), 0), QPoint(int(dx) * 8, 0), Qt::NoButton,
            Qt::NoModifier, phase, false);
        QCoreApplication::sendEvent(view, &wheel);
        return 0;
    }
    // hold KEY N: the first press, N auto-repeated press and release pairs as X11 sends them, the release.
    if (op == "hold" && words.size() == 3) {
        int64_t repeats = 0;
        Qt::Key key = keyNamed(words[1]);
        if (key == Qt::Key_unknown || !zvtool::parseInteger(words[2], 0, 100, repeats))
            return 2;
        QKeyEvent first(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &first);
        // Within a pair the release comes before the press. "hold Left 2" therefore sends six
        // events: press, release, press, release, press, release, with the auto-repeat flag on the
        // middle four. The view has to tell by that flag that the key was not let go.
        for (int64_t i = 0; i < repeats; ++i) {
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(view, &release);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(view, &press);
        }
        QKeyEvent last(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &last);
        return 0;
    }
    if (op == "palette" && words.size() == 2 && (words[1] == "dark" || words[1] == "light")) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, words[1] == "dark" ? QColor(30, 30, 30) : QColor(239, 239, 239));
        QApplication::setPalette(palette);
        return 0;
    }
    // Reached by unknown verbs, by known ones with a wrong word count and by a palette other than
    // dark or light.
    return 2;
}

} // namespace

int mvView(const Arguments& arguments)
{
    Syntax syntax({ "--size", "--tiles", "--fraction", "--inset", "--colors", "--screen", "--missing-image" },
        { "--no-info", "--no-user-icon" });
    if (!checkSyntax(arguments, syntax))
        return 2;
    double width = 0, height = 0, fraction = 0, inset = 0, sw = 0, sh = 0;
    int64_t tiles = 0;
    std::vector<uint32_t> colours;
    if (!parseSize(option(arguments, "--size", "800x600"), width, height))
        return usageError("--size wants WxH");
    if (!parseSize(option(arguments, "--screen", "1024x768"), sw, sh))
        return usageError("--screen wants WxH");
    if (!integerOption(arguments, "--tiles", 0, 0, 4096, tiles)
        || !doubleOption(arguments, "--fraction", 0.3, 0, 1, fraction)
        || !doubleOption(arguments, "--inset", 0, 0, 4096, inset)
        || !parseColours(option(arguments, "--colors"), colours))
        return 2;
    const std::string missing = option(arguments, "--missing-image");
    // The log goes to stderr so that stdout carries nothing but the lines a script reads.
    NLogger::shared()->setStdErrOutput(nMake<NLoggerOutputStdErr>(kNLogDebug));

    // QApplication keeps a reference to argc and uses argv for its whole life, so both have static
    // storage.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    // The surface format is set before the application object exists, because Qt requires that
    // order on some platforms.
    NGLOpenGLView::setDefaultSurfaceFormat(false);
    QApplication application(argc, argv);
    if (CvMainLoopQt::attach() == nullptr)
        return resultError(kNResultFail);
    int status = 0;
    // Declared outside the block below, so the screens are still there when the view and the
    // bridge are destroyed.
    ColouredScreens screens;
    {
        RecordingBridge bridge;
        auto properties = NMutableDictionary::dictionary();
        // The larger of the two counts wins, so the colours never outnumber the tiles: "--tiles 2"
        // with three colours gives three items, "--tiles 5" with three colours gives five.
        properties->setObject(NNumber::numberWithInt(int32_t(std::max<int64_t>(tiles, int64_t(colours.size())))),
            NSTR("initialItemsCount"));
        properties->setObject(NNumber::numberWithDouble(fraction), NSTR("multiViewerGridItemWidth"));
        properties->setBool(!hasFlag(arguments, "--no-info"), NSTR("multiViewerShowServerInfo"));
        properties->setBool(!hasFlag(arguments, "--no-user-icon"), NSTR("multiViewerShowUserIcon"));
        // Withholds one image in both resolutions: for NAME "x" the files "x.png" and "x_2x.png"
        // come back null, and other names go to the normal resource lookup. The name is captured
        // by value because the view may keep the function.
        ZVMVRendererViewOpenGL::ImageSource images = [missing](const std::string& file) -> NSmartPtr<NData> {
            if (!missing.empty() && (file == missing + ".png" || file == missing + "_2x.png"))
                return nullptr;
            return ZVMVRendererViewOpenGL::resourceImage(file);
        };
        std::unique_ptr<ZVMVRendererViewOpenGL> view
            = ZVMVRendererViewOpenGL::create(nullptr, properties, &bridge, images);
        if (view == nullptr)
            return 1;
        ZVGLMultiViewerRenderer* renderer = view->core()->renderer();
        renderer->setTopInset(inset);
        // A failed attach is undone in the order used at the end of the run: the screens leave the
        // renderer before the view is cleaned up.
        if (!screens.attach(renderer, colours, int64_t(sw), int64_t(sh))) {
            screens.detach();
            view->cleanup();
            return resultError(-1);
        }
        // The pager's page and the image set, said whenever they change after a presented frame.
        int64_t page = -1;
        // Like the page above, -1 matches no real state, so the first presented frame prints both
        // a "bitmaps" and a "page" line.
        int hidpi = -1;
        QObject::connect(view.get(), &QOpenGLWidget::frameSwapped, view.get(), [&] {
            if (view->presentedFrames() == 0)
                return;
            // The image set is said before the page, so when both change within one frame the
            // lines have a fixed order.
            int nowHiDPI = view->core()->usesHiDPIBitmaps() ? 1 : 0;
            if (nowHiDPI != hidpi) {
                hidpi = nowHiDPI;
                say(std::string("bitmaps ") + (hidpi != 0 ? "hidpi" : "normal"));
            }
            int64_t nowPage = renderer->pager()->currentPage();
            if (nowPage != page) {
                page = nowPage;
                say("page " + std::to_string(page));
            }
        });
        // Installed before show, so the first frame cannot pass before there is a handler for it.
        view->setFirstFrameHandler([] { say("ready"); });
        view->setWindowTitle(QStringLiteral("mv-view"));
        view->resize(int(width), int(height));
        view->show();
        view->activateWindow();
        view->setFocus();

        // Declared before the input, whose callback refers to it, and so destroyed after it.
        std::unique_ptr<QMimeData> drag;
        // The status is passed by address, so what the script ends with is there to return once
        // the loop is over.
        zvtool::WindowScriptInput input(&application, "mv view", &status,
            [&](const std::vector<std::string>& words) { return command(view.get(), words, drag); });
        // Closing the window ends the program as quit does.
        QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
        application.exec();
        // A context error takes precedence over the script's own status: a run ended by "quit"
        // still returns 1 if the view recorded one.
        if (!view->contextError().empty()) {
            std::fprintf(stderr, "mv view: %s\n", view->contextError().c_str());
            status = 1;
        }
        // The screens are detached while the renderer still exists, and cleanup runs while the
        // bridge is alive to take late calls.
        screens.detach();
        view->cleanup();
    }
    return status;
}

} // namespace zvtool::mv

ZV_TOOL_COMMAND("mv view",
    "[--size WxH] [--tiles N] [--fraction F] [--inset T] --colors RRGGBB,... [--screen WxH] [--no-info] "
    "[--no-user-icon] [--missing-image NAME] (the grid's view in a window titled mv-view; stdout: ready, "
    "init-error TEXT, selected I, double I, removed I, pages N, page P, scale I F, cancel-slideshow, dropped "
    "UID,..., bitmaps normal|hidpi; stdin: drop FILE, drag-other, scroll PHASE DX, hold KEY N, palette "
    "dark|light, frames, quit)",
    zvtool::mv::mvView);
