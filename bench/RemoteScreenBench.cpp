// The remote screen on llvmpipe, one EGL context: a 1920 x 1080 BGRA framebuffer shown through a layer in a
// layer holder, each frame's layer uploads (40 tiles for a full rewrite) and drawing into a 1920 x 1080 target,
// beside a bare loop on the same context (glTexSubImage2D into one texture, one textured quad, both linearly
// filtered); then a 64 x 64 change beside a 64 x 64 glTexSubImage2D and the quad, memcpy of the whole frame as the
// floor, and full frames once more without the root tree's clear. Rewriting the framebuffer's pixels is the
// producer's work and stays outside every timed part. full_ratio and small_ratio are layer time over bare time.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchTiming.h"
#include "ngl/NGLModel.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayerHolder.h"
#include "viewer/ZVGLShaderCreator.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;

struct Fixture {
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<NGLRenderTree> root;
    NSmartPtr<ZVGLLayerHolder> holder;
    NSmartPtr<RFBFramebuffer> frameBuffer;
    NSmartPtr<ZVGLFrameBufferLayer> layer;
    NSmartPtr<NGLTexture> bareTexture;
    NSmartPtr<NGLModel> quad;
    NSmartPtr<NGLEffect> effect;
    uint8_t seed = 0;
    int64_t uploads = 0;

    const NGLGLFunctions& gl() const { return context->functions(); }
    ~Fixture()
    {
        layer = nullptr;
        holder = nullptr;
        root = nullptr;
        bareTexture = nullptr;
        quad = nullptr;
        effect = nullptr;
        if (manager != nullptr)
            manager->shutdown();
    }
};

void rewrite(Fixture& f, const NIntRect& rect)
{
    ++f.seed;
    uint8_t* pixels = f.frameBuffer->lockPixels();
    int64_t stride = f.frameBuffer->bytesPerRow();
    for (int64_t y = rect.y; y < rect.y + rect.height; ++y)
        std::memset(pixels + y * stride + rect.x * 4, f.seed + int(y), size_t(rect.width * 4));
    f.frameBuffer->unlockPixels();
    f.frameBuffer->addDirtyRect(rect);
}

void layerFrame(Fixture& f)
{
    f.holder->needsRender();
    f.manager->flushMainThreadTransactions();
    f.manager->stepTransactions();
    f.holder->updateLayers(kZVGLLayoutLayers);
    f.manager->flushMainThreadTransactions();
    NGLStateManager* sm = f.manager->stateManager();
    sm->setViewport(0, 0, int32_t(kWidth), int32_t(kHeight));
    sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
    sm->setDepthTest(false);
    f.manager->setNeedsRender();
    f.manager->frame();
    f.gl().Finish();
}

void uploadOnly(Fixture& f)
{
    f.holder->needsRender();
    f.manager->flushMainThreadTransactions();
    f.manager->stepTransactions();
    f.holder->updateLayers(kZVGLLayoutLayers);
    f.gl().Finish();
}

void bareFrame(Fixture& f, const NIntRect& rect)
{
    uint8_t* pixels = f.frameBuffer->lockPixels();
    const uint8_t* first = pixels + rect.y * f.frameBuffer->bytesPerRow() + rect.x * 4;
    f.bareTexture->updateRect(first, &rect, kNBitmapFormatBGRA32, uint64_t(f.frameBuffer->bytesPerRow()), false);
    f.frameBuffer->unlockPixels();
    NGLProgram* program = f.effect->program();
    program->use(0);
    f.effect->setMVPMatrix(NGLMatrix4::ortho(0, 1, 0, 1, -1, 1));
    f.effect->setAlpha(1);
    f.effect->setTexture(f.bareTexture, 0);
    f.quad->vertexBuffer()->bind();
    f.quad->vertexBuffer()->setAttributes(program, 0);
    program->beginDraw();
    f.quad->vertexBuffer()->draw(4);
    program->endDraw();
    program->unuse();
    f.gl().Finish();
}

bool setUp(Fixture& f)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    f.context = NGLOpenGLContextEGL::create(NGLContextParams(), int32_t(kWidth), int32_t(kHeight));
    if (f.context == nullptr)
        return false;
    f.manager = NGLRenderManager::create(f.context);
    NRect view { 0, 0, double(kWidth), double(kHeight) };
    NGLNotifierRenderer::setViewFrame(f.manager->notifierRenderer(), view);
    f.root = nMake<NGLRenderTree>();
    f.root->initWithRenderManager(f.manager);
    f.root->setFrame(&view);
    f.manager->addRenderTree(f.root);
    f.holder = ZVGLLayerHolder::create(f.manager);
    f.holder->setDesktopRect({ 0, 0, kWidth, kHeight });
    f.root->addChild(f.holder);
    f.frameBuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    f.frameBuffer->setInternalFormat(kNBitmapFormatBGRA32);
    if (f.frameBuffer->setPhysicalSize(kWidth, kHeight) != 0)
        return false;
    f.frameBuffer->setValid(true);
    f.layer = ZVGLFrameBufferLayer::create(f.frameBuffer);
    f.layer->setSourceRect({ 0, 0, kWidth, kHeight });
    f.layer->setFrame({ 0, 0, kWidth, kHeight });
    f.holder->addLayer(f.layer);
    rewrite(f, { 0, 0, kWidth, kHeight });
    layerFrame(f);
    f.layer->tiledSprite()->setTileUploadObserver([&f](uint32_t, uint32_t, const NIntRect&) { ++f.uploads; });

    NGLStateManager* sm = f.manager->stateManager();
    f.bareTexture = NGLTexture::create(sm, NGLTexture::kFilterLinear);
    NIntSize size { kWidth, kHeight };
    if (f.bareTexture->upload(
            f.frameBuffer->pixels(), &size, kNBitmapFormatBGRA32, uint64_t(f.frameBuffer->bytesPerRow()), false)
        != 0)
        return false;
    f.quad = NGLVertexRepo::makeStandardModel(NGLVertexRepo::kSquare);
    f.effect = f.manager->shaderRepository()->effectForType(kZVGLNormalEffect);
    return f.quad != nullptr && f.quad->prepare(sm) && f.effect != nullptr && f.effect->prepare(sm) == 1;
}

using benchtiming::secondsPerRun;

void BM_RemoteScreen(benchmark::State& state)
{
    Fixture f;
    if (!setUp(f)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const NIntRect whole { 0, 0, kWidth, kHeight }, small { 700, 400, 64, 64 };
    for (auto _ : state) {
        state.PauseTiming();
        rewrite(f, whole);
        state.ResumeTiming();
        layerFrame(f);
    }
    f.uploads = 0;
    double fullLayer = secondsPerRun([&] { rewrite(f, whole); }, [&] { layerFrame(f); }, 10);
    state.counters["full_tile_uploads"] = double(f.uploads) / 10;
    double fullBare = secondsPerRun([&] { rewrite(f, whole); }, [&] { bareFrame(f, whole); }, 10);
    double smallLayer = secondsPerRun([&] { rewrite(f, small); }, [&] { layerFrame(f); }, 30);
    double smallBare = secondsPerRun([&] { rewrite(f, small); }, [&] { bareFrame(f, small); }, 30);
    std::vector<uint8_t> copy(size_t(kWidth * kHeight * 4));
    double floor = secondsPerRun([] {},
        [&] {
            std::memcpy(copy.data(), f.frameBuffer->pixels(), copy.size());
            benchmark::DoNotOptimize(copy.data());
        },
        10);
    state.counters["full_layer_ms"] = fullLayer * 1000;
    state.counters["full_bare_ms"] = fullBare * 1000;
    state.counters["full_ratio"] = fullLayer / fullBare;
    state.counters["small_layer_ms"] = smallLayer * 1000;
    state.counters["small_bare_ms"] = smallBare * 1000;
    state.counters["small_ratio"] = smallLayer / smallBare;
    state.counters["memcpy_ms"] = floor * 1000;
    // Where a layer frame's time goes: drawing with nothing to upload, and the uploads alone.
    state.counters["draw_only_ms"] = secondsPerRun([] {}, [&] { layerFrame(f); }, 10) * 1000;
    state.counters["upload_only_ms"] = secondsPerRun([&] { rewrite(f, whole); }, [&] { uploadOnly(f); }, 10) * 1000;
    state.counters["bare_quad_ms"] = secondsPerRun([] {}, [&] { bareFrame(f, { 0, 0, 1, 1 }); }, 10) * 1000;
    // The remote screen covers the whole target: without the root's clear the frame is one pass, as the bare one.
    f.root->setClearMask(0);
    double unclearedLayer = secondsPerRun([&] { rewrite(f, whole); }, [&] { layerFrame(f); }, 10);
    state.counters["full_uncleared_ratio"] = unclearedLayer / fullBare;
    state.counters["full_over_memcpy"] = fullLayer / floor;
}
BENCHMARK(BM_RemoteScreen)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
