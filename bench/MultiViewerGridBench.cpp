// The multi-viewer grid on llvmpipe, one EGL context of 1440 x 900: 16, 36 and 64 live tiles of 1024 x 768 BGRA
// screens, a tenth of each screen (a band of rows) rewritten before every frame, one grid frame (uploads of the
// visible tiles and the drawing) beside a bare loop on the same context that uploads the same changed bytes of the
// visible tiles with glTexSubImage2D into one texture each and draws one quad per tile. ratio is grid time over
// bare time; visible_tiles and uploaded_tiles count per frame, offpage_uploads must stay 0.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ngl/NGLModel.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLShaderCreator.h"
#include "viewer/multiviewer/ZVGLMultiViewerRenderer.h"

namespace {

constexpr int32_t kViewWidth = 1440, kViewHeight = 900;
constexpr int64_t kScreenWidth = 1024, kScreenHeight = 768;
// Integer division: 768 / 10 gives 76 rows, so a band is 76 * 1024 * 4 = 311,296 bytes of pixels
// per screen.
constexpr int64_t kChangedRows = kScreenHeight / 10;

// Holds both sides of the comparison on one context. Index i means the same tile in screens,
// layers, bareTextures and the renderer's items, so the vectors must be filled in step. The
// renderer's clock refers back to this object, which therefore has to stay in place while the
// renderer lives.
struct Fixture {
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<ZVGLMultiViewerRenderer> renderer;
    std::vector<NSmartPtr<RFBFramebuffer>> screens;
    std::vector<NSmartPtr<ZVGLFrameBufferLayer>> layers;
    std::vector<NSmartPtr<NGLTexture>> bareTextures;
    NSmartPtr<NGLModel> quad;
    NSmartPtr<NGLEffect> effect;
    // Simulated seconds, read by the renderer through the clock installed in setUp; they move only
    // in settle and gridFrame.
    double now = 1000;
    uint8_t seed = 0;
    int64_t row = 0;

    const NGLGLFunctions& gl() const { return context->functions(); }
    // Lets go of the layers, textures, model and effect before the renderer is cleaned up. The
    // context is the first member and so is destroyed last, after everything that was made on it.
    // The renderer is null when setUp failed to get a context.
    ~Fixture()
    {
        for (auto& layer : layers)
            layer->setHolder(nullptr);
        layers.clear();
        bareTextures.clear();
        quad = nullptr;
        effect = nullptr;
        if (renderer != nullptr)
            renderer->cleanup();
    }
};

// The producer's work, outside the timed parts: the next tenth of every screen.
NIntRect rewriteAll(Fixture& f)
{
    ++f.seed;
    // The modulus is 768 - 76 = 692, so the band starts at row 691 at the latest and never runs
    // past the screen. The first call writes from row 76, the ninth from 684, and the tenth wraps
    // to 760 - 692 = 68.
    f.row = (f.row + kChangedRows) % (kScreenHeight - kChangedRows);
    NIntRect rect { 0, f.row, kScreenWidth, kChangedRows };
    for (auto& fb : f.screens) {
        uint8_t* pixels = fb->lockPixels();
        // Each row is filled with one byte value, made from the seed and the row number and cut to
        // 8 bits by memset. Rows are found through bytesPerRow, which need not equal the 4,096
        // bytes written.
        for (int64_t y = rect.y; y < rect.y + rect.height; ++y)
            std::memset(pixels + y * fb->bytesPerRow(), f.seed + int(y), size_t(kScreenWidth * 4));
        fb->unlockPixels();
        fb->addDirtyRect(rect);
    }
    return rect;
}

// Runs 100 frames at 0.05 s each, which moves the simulated clock on by 5 s without waiting for
// real time, so that measuring starts after the start-up frames.
void settle(Fixture& f)
{
    for (int i = 0; i < 100; ++i) {
        f.now += 0.05;
        f.renderer->flushTransactions();
        f.renderer->renderFrame();
    }
}

void gridFrame(Fixture& f)
{
    f.now += 0.016;
    f.renderer->flushTransactions();
    f.renderer->renderFrame();
    // GL calls may return before their work is done; Finish waits for it, so the caller's clock
    // covers the rendering too. bareFrame ends the same way.
    f.gl().Finish();
}

// Gives item indices, which bareFrame uses for the screens and textures as well. Call it after
// settle, when the tile frames have had time to reach their places.
std::vector<int32_t> visibleTiles(Fixture& f)
{
    std::vector<int32_t> visible;
    for (int32_t i = 0; i < f.renderer->itemsCount(); ++i) {
        if (f.renderer->pager()->isVisibleNow(f.renderer->itemAt(i)->frame()))
            visible.push_back(i);
    }
    return visible;
}

void bareFrame(Fixture& f, const NIntRect& rect, const std::vector<int32_t>& visible)
{
    NGLProgram* program = f.effect->program();
    // Program, alpha and vertex buffer are set once for all tiles; only the texture contents,
    // matrix and bound texture change in the loop.
    program->use(0);
    f.effect->setAlpha(1);
    f.quad->vertexBuffer()->bind();
    f.quad->vertexBuffer()->setAttributes(program, 0);
    for (int32_t i : visible) {
        RFBFramebuffer* fb = f.screens[size_t(i)];
        // Points at the first pixel of the band, not of the screen: with 4,096 bytes per row and
        // rect.y = 76 the offset is 311,296 bytes. This holds because the band starts at column 0.
        const uint8_t* first = fb->lockPixels() + rect.y * fb->bytesPerRow();
        f.bareTextures[size_t(i)]->updateRect(first, &rect, kNBitmapFormatBGRA32, uint64_t(fb->bytesPerRow()), false);
        fb->unlockPixels();
        NRect tile = f.renderer->itemAt(i)->frame();
        // The square is scaled to the tile's size and moved to its place in view coordinates,
        // which the orthographic projection of 1440 x 900 then maps to clip space.
        f.effect->setMVPMatrix(NGLMatrix4::multiply(NGLMatrix4::ortho(0, kViewWidth, 0, kViewHeight, -1, 1),
            NGLMatrix4::scaleTranslation(float(tile.width), float(tile.height), 1, float(tile.x), float(tile.y), 0)));
        f.effect->setTexture(f.bareTextures[size_t(i)], 0);
        program->beginDraw();
        f.quad->vertexBuffer()->draw(4);
        program->endDraw();
    }
    program->unuse();
    f.gl().Finish();
}

// Returns false as soon as a step fails and leaves the fixture partly filled, which its destructor
// copes with. The caller must not draw after that.
bool setUp(Fixture& f, int32_t tiles)
{
    // Both variables have to be set before the EGL context is created. The last argument 0 keeps a
    // value already in the environment, so another driver or platform can be chosen from outside.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    f.context = NGLOpenGLContextEGL::create(NGLContextParams(), kViewWidth, kViewHeight);
    if (f.context == nullptr)
        return false;
    f.renderer = ZVGLMultiViewerRenderer::create(f.context);
    f.renderer->renderManager()->setClock([&f] { return f.now; });
    f.renderer->setGridItemWidth(0.0);
    f.renderer->updateFrame({ 0, 0, double(kViewWidth), double(kViewHeight) }, 1, 1, 1);
    // The items must exist before rendererForItem is asked for them in the loop.
    f.renderer->setItemsCount(tiles);
    NGLStateManager* sm = f.renderer->renderManager()->stateManager();
    for (int32_t i = 0; i < tiles; ++i) {
        auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        fb->setInternalFormat(kNBitmapFormatBGRA32);
        if (fb->setPhysicalSize(kScreenWidth, kScreenHeight) != 0)
            return false;
        std::memset(fb->lockPixels(), 0x40, size_t(fb->bytesPerRow() * kScreenHeight));
        fb->unlockPixels();
        fb->addDirtyRect({ 0, 0, kScreenWidth, kScreenHeight });
        fb->setValid(true);
        auto layer = ZVGLFrameBufferLayer::create(fb);
        layer->setSourceRect({ 0, 0, kScreenWidth, kScreenHeight });
        layer->setFrame({ 0, 0, kScreenWidth, kScreenHeight });
        NSmartPtr<MZVPRenderer> tile = f.renderer->rendererForItem(i);
        tile->setDesktopRect(0, 0, kScreenWidth, kScreenHeight);
        tile->addLayer(layer);
        auto texture = NGLTexture::create(sm, NGLTexture::kFilterLinear);
        NIntSize size { kScreenWidth, kScreenHeight };
        // This full upload gives the texture its storage; bareFrame later replaces only a band of
        // it.
        if (texture->upload(fb->pixels(), &size, kNBitmapFormatBGRA32, uint64_t(fb->bytesPerRow()), false) != 0)
            return false;
        f.screens.push_back(fb);
        f.layers.push_back(layer);
        f.bareTextures.push_back(texture);
    }
    settle(f);
    f.quad = NGLVertexRepo::makeStandardModel(NGLVertexRepo::kSquare);
    f.effect = f.renderer->renderManager()->shaderRepository()->effectForType(kZVGLNormalEffect);
    // The checks run left to right, so neither pointer is used before it is known not to be null.
    // The effect's prepare reports success as 1, the model's as true.
    return f.quad != nullptr && f.quad->prepare(sm) && f.effect != nullptr && f.effect->prepare(sm) == 1;
}

void BM_MultiViewerGrid(benchmark::State& state)
{
    Fixture f;
    if (!setUp(f, int32_t(state.range(0)))) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // Taken once for the whole run, since nothing in the loop scrolls or resizes the grid.
    std::vector<int32_t> visible = visibleTiles(f);
    double grid = 0, bare = 0;
    int64_t uploaded = 0, frames = 0;
    for (auto _ : state) {
        NIntRect rect = rewriteAll(f);
        auto start = std::chrono::steady_clock::now();
        gridFrame(f);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        grid += seconds;
        // Read before another frame is rendered, as it tells of the last one only.
        uploaded += f.renderer->lastUploads();
        ++frames;
        rect = rewriteAll(f);
        start = std::chrono::steady_clock::now();
        bareFrame(f, rect, visible);
        bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Only the grid frame counts as the benchmark's own time; rewriting the screens and the
        // bare frame stay out of it, and the latter is reported through the counters.
        state.SetIterationTime(seconds);
    }
    // Where a grid frame's time goes: the drawing alone, nothing to upload.
    double drawOnly = 0;
    for (int i = 0; i < 10; ++i) {
        // No screen is rewritten between these frames, so each redraw is requested explicitly.
        f.renderer->renderManager()->setNeedsRender();
        auto start = std::chrono::steady_clock::now();
        gridFrame(f);
        drawOnly += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["draw_only_ms"] = drawOnly / 10 * 1000;
    state.counters["grid_ms"] = grid / double(frames) * 1000;
    state.counters["bare_ms"] = bare / double(frames) * 1000;
    // A ratio of the summed times, not a mean of per-frame ratios: 60 ms of grid against 40 ms of
    // bare gives 1.5.
    state.counters["ratio"] = grid / bare;
    state.counters["visible_tiles"] = double(visible.size());
    state.counters["uploaded_tiles"] = double(uploaded) / double(frames);
    // Average uploads per frame less the visible tiles: 240 uploads in 20 frames with 12 tiles
    // visible give 12 - 12 = 0, and 260 would give 1.
    state.counters["offpage_uploads"] = double(uploaded) / double(frames) - double(visible.size());
}
// The argument is the number of tiles. Manual time makes the library use the seconds passed to
// SetIterationTime, and the fixed 20 iterations keep the divisor frames above zero.
BENCHMARK(BM_MultiViewerGrid)->Arg(16)->Arg(36)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
