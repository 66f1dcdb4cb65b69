// zvtool mv layout, mv navigate, mv render and mv slideshow: the multi-viewer's grid scene headless on
// llvmpipe, on a stepped clock, printing the applied geometry, the selection and the pages.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolMultiViewerTiles.h"
#include "ZvTool.h"
#include "ngl/NGLEvent.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/multiviewer/ZVGLMultiViewerRenderer.h"

namespace {

using zvtool::Arguments;

// Options that take a value, common to all four commands. An entry added here is accepted by each
// of them, but has an effect only once parseGeometry reads it.
const std::vector<std::string> kGeometryOptions { "--size", "--tiles", "--fraction", "--dot-height", "--scale",
    "--inset" };

// Sizes are in unscaled units; Scene::open multiplies them by scale to get pixels. parseGeometry
// passes the same defaults again, so a changed default has to be changed in both places.
struct Geometry {
    double width = 800, height = 600;
    int64_t tiles = 0;
    double fraction = 0.3;
    bool band = true;
    // The views' page dots are 8 pixels high.
    int64_t dotHeight = 8;
    double scale = 1;
    double inset = 0;
};

using zvtool::mv::parseSize;

// The checks are chained with &&, so reading stops at the first bad option. The last term is a
// comma expression that stores the band flag and yields true, since a flag without a value cannot
// fail.
bool parseGeometry(const Arguments& arguments, Geometry& g)
{
    std::string size = zvtool::option(arguments, "--size", "800x600");
    if (!parseSize(size, g.width, g.height)) {
        zvtool::usageError("--size wants WxH: " + size);
        return false;
    }
    return zvtool::integerOption(arguments, "--tiles", 0, 0, 4096, g.tiles)
        && zvtool::doubleOption(arguments, "--fraction", 0.3, 0, 1, g.fraction)
        && zvtool::integerOption(arguments, "--dot-height", 8, 0, 512, g.dotHeight)
        && zvtool::doubleOption(arguments, "--scale", 1, 0.25, 4, g.scale)
        && zvtool::doubleOption(arguments, "--inset", 0, 0, 4096, g.inset) && ((g.band = !zvtool::hasFlag(arguments, "--no-band")), true);
}

// Owns the headless context, the renderer and the clock that the renderer reads. A command opens
// it, moves time on with settle() or step(), reads or prints the result and closes it. Animations
// depend on the number of frames drawn here and not on real time, which makes the output
// repeatable.
class Scene : public NObject {
    N_CLASS_NAME(Scene)
public:
    N_QUERY_INTERFACE(NObject)

    bool open(const Geometry& g, std::string& error)
    {
        // Rounds up so that a partly covered pixel still has room: a width of 801 at scale 0.25 is
        // 200.25, hence 201 pixels.
        int32_t w = int32_t(std::ceil(g.width * g.scale)), h = int32_t(std::ceil(g.height * g.scale));
        NGLContextParams params;
        params.contentScale = float(g.scale);
        context = NGLOpenGLContextEGL::create(params, w, h, &error);
        if (context == nullptr)
            return false;
        pixelWidth = w;
        pixelHeight = h;
        renderer = ZVGLMultiViewerRenderer::create(context);
        // The lambda reads now through this, so the scene must outlive the renderer; close() lets
        // the renderer go while the scene still exists.
        renderer->renderManager()->setClock([this] { return now; });
        renderer->m_selectedItemChangedListeners.add(this, &Scene::selected);
        renderer->m_itemRemovedListeners.add(this, &Scene::removed);
        renderer->m_slideshowStoppedListeners.add(this, &Scene::stopped);
        renderer->m_itemDoubleClickedListeners.add(this, &Scene::doubleClicked);
        NSmartPtr<NBitmapGeneric> dot;
        // With --dot-height 0 the bitmap stays null. Otherwise it is a square of that height, and
        // the same one is passed for both dots.
        if (g.dotHeight > 0) {
            dot = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
            dot->setSize(g.dotHeight, g.dotHeight);
        }
        renderer->setPageDotBitmaps(dot, dot);
        renderer->setServerInfoVisible(g.band);
        renderer->setGridItemWidth(g.fraction);
        renderer->setTopInset(g.inset);
        // The frame stays in unscaled units and the scale is passed beside it. The rounded pixel
        // size serves only for the context and for reading the picture back.
        renderer->updateFrame({ 0, 0, g.width, g.height }, float(g.scale), float(g.scale), 1);
        renderer->setItemsCount(int32_t(g.tiles));
        return true;
    }
    // The renderer is cleaned up and released before the context, because its GL objects belong to
    // that context. The short turn of the main loop lets work queued by the teardown run.
    void close()
    {
        if (renderer != nullptr)
            renderer->cleanup();
        renderer = nullptr;
        context = nullptr;
        NMainThreadLoop::mainRunLoop()->runForInterval(0.001);
    }
    void step(double seconds)
    {
        // Advances in whole frames of 0.05 s, rounding up: 0.12 s takes three frames and moves the
        // clock by 0.15 s. The 1e-9 keeps rounding errors summed up in t from adding a frame when
        // seconds is a multiple of 0.05. Zero seconds draw nothing.
        for (double t = 0; t < seconds - 1e-9; t += 0.05) {
            now += 0.05;
            renderer->flushTransactions();
            renderer->renderFrame();
        }
    }
    // Frames until three in a row draw nothing (animations over).
    void settle()
    {
        int idle = 0;
        // The limit of 2000 frames, 100 s on the stepped clock, ends the loop when something keeps
        // animating. A frame that draws sets the idle count back to 0.
        for (int i = 0; i < 2000 && idle < 3; ++i) {
            now += 0.05;
            renderer->flushTransactions();
            idle = renderer->renderFrame() != 0 ? 0 : idle + 1;
        }
    }
    void status()
    {
        ZVGLMultiViewerPager* pager = renderer->pager();
        std::printf("selected %d page %lld zoomed %d pages %lld\n", renderer->indexOfSelectedItem(),
            static_cast<long long>(pager->currentPage()), renderer->isZoomed() ? 1 : 0,
            static_cast<long long>(pager->pageCount()));
    }

    double now = 1000;
    int32_t pixelWidth = 0, pixelHeight = 0;
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<ZVGLMultiViewerRenderer> renderer;
    // Off at first, so that events fired while the scene opens and settles stay out of the output;
    // mvNavigate turns it on before its first step.
    bool printEvents = false;

private:
    // Prints nothing: the selection is reported by status() after each step.
    void selected(int32_t) { }
    void removed(int32_t index)
    {
        if (printEvents)
            std::printf("removed %d\n", index);
    }
    void stopped()
    {
        if (printEvents)
            std::printf("slideshow-stopped\n");
    }
    void doubleClicked(int32_t index)
    {
        if (printEvents)
            std::printf("double %d\n", index);
    }
};

// Returns 0 with the scene open, otherwise the exit code: 2 for bad arguments, 1 without a
// context. The arguments are checked first, so a usage error creates no context. words receives
// the positional words and is null for commands that take none.
int openScene(const Arguments& arguments, const zvtool::Syntax& syntax, Geometry& g, Scene& scene, Arguments* words)
{
    if (!zvtool::checkSyntax(arguments, syntax, words))
        return 2;
    if (!parseGeometry(arguments, g))
        return 2;
    std::string error;
    if (!scene.open(g, error)) {
        std::fprintf(stderr, "zvtool: no headless context: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int mvLayout(const Arguments& arguments)
{
    zvtool::Syntax syntax(kGeometryOptions, { "--no-band" });
    Geometry g;
    auto scene = nMake<Scene>();
    if (int status = openScene(arguments, syntax, g, *scene, nullptr))
        return status;
    // Lets the opening animations finish, so that the frames printed below are final positions.
    scene->settle();
    NIntSize size = scene->renderer->pager()->gridSize();
    int32_t count = scene->renderer->itemsCount();
    // The null checks below print a tile size of 0 0 when there is no first tile.
    ZVGLMultiViewerItem* first = scene->renderer->itemAt(0);
    std::printf("grid %lld %lld %g %g %lld\n", static_cast<long long>(size.width), static_cast<long long>(size.height),
        first != nullptr ? first->frame().width : 0.0, first != nullptr ? first->frame().height : 0.0,
        static_cast<long long>(scene->renderer->pager()->pageCount()));
    for (int32_t i = 0; i < count; ++i) {
        NRect f = scene->renderer->itemAt(i)->frame();
        std::printf("tile %d %g %g %g %g\n", i, f.x, f.y, f.width, f.height);
    }
    scene->close();
    return 0;
}

// Takes "120,45.5" as x 120 and y 45.5. When it fails, the chain in mvNavigate falls through to
// its last branch, so a malformed tap is reported as an unknown step.
bool parsePoint(const std::string& text, double& x, double& y)
{
    size_t comma = text.find(',');
    return comma != std::string::npos && zvtool::parseDouble(text.substr(0, comma), -1e6, 1e6, x)
        && zvtool::parseDouble(text.substr(comma + 1), -1e6, 1e6, y);
}

int mvNavigate(const Arguments& arguments)
{
    zvtool::Syntax syntax(kGeometryOptions, { "--no-band" }, 1, 1000);
    Geometry g;
    auto scene = nMake<Scene>();
    Arguments steps;
    if (int status = openScene(arguments, syntax, g, *scene, &steps))
        return status;
    scene->settle();
    scene->printEvents = true;
    ZVGLMultiViewerRenderer* r = scene->renderer;
    int status = 0;
    for (const std::string& stepWord : steps) {
        double x = 0, y = 0;
        if (stepWord == "left" || stepWord == "right" || stepWord == "up" || stepWord == "down") {
            // The renderer's direction numbers: 0 left, 1 right, 2 up, 3 down.
            int32_t direction = stepWord == "left" ? 0 : stepWord == "right" ? 1 : stepWord == "up" ? 2 : 3;
            r->navigateSelection(direction, true);
        } else if (stepWord == "left!" || stepWord == "right!") {
            r->navigateSelection(stepWord == "left!" ? 0 : 1, false);
        } else if (stepWord == "zoom") {
            r->toggleZoomSelectedItem();
        } else if (stepWord == "escape") {
            r->cancelSelection();
        } else if (stepWord == "remove") {
            r->removeSelectedItem();
        } else if (stepWord == "next") {
            r->slideshowNextPage();
        } else if (stepWord == "prev") {
            r->slideshowPrevPage();
        } else if (stepWord.rfind("tap:", 0) == 0 && parsePoint(stepWord.substr(4), x, y)) {
            // The tap and tap2 branches differ only in the second argument. Their order does not
            // matter, since "tap2:" does not begin with "tap:".
            NSmartPtr<NGLTapEvent> tap = NGLTapEvent::create(1, 1, x, y);
            r->handleEvent(tap);
        } else if (stepWord.rfind("tap2:", 0) == 0 && parsePoint(stepWord.substr(5), x, y)) {
            NSmartPtr<NGLTapEvent> tap = NGLTapEvent::create(1, 2, x, y);
            r->handleEvent(tap);
        } else {
            // Leaves the loop without returning, so that the output is flushed and the scene
            // closed. The steps before the bad one have already run and printed their status.
            status = zvtool::usageError("unknown step: " + stepWord);
            break;
        }
        // Each step starts from a grid at rest, and the status shows the outcome of the step
        // instead of a state halfway through its animation.
        scene->settle();
        scene->status();
    }
    std::fflush(stdout);
    scene->close();
    return status;
}

int mvRender(const Arguments& arguments)
{
    std::vector<std::string> options = kGeometryOptions;
    options.insert(options.end(), { "--colors", "--screen", "--out" });
    zvtool::Syntax syntax(options, { "--no-band" }, 0, 0, { "--subtitle" });
    Geometry g;
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    std::vector<uint32_t> colours;
    // parseColours has already printed its own error, so the code alone is returned. Without
    // --colors the list is empty, which is accepted, and no screens are attached.
    if (!zvtool::mv::parseColours(zvtool::option(arguments, "--colors"), colours))
        return 2;
    double sw = 0, sh = 0;
    if (!parseSize(zvtool::option(arguments, "--screen", "1024x768"), sw, sh))
        return zvtool::usageError("--screen wants WxH");
    std::string out = zvtool::option(arguments, "--out");
    if (out.empty())
        return zvtool::usageError("--out FILE.ppm is needed");
    auto scene = nMake<Scene>();
    if (int status = openScene(arguments, syntax, g, *scene, nullptr))
        return status;
    ZVGLMultiViewerRenderer* r = scene->renderer;
    // Done before the subtitles, although attach() would also add tiles: with --tiles 2 and three
    // colours, a subtitle for index 2 needs the third tile to exist by now.
    if (colours.size() > size_t(r->itemsCount()))
        r->setItemsCount(int32_t(colours.size()));
    for (const std::string& subtitle : zvtool::optionValues(arguments, syntax, "--subtitle")) {
        // Only the first colon separates, so "0:a:b" gives tile 0 the text "a:b".
        size_t colon = subtitle.find(':');
        int64_t index = 0;
        if (colon == std::string::npos || !zvtool::parseInteger(subtitle.substr(0, colon), 0, 4095, index)) {
            scene->close();
            return zvtool::usageError("--subtitle wants I:TEXT");
        }
        r->setItemSubtitle(int32_t(index), NString::stringWithStdString(subtitle.substr(colon + 1)));
    }
    zvtool::mv::ColouredScreens screens;
    if (!screens.attach(r, colours, int64_t(sw), int64_t(sh))) {
        scene->close();
        return zvtool::resultError(-1);
    }
    scene->settle();
    // One more frame drawn for the picture.
    r->renderManager()->setNeedsRender();
    r->flushTransactions();
    r->renderFrame();
    const int32_t pw = scene->pixelWidth, ph = scene->pixelHeight;
    std::vector<uint32_t> bottomUp(size_t(pw) * size_t(ph));
    r->renderManager()->stateManager()->readPixels(0, 0, pw, ph, bottomUp.data(), 0);
    std::ofstream file(out, std::ios::binary);
    file << "P6\n" << pw << " " << ph << "\n255\n";
    // The rows read back start at the bottom, while a PPM starts with the top row, so they are
    // written from last to first.
    for (int32_t row = ph - 1; row >= 0; --row) {
        for (int32_t x = 0; x < pw; ++x) {
            uint32_t p = bottomUp[size_t(row) * size_t(pw) + size_t(x)];
            // Red is in the low byte and alpha in the high byte, which is dropped: 0xFF332211 is
            // written as 11 22 33.
            char rgb[3] = { char(p & 0xFF), char(p >> 8 & 0xFF), char(p >> 16 & 0xFF) };
            file.write(rgb, 3);
        }
    }
    // A file that could not be opened shows up here too, because its stream stays in the failed
    // state through all the writes. The error is reported only after the scene has been closed.
    bool written = bool(file);
    file.close();
    // The layers leave their holders while the renderer still exists, so this comes before
    // close().
    screens.detach();
    scene->close();
    if (!written) {
        std::fprintf(stderr, "zvtool: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

int mvSlideshow(const Arguments& arguments)
{
    std::vector<std::string> options = kGeometryOptions;
    options.insert(options.end(), { "--period", "--ticks" });
    zvtool::Syntax syntax(options, { "--no-band" });
    Geometry g;
    double period = 0;
    int64_t ticks = 0;
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    if (!zvtool::doubleOption(arguments, "--period", 1, 0, 3600, period)
        || !zvtool::integerOption(arguments, "--ticks", 1, 0, 10000, ticks))
        return 2;
    auto scene = nMake<Scene>();
    if (int status = openScene(arguments, syntax, g, *scene, nullptr))
        return status;
    scene->settle();
    // Set after settling, so that the slideshow's time is counted from a grid at rest.
    scene->renderer->slideshowSetPeriod(period);
    // Half a period past each tick: the page animation (and a cross fade's switch) is over by then.
    scene->step(std::max(period / 2, double(ZVGLMultiViewerSlideShow::kPageDuration) + 0.1));
    for (int64_t i = 0; i < ticks; ++i) {
        // With period 0 a step of that length would draw no frame at all, so one second is used.
        scene->step(period > 0 ? period : 1.0);
        std::printf("page %lld\n", static_cast<long long>(scene->renderer->pager()->currentPage()));
    }
    scene->close();
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("mv layout",
    "[--size WxH] [--tiles N] [--fraction F] [--no-band] [--dot-height H] [--scale S] [--inset T] (prints grid "
    "COLUMNS ROWS TILEW TILEH PAGES, then tile I X Y W H per tile; engine coordinates, y up)",
    mvLayout);
ZV_TOOL_COMMAND("mv navigate",
    "GEOMETRY STEP... (left|right|up|down, left!|right!, zoom, escape, remove, next, prev, tap:X,Y, tap2:X,Y; after "
    "each: selected I page P zoomed B pages N)",
    mvNavigate);
ZV_TOOL_COMMAND("mv render",
    "GEOMETRY --colors RRGGBB,... [--screen WxH] [--subtitle I:TEXT]... --out FILE.ppm (one frame headless, "
    "binary PPM, top row first)",
    mvRender);
ZV_TOOL_COMMAND("mv slideshow", "GEOMETRY --period P --ticks K (page P per tick)", mvSlideshow);
