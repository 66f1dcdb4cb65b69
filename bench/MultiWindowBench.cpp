// Remote application windows on Xvfb (llvmpipe): 1, 5 and 20 local windows over one shared desktop
// framebuffer, of which one changes before every tick. Main-thread CPU time of 10 s of ticks at 60 Hz (600
// render passes, run back to back) with the rule that draws only the windows whose layers changed, beside
// the old rule that drew every window on every tick. Without a DISPLAY the benchmark starts its own Xvfb.
#include <benchmark/benchmark.h>
#include <ctime>

#include "XvfbServer.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
// clang-format off
#include "app/multiwindow/qt/ZVCocoaMultiWindowQt.h"

#include <QApplication>
#include <QElapsedTimer>
// clang-format on

namespace {

constexpr int kTicks = 600;
constexpr int64_t kWindowWidth = 240, kWindowHeight = 180;

class QuietSession final : public ZVMultiWindowSession {
public:
    void attachViewer(ZVViewer*) override { }
    void detachViewer() override { }
    void setFocused(bool) override { }
    void viewerActivated() override { }
    void viewerDeactivated() override { }
    void viewerWindowClosed(int32_t) override { }
    void notifyViewerShown() override { }
    void sendPointerEvent(uint8_t, int64_t, int64_t, uint32_t) override { }
    void scrollWheel(int64_t, int64_t, bool, float, float) override { }
    NSmartPtr<NObject> windowOperationsObject() override { return nullptr; }
};

QApplication* application()
{
    static XvfbServer server;
    static bool started = server.start();
    static int argc = 1;
    static char name[] = "MultiWindowBench";
    static char* argv[] = { name, nullptr };
    if (!started)
        return nullptr;
    static QApplication* app = [] {
        NGLOpenGLView::setDefaultSurfaceFormat(false);
        return new QApplication(argc, argv);
    }();
    return app;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_RenderTicks(benchmark::State& state)
{
    if (application() == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    const int64_t count = state.range(0);
    const bool everyWindow = state.range(1) != 0;
    auto desktop = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    desktop->setInternalFormat(kNBitmapFormatBGRA32);
    desktop->setPhysicalSize(1920, 1080);
    desktop->fillRect(0xFF306090, { 0, 0, 1920, 1080 });
    desktop->setValid(true);
    auto desktopLayer = ZVGLFrameBufferLayer::create(desktop);
    NSmartPtr<ZVCocoaMultiWindowViewer> viewer = ZVCocoaMultiWindowViewer::create(
        std::make_unique<QuietSession>(), std::make_unique<ZVMultiWindowToolkitQt>());
    // The benchmark drives the passes itself.
    viewer->close();
    std::vector<NSmartPtr<ZVWindow>> windows;
    for (int64_t i = 0; i < count; ++i) {
        auto window = ZVWindow::create(uint32_t(i + 1), desktop, desktopLayer, false, false, 1.0f);
        window->setFrame(
            { 20 + (i % 6) * (kWindowWidth + 20), 40 + (i / 6) * (kWindowHeight + 20), kWindowWidth, kWindowHeight });
        window->setShowState(kZVWindowShown);
        viewer->windowCreated(window);
        windows.push_back(window);
    }
    QElapsedTimer shownFor;
    shownFor.start();
    auto allShown = [&viewer] {
        for (const auto& c : viewer->controllers()) {
            auto* controller = static_cast<ZVCocoaMultiWindowController*>(c.get());
            if (controller->rendererView() == nullptr || controller->rendererView()->presentedFrames() == 0)
                return false;
        }
        return true;
    };
    while (!allShown() && shownFor.elapsed() < 60000) {
        viewer->setNeedsFullRender();
        viewer->callRender();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!allShown()) {
        state.SkipWithError("the windows were not shown");
        viewer->cleanup();
        return;
    }
    NIntRect changing = windows[0]->frame();
    uint32_t shade = 0;
    double cpu = 0;
    for (auto _ : state) {
        double start = threadCpuSeconds();
        for (int tick = 0; tick < kTicks; ++tick) {
            // The producer's write stays outside the measured main-thread work as far as it can: it is a fill.
            desktop->fillRect(0xFF000000u | (++shade * 0x010203u), { changing.x + 10, changing.y + 10, 50, 40 });
            desktop->addDirtyRect({ changing.x + 10, changing.y + 10, 50, 40 });
            if (everyWindow)
                viewer->setNeedsFullRender();
            viewer->callRender();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        cpu += threadCpuSeconds() - start;
    }
    state.counters["windows"] = double(count);
    state.counters["main_thread_cpu_ms_per_10s"] = cpu * 1000 / double(state.iterations());
    state.SetLabel(everyWindow ? "every window each tick (old rule)" : "changed windows only");
    viewer->cleanup();
}

BENCHMARK(BM_RenderTicks)
    ->ArgsProduct({ { 1, 5, 20 }, { 0, 1 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
