// A pointer move from the Qt mouse event to the session's sendPointerEvent: the event's position flipped to a view
// point, the view's move handling, the dispatch through the render manager into the scroll renderer, its report
// and the renderer's conversion to a remote point (a 1920 x 1080 desktop at fit zoom on an EGL context of llvmpipe),
// beside the bare conversion arithmetic of the same point. move_over_arithmetic is the ratio of the two.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "ngl/opengl/NGLOpenGLContext.h"
#include "viewer/ZVGLViewRenderer.h"
// clang-format off
#include "viewer/qt/ZVViewerRendererViewCore.h"

#include <QGuiApplication>
#include <QMouseEvent>
// clang-format on

namespace {

constexpr double kViewWidth = 960, kViewHeight = 540;

class Host final : public ZVViewerViewHost {
public:
    NSize viewSize() override { return { kViewWidth, kViewHeight }; }
    double backingScale() override { return 1; }
    bool isKeyWindow() override { return true; }
    bool isApplicationActive() override { return true; }
    bool inLiveResize() override { return false; }
    NPoint pointerLocation() override { return {}; }
    void startFramePacing() override { }
    void stopFramePacing() override { }
    void invalidateCursor() override { }
    void postToMainThread(std::function<void()>) override { }
    void openURL(const std::string&) override { }
};

class Viewer final : public ZVViewerDelegate {
public:
    void setContentAspectRatio(float) override { }
    void resizeWindowWithAspect() override { }
    void resizeWindowWithAspectForceFit() override { }
    bool resizeWindowWithContentSize(double, double, bool) override { return true; }
    void setZoomControlStates(bool, bool) override { }
    bool providesResizeHints() override { return false; }
    void copyConnectionInfo() override { }
};

class Session final : public ZVViewerConnectionDelegate {
    N_CLASS_NAME(Session)
public:
    void sendPointerEvent(uint8_t, int64_t x, int64_t y, uint32_t) override
    {
        ++sent;
        lastX = x;
        lastY = y;
    }
    void requestFocus(int64_t, int64_t) override { }
    void relinquishFocus() override { }
    void dragStarted() override { }
    void rendererScaleChanged(int64_t, float) override { }
    void viewerActivated() override { }
    int64_t sent = 0, lastX = 0, lastY = 0;
};

QGuiApplication* application()
{
    static int argc = 1;
    static char name[] = "ViewerInputBench";
    static char* argv[] = { name, nullptr };
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QGuiApplication(argc, argv);
    return app;
}

double g_moveNanoseconds = 0;

void BM_PointerMove(benchmark::State& state)
{
    application();
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("EGL_PLATFORM", "surfaceless", 1);
    std::string error;
    auto context = NGLOpenGLContextEGL::create(NGLContextParams(), 1024, 1024, &error);
    if (context == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    Host host;
    Viewer viewer;
    ZVViewerImages images(ZVViewerImages::installedFolder());
    auto renderer = nMake<ZVGLViewRenderer>();
    renderer->setDesktopRect(0, 0, 1920, 1080);
    auto core = nMake<ZVViewerRendererViewCore>(&host, &viewer, &images);
    core->attachRenderer(renderer, context);
    auto session = nMake<Session>();
    core->setConnectionDelegate(session);
    core->restartDrawing();
    renderer->renderManager()->flushMainThreadTransactions();
    core->renderFrameLocked();
    int64_t i = 0;
    auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QPointF at(100 + double(i % 700), 50 + double(i % 400));
        QMouseEvent event(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        core->mouseMoved({ event.position().x(), kViewHeight - event.position().y() });
        ++i;
        // A shown view draws a frame about every 16 moves of a 1 kHz mouse, and each frame takes up the changes the
        // moves queued; without frames the queue grows and every move searches all of it.
        if (i % 16 == 0) {
            renderer->renderManager()->flushMainThreadTransactions();
            core->renderFrameLocked();
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (session->sent < i / 2)
        state.SkipWithError("the moves did not reach the session");
    g_moveNanoseconds = seconds * 1e9 / double(i);
    state.counters["sent"] = double(session->sent);
    core->cleanup();
}

void BM_ConversionArithmetic(benchmark::State& state)
{
    // The fit zoom of the desktop above and the view point's flip: what the move comes to in the end.
    const double zoom = kViewWidth / 1920, offsetX = 0, offsetY = 0;
    int64_t i = 0, sum = 0;
    auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        double x = 100 + double(i % 700), y = kViewHeight - (50 + double(i % 400));
        auto rx = int64_t(std::floor((x - offsetX) / zoom));
        auto ry = int64_t(std::floor((kViewHeight - y - offsetY) / zoom));
        benchmark::DoNotOptimize(sum += rx + ry);
        ++i;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double arithmetic = seconds * 1e9 / double(i);
    if (g_moveNanoseconds > 0 && arithmetic > 0)
        state.counters["move_over_arithmetic"] = g_moveNanoseconds / arithmetic;
}

BENCHMARK(BM_PointerMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversionArithmetic)->Unit(benchmark::kNanosecond);

} // namespace
