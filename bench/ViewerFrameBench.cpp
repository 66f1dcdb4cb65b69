// The viewer renderer's frame on llvmpipe, one EGL context: a 1920 x 1080 BGRA framebuffer shown through the
// whole scene (background, the scroll renderer at fit zoom 1, the remote cursor, one notice and the toolbar),
// with nothing changed (idle) and after a 64 x 64 change, beside the remote-screen benchmark's bare layer frame
// on the same context: a layer holder alone in a root tree, its uploads and drawing. The overlay cost is the
// scene's frame less the bare layer frame. Rewriting the framebuffer's pixels is the producer's work and stays
// outside every timed part.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench/BenchTiming.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "tests/viewer/SolidBitmap.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLToolbar.h"
#include "viewer/ZVGLViewRenderer.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;
const NIntRect kSmall { 700, 400, 64, 64 };

using viewertest::solid;

NSmartPtr<RFBFramebuffer> frameBuffer()
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    if (fb->setPhysicalSize(kWidth, kHeight) != 0)
        return nullptr;
    std::memset(fb->pixels(), 0x60, size_t(fb->byteSize()));
    fb->addDirtyRect({ 0, 0, kWidth, kHeight });
    fb->setValid(true);
    return fb;
}

NSmartPtr<ZVGLFrameBufferLayer> layerOver(RFBFramebuffer* fb)
{
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, kWidth, kHeight });
    layer->setFrame({ 0, 0, kWidth, kHeight });
    return layer;
}

void rewrite(RFBFramebuffer* fb, uint8_t& seed)
{
    ++seed;
    uint8_t* pixels = fb->lockPixels();
    for (int64_t y = kSmall.y; y < kSmall.y + kSmall.height; ++y)
        std::memset(pixels + y * fb->bytesPerRow() + kSmall.x * 4, seed + int(y), size_t(kSmall.width * 4));
    fb->unlockPixels();
    fb->addDirtyRect(kSmall);
}

// The remote-screen benchmark's frame: the holder alone in a root tree.
struct Bare {
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<NGLRenderTree> root;
    NSmartPtr<ZVGLLayerHolder> holder;
    NSmartPtr<RFBFramebuffer> fb;
    NSmartPtr<ZVGLFrameBufferLayer> layer;
    uint8_t seed = 0;

    ~Bare()
    {
        layer = nullptr;
        holder = nullptr;
        root = nullptr;
        if (manager != nullptr)
            manager->shutdown();
    }
    bool setUp(NGLContext* context)
    {
        manager = NGLRenderManager::create(context);
        NRect view { 0, 0, double(kWidth), double(kHeight) };
        NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), view);
        root = nMake<NGLRenderTree>();
        root->initWithRenderManager(manager);
        root->setFrame(&view);
        manager->addRenderTree(root);
        holder = ZVGLLayerHolder::create(manager);
        holder->setDesktopRect({ 0, 0, kWidth, kHeight });
        root->addChild(holder);
        fb = frameBuffer();
        if (fb == nullptr)
            return false;
        layer = layerOver(fb);
        holder->addLayer(layer);
        frame(true);
        return true;
    }
    // As the remote-screen benchmark: a frame is drawn whether or not anything changed.
    void frame(bool draw)
    {
        bool changed = holder->needsRender();
        manager->flushMainThreadTransactions();
        manager->stepTransactions();
        holder->updateLayers(kZVGLLayoutLayers);
        manager->flushMainThreadTransactions();
        NGLStateManager* sm = manager->stateManager();
        sm->setViewport(0, 0, int32_t(kWidth), int32_t(kHeight));
        sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
        sm->setDepthTest(false);
        if (draw || changed)
            manager->setNeedsRender();
        manager->frame();
    }
};

// The whole scene of a viewer.
struct Scene {
    NSmartPtr<ZVGLViewRenderer> renderer;
    NSmartPtr<ZVGLToolbar> toolbar;
    NSmartPtr<RFBFramebuffer> fb;
    NSmartPtr<ZVGLFrameBufferLayer> layer;
    uint8_t seed = 0;

    ~Scene()
    {
        if (renderer != nullptr)
            renderer->cleanup();
        toolbar = nullptr;
        layer = nullptr;
    }
    bool setUp(NGLContext* context)
    {
        renderer = nMake<ZVGLViewRenderer>();
        renderer->attach(context);
        renderer->setObserveMode(false);
        fb = frameBuffer();
        if (fb == nullptr || renderer->renderManager() == nullptr)
            return false;
        layer = layerOver(fb);
        renderer->addLayer(layer);
        renderer->setViewFrame(0, 0, double(kWidth), double(kHeight), 1);
        renderer->setDesktopRect(0, 0, kWidth, kHeight);
        renderer->setCursorBitmap(solid(32, 32, 0xffffffffu), 0, 0);
        renderer->setCursorPosition(900, 500, false);
        renderer->showCombiningString(NSTR("Caps Lock"), nullptr);
        ZVGLToolbar::create(toolbar, renderer->renderManager());
        toolbar->setBitmap(solid(400, 44, 0xff303030u));
        toolbar->handle()->setBitmap(solid(40, 12, 0xffffffffu));
        renderer->setToolbar(toolbar);
        for (int i = 0; i < 5; ++i)
            frame();
        return true;
    }
    int32_t frame()
    {
        renderer->renderManager()->flushMainThreadTransactions();
        return renderer->renderFrame();
    }
};

using benchtiming::secondsPerRun;

void BM_ViewerFrame(benchmark::State& state)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    auto context = NGLOpenGLContextEGL::create(NGLContextParams(), int32_t(kWidth), int32_t(kHeight));
    if (context == nullptr) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const NGLGLFunctions& gl = context->functions();
    int64_t idleDrawn = 0, sceneUploads = 0, bareUploads = 0;
    double sceneIdle = 0, sceneSmall = 0, bareIdle = 0, bareSmall = 0, bareDrawnIdle = 0;
    {
        Scene scene;
        if (!scene.setUp(context)) {
            state.SkipWithError("no scene");
            return;
        }
        scene.layer->tiledSprite()->setTileUploadObserver(
            [&sceneUploads](uint32_t, uint32_t, const NIntRect&) { ++sceneUploads; });
        for (auto _ : state) {
            state.PauseTiming();
            rewrite(scene.fb, scene.seed);
            state.ResumeTiming();
            scene.frame();
            gl.Finish();
        }
        sceneUploads = 0;
        sceneSmall = secondsPerRun([&] { rewrite(scene.fb, scene.seed); },
            [&] {
                scene.frame();
                gl.Finish();
            },
            60);
        state.counters["scene_small_uploads"] = double(sceneUploads) / 60;
        sceneIdle = secondsPerRun([] {},
            [&] {
                idleDrawn += scene.frame();
                gl.Finish();
            },
            200);
        // The same renderer without the cursor, the notice and the toolbar: what the scene itself costs.
        scene.renderer->hideCursor();
        scene.renderer->hideCombiningString();
        scene.renderer->setToolbar(nullptr);
        for (int i = 0; i < 3; ++i)
            scene.frame();
        double plain = secondsPerRun([&] { rewrite(scene.fb, scene.seed); },
            [&] {
                scene.frame();
                gl.Finish();
            },
            60);
        state.counters["renderer_plain_small_ms"] = plain * 1000;
    }
    {
        Bare bare;
        if (!bare.setUp(context)) {
            state.SkipWithError("no layer holder");
            return;
        }
        bare.layer->tiledSprite()->setTileUploadObserver(
            [&bareUploads](uint32_t, uint32_t, const NIntRect&) { ++bareUploads; });
        bareSmall = secondsPerRun([&] { rewrite(bare.fb, bare.seed); },
            [&] {
                bare.frame(true);
                gl.Finish();
            },
            60);
        state.counters["bare_small_uploads"] = double(bareUploads) / 60;
        bareIdle = secondsPerRun([] {},
            [&] {
                bare.frame(false);
                gl.Finish();
            },
            200);
        bareDrawnIdle = secondsPerRun([] {},
            [&] {
                bare.frame(true);
                gl.Finish();
            },
            30);
    }
    state.counters["scene_idle_us"] = sceneIdle * 1e6;
    state.counters["scene_idle_frames_drawn"] = double(idleDrawn);
    state.counters["bare_idle_us"] = bareIdle * 1e6;
    state.counters["scene_small_ms"] = sceneSmall * 1000;
    state.counters["bare_small_ms"] = bareSmall * 1000;
    state.counters["overlay_small_ms"] = (sceneSmall - bareSmall) * 1000;
    state.counters["small_ratio"] = sceneSmall / bareSmall;
    // A drawn frame of the bare holder with nothing to upload: what an idle frame would cost if it drew.
    state.counters["bare_redraw_ms"] = bareDrawnIdle * 1000;
}
BENCHMARK(BM_ViewerFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
