// The viewer view in a window on Xvfb (llvmpipe): frames presented per second for a 1920 x 1080 desktop rewritten
// whole before every frame (the renderer's frame with the layer uploads, then the widget's composition into the
// window and the swap), beside the headless renderer frame of the same scene on an EGL context of the same size
// (uploads, drawing and glFinish). composition_share is the part of a presented frame spent after the renderer's
// frame had finished drawing (glFinish): the widget's composition into the window and the swap. Without a DISPLAY the
// benchmark starts its own Xvfb (-displayfd) and stops it at exit. Rewriting the framebuffer is the producer's work and
// stays outside every timed part.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "XvfbServer.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRendererHolder.h"
// clang-format off
#include "viewer/qt/ZVViewerRendererViewOpenGL.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
// clang-format on

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;
using Clock = std::chrono::steady_clock;

class QuietViewer final : public ZVViewerDelegate {
public:
    void setContentAspectRatio(float) override { }
    void resizeWindowWithAspect() override { }
    void resizeWindowWithAspectForceFit() override { }
    bool resizeWindowWithContentSize(double, double, bool) override { return true; }
    void setZoomControlStates(bool, bool) override { }
    bool providesResizeHints() override { return false; }
    void copyConnectionInfo() override { }
};

NSmartPtr<RFBFramebuffer> makeFrameBuffer()
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    if (fb->setPhysicalSize(kWidth, kHeight) != 0)
        return nullptr;
    fb->setValid(true);
    return fb;
}

NSmartPtr<ZVGLFrameBufferLayer> makeLayer(RFBFramebuffer* fb)
{
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, kWidth, kHeight });
    layer->setFrame({ 0, 0, kWidth, kHeight });
    layer->setWindowId(-1);
    return layer;
}

void rewrite(RFBFramebuffer* fb, uint8_t seed)
{
    uint8_t* pixels = fb->lockPixels();
    int64_t stride = fb->bytesPerRow();
    for (int64_t y = 0; y < kHeight; ++y)
        std::memset(pixels + y * stride, seed + int(y), size_t(kWidth * 4));
    fb->unlockPixels();
    fb->addDirtyRect({ 0, 0, kWidth, kHeight });
}

// Runs the main loop until the view presented more than COUNT frames; false after five seconds.
bool waitPresented(ZVViewerRendererViewOpenGL* view, uint64_t count)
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

double headlessSecondsPerFrame(int frames)
{
    std::string error;
    auto context = NGLOpenGLContextEGL::create(NGLContextParams(), int32_t(kWidth), int32_t(kHeight), &error);
    if (context == nullptr)
        return 0;
    auto renderer = nMake<ZVGLViewRenderer>();
    renderer->attach(context);
    renderer->setDesktopRect(0, 0, kWidth, kHeight);
    renderer->setViewFrame(0, 0, double(kWidth), double(kHeight), 1);
    auto fb = makeFrameBuffer();
    renderer->addLayer(makeLayer(fb));
    renderer->renderManager()->flushMainThreadTransactions();
    renderer->renderFrame();
    Clock::duration spent {};
    for (int i = 0; i < frames; ++i) {
        rewrite(fb, uint8_t(i));
        auto started = Clock::now();
        renderer->renderManager()->flushMainThreadTransactions();
        renderer->renderFrame();
        context->functions().Finish();
        spent += Clock::now() - started;
    }
    renderer->cleanup();
    return std::chrono::duration<double>(spent).count() / frames;
}

void BM_ViewerWindow(benchmark::State& state)
{
    static XvfbServer server;
    if (!server.start()) {
        state.SkipWithError("no X server (Xvfb)");
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    static int argc = 1;
    static char name[] = "ViewerWindowBench";
    static char* argv[] = { name, nullptr };
    NGLOpenGLView::setDefaultSurfaceFormat(false);
    static QApplication* application = new QApplication(argc, argv);
    (void)application;

    auto holder = ZVGLViewRendererHolder::create();
    holder->setDesktopRect(0, 0, kWidth, kHeight);
    auto fb = makeFrameBuffer();
    holder->addLayer(makeLayer(fb));
    auto* renderer = queryInterfaceAs<ZVGLViewRenderer>(holder->renderers()->objectAtIndex(0));
    QuietViewer viewer;
    std::string error;
    auto view = ZVViewerRendererViewOpenGL::create(nullptr, &viewer, renderer, &error);
    if (view == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    view->resize(int(kWidth), int(kHeight));
    view->show();
    view->activate();
    if (!waitPresented(view.get(), 0)) {
        state.SkipWithError("the window presented no first frame");
        return;
    }
    Clock::duration total {}, rendering {};
    int64_t frames = 0;
    uint8_t seed = 0;
    for (auto _ : state) {
        rewrite(fb, ++seed);
        uint64_t before = view->presentedFrames();
        auto started = Clock::now();
        view->renderFrame();
        // The renderer's drawing finished, so that what follows is the composition and the swap alone.
        view->makeCurrent();
        view->context()->functions()->glFinish();
        auto rendered = Clock::now();
        if (!waitPresented(view.get(), before)) {
            state.SkipWithError("a frame was not presented");
            break;
        }
        auto presented = Clock::now();
        rendering += rendered - started;
        total += presented - started;
        ++frames;
    }
    view->cleanup();
    view.reset();
    holder->removeAllLayers();
    if (frames == 0)
        return;
    double window = std::chrono::duration<double>(total).count() / double(frames);
    double render = std::chrono::duration<double>(rendering).count() / double(frames);
    double headless = headlessSecondsPerFrame(int(frames));
    state.counters["window_fps"] = 1 / window;
    state.counters["window_frame_ms"] = window * 1000;
    state.counters["renderer_frame_ms"] = render * 1000;
    state.counters["composition_share"] = (window - render) / window;
    state.counters["headless_fps"] = headless > 0 ? 1 / headless : 0;
    state.counters["headless_frame_ms"] = headless * 1000;
    state.counters["window_over_headless"] = headless > 0 ? window / headless : 0;
}

BENCHMARK(BM_ViewerWindow)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
