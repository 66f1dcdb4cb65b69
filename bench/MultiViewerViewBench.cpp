// The multi-viewer's grid view in a window on Xvfb (llvmpipe): 36 live tiles of 640 x 480 screens, all on the
// first page of an 1800 x 1000 view, a tenth of every screen (a band of rows) rewritten before each frame. One
// window frame is the renderer's frame with the uploads, then the widget's composition and the swap, until the
// frame is presented; beside it the same scene rendered headless as zvtool mv render draws it (an EGL context of
// the view's size, the frame and glFinish). window_over_headless is their ratio (goal 1.2 at most). Then the grid
// is left unchanged for a second: idle_paints_per_second counts the frames presented meanwhile (goal 0). Without
// a DISPLAY the benchmark starts its own Xvfb (-displayfd) and stops it at exit. Rewriting the screens is the
// producers' work and stays outside every timed part.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "XvfbServer.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
// clang-format off
#include "viewer/multiviewer/qt/ZVMVRendererViewOpenGL.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
// clang-format on

namespace {

constexpr int32_t kTiles = 36;
constexpr int32_t kViewWidth = 1800, kViewHeight = 1000;
constexpr int64_t kScreenWidth = 640, kScreenHeight = 480;
constexpr int64_t kChangedRows = kScreenHeight / 10;
using Clock = std::chrono::steady_clock;

class QuietBridge final : public ZVMVViewBridge {
public:
    void setViewInitError(NString*) override { }
    void itemScaleChanged(int32_t, float) override { }
    void pageCountChanged(int64_t) override { }
    void cancelSlideshow() override { }
    void selectedItemChanged(int32_t) override { }
    void itemDoubleClicked(int32_t) override { }
    void itemRemoved(int32_t) override { }
    void serversDropped(NMutableArray*) override { }
};

// The tiles' screens, each shown by the tile of its index.
struct Screens {
    std::vector<NSmartPtr<RFBFramebuffer>> buffers;
    std::vector<NSmartPtr<ZVGLFrameBufferLayer>> layers;
    uint8_t seed = 0;
    int64_t row = 0;

    bool attach(ZVGLMultiViewerRenderer* renderer)
    {
        for (int32_t i = 0; i < kTiles; ++i) {
            auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
            fb->setInternalFormat(kNBitmapFormatBGRA32);
            if (fb->setPhysicalSize(kScreenWidth, kScreenHeight) != 0)
                return false;
            std::memset(fb->lockPixels(), 0x40 + i, size_t(fb->bytesPerRow() * kScreenHeight));
            fb->unlockPixels();
            fb->addDirtyRect({ 0, 0, kScreenWidth, kScreenHeight });
            fb->setValid(true);
            auto layer = ZVGLFrameBufferLayer::create(fb);
            layer->setSourceRect({ 0, 0, kScreenWidth, kScreenHeight });
            layer->setFrame({ 0, 0, kScreenWidth, kScreenHeight });
            NSmartPtr<MZVPRenderer> tile = renderer->rendererForItem(i);
            if (tile == nullptr)
                return false;
            tile->setDesktopRect(0, 0, kScreenWidth, kScreenHeight);
            tile->addLayer(layer);
            buffers.push_back(fb);
            layers.push_back(layer);
        }
        return true;
    }
    void rewrite()
    {
        ++seed;
        row = (row + kChangedRows) % (kScreenHeight - kChangedRows);
        for (auto& fb : buffers) {
            uint8_t* pixels = fb->lockPixels();
            for (int64_t y = row; y < row + kChangedRows; ++y)
                std::memset(pixels + y * fb->bytesPerRow(), seed + int(y), size_t(kScreenWidth * 4));
            fb->unlockPixels();
            fb->addDirtyRect({ 0, row, kScreenWidth, kChangedRows });
        }
    }
    ~Screens()
    {
        for (auto& layer : layers)
            layer->setHolder(nullptr);
    }
};

// Runs the main loop until the view presented more than COUNT frames; false after five seconds.
bool waitPresented(ZVMVRendererViewOpenGL* view, uint64_t count)
{
    QElapsedTimer timer;
    timer.start();
    while (view->presentedFrames() <= count) {
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The frames the view presents while the main loop runs for the time with nothing changing.
uint64_t idlePresented(ZVMVRendererViewOpenGL* view, int milliseconds)
{
    uint64_t before = view->presentedFrames();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return view->presentedFrames() - before;
}

double headlessSecondsPerFrame(int frames)
{
    std::string error;
    auto context = NGLOpenGLContextEGL::create(NGLContextParams(), kViewWidth, kViewHeight, &error);
    if (context == nullptr)
        return 0;
    auto renderer = ZVGLMultiViewerRenderer::create(context);
    // A stepped clock: the layout's animations are over after the settling frames.
    double now = 1000;
    renderer->renderManager()->setClock([&now] { return now; });
    renderer->setGridItemWidth(0);
    renderer->updateFrame({ 0, 0, double(kViewWidth), double(kViewHeight) }, 1, 1, 1);
    renderer->setItemsCount(kTiles);
    double spent = 0;
    {
        Screens screens;
        if (!screens.attach(renderer))
            return 0;
        for (int i = 0; i < 60; ++i) {
            now += 0.05;
            renderer->flushTransactions();
            renderer->renderFrame();
        }
        for (int i = 0; i < frames; ++i) {
            screens.rewrite();
            now += 0.016;
            auto started = Clock::now();
            renderer->flushTransactions();
            renderer->renderFrame();
            context->functions().Finish();
            spent += std::chrono::duration<double>(Clock::now() - started).count();
        }
    }
    renderer->cleanup();
    return spent / frames;
}

void BM_MultiViewerView(benchmark::State& state)
{
    static XvfbServer server("1920x1200x24");
    if (!server.start()) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("EGL_PLATFORM", "surfaceless", 0);
    static int argc = 1;
    static char name[] = "MultiViewerViewBench";
    static char* argv[] = { name, nullptr };
    NGLOpenGLView::setDefaultSurfaceFormat(false);
    static QApplication* application = new QApplication(argc, argv);
    (void)application;

    QuietBridge bridge;
    auto properties = NMutableDictionary::dictionary();
    properties->setObject(NNumber::numberWithInt(kTiles), NSTR("initialItemsCount"));
    properties->setObject(NNumber::numberWithDouble(0), NSTR("multiViewerGridItemWidth"));
    auto view = ZVMVRendererViewOpenGL::create(nullptr, properties, &bridge);
    if (view == nullptr) {
        state.SkipWithError("no OpenGL view");
        return;
    }
    Clock::duration total {};
    int64_t frames = 0;
    uint64_t idle = 0;
    {
        Screens screens;
        if (!screens.attach(view->core()->renderer())) {
            state.SkipWithError("no tile screens");
            return;
        }
        view->resize(kViewWidth, kViewHeight);
        view->show();
        if (!waitPresented(view.get(), 0)) {
            state.SkipWithError("the window presented no first frame");
            return;
        }
        // The layout's animations end before the timed frames.
        idlePresented(view.get(), 1500);
        for (auto _ : state) {
            screens.rewrite();
            uint64_t before = view->presentedFrames();
            auto started = Clock::now();
            view->renderFrame();
            if (!waitPresented(view.get(), before)) {
                state.SkipWithError("a frame was not presented");
                break;
            }
            total += Clock::now() - started;
            ++frames;
        }
        // The last uploads settle, then nothing changes.
        idlePresented(view.get(), 500);
        idle = idlePresented(view.get(), 1000);
        view->cleanup();
    }
    view.reset();
    if (frames == 0)
        return;
    double window = std::chrono::duration<double>(total).count() / double(frames);
    double headless = headlessSecondsPerFrame(int(frames));
    state.counters["window_frame_ms"] = window * 1000;
    state.counters["headless_frame_ms"] = headless * 1000;
    state.counters["window_over_headless"] = headless > 0 ? window / headless : 0;
    state.counters["idle_paints_per_second"] = double(idle);
}

BENCHMARK(BM_MultiViewerView)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
