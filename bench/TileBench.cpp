// The remote screen's tiles on llvmpipe: a 1920 x 1080 BGRA bitmap uploaded through updateDirtyTiles (all 40
// tiles) beside one glTexSubImage2D of the whole bitmap on the same context, and a one-tile dirty rectangle
// beside glTexSubImage2D of one 256 x 256 block, timed in the same run. full_ratio and tile_ratio are tile
// time over raw time; the bytes_per_dirty counters are the bytes uploaded per byte of the dirty rectangle.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLTiledSprite.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/opengl/NGLOpenGLContext.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;

// Returns the mean wall time of one run; runs must be above zero. OpenGL may queue commands, so
// work has to end with Finish() for the time to include the upload itself.
template <class Work> double secondsPerRun(Work work, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Holds both sides of the comparison on one context. The sprite's upload observer keeps a
// reference to this object, so it must stay in place while the sprite can upload.
struct Fixture {
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<NGLUpdatableTiledSprite2> sprite;
    NSmartPtr<NBitmap> bitmap;
    GLuint rawTexture = 0;
    int64_t uploadedBytes = 0;

    const NGLGLFunctions& gl() const { return context->functions(); }
};

bool setUp(Fixture& f)
{
    // The last argument 0 keeps a value already set in the environment. Both variables are set
    // before the context is created, since the driver reads them while starting up.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    f.context = NGLOpenGLContextEGL::create(NGLContextParams(), 64, 64);
    if (f.context == nullptr)
        return false;
    f.manager = NGLRenderManager::create(f.context);
    f.bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    if (f.bitmap->setSize(kWidth, kHeight) != 0)
        return false;
    for (int64_t y = 0; y < kHeight; ++y) {
        uint8_t* row = f.bitmap->rowAddress(y);
        // The byte wraps at 256: x = 100 and y = 10 give 370, stored as 114.
        for (int64_t x = 0; x < kWidth * 4; ++x)
            row[x] = uint8_t(x * 3 + y * 7);
    }
    f.sprite = nMake<NGLUpdatableTiledSprite2>();
    f.sprite->initWithRenderManager(f.manager);
    f.sprite->setTileUploadObserver(
        [&f](uint32_t, uint32_t, const NIntRect& source) { f.uploadedBytes += source.width * source.height * 4; });
    f.sprite->applyBitmap(f.bitmap);
    f.sprite->setRegionNow({ 0, 0, kWidth, kHeight });
    // Uploads once before anything is timed, so the first fill of the tiles stays out of the
    // measurements.
    f.sprite->updateDirtyTiles();
    const NGLGLFunctions& gl = f.gl();
    gl.GenTextures(1, &f.rawTexture);
    gl.BindTexture(GL_TEXTURE_2D, f.rawTexture);
    // Allocates the texture's storage, which the later TexSubImage2D calls only overwrite.
    gl.TexImage2D(
        GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(kWidth), GLsizei(kHeight), 0, GL_BGRA, GL_UNSIGNED_BYTE, f.bitmap->data());
    gl.Finish();
    // 1920 / 256 is 7.5 and 1080 / 256 about 4.2, so tiles of 256 make 8 columns and 5 rows, 40 in
    // all.
    return f.sprite->grid().columns * f.sprite->grid().rows == 40;
}

void tiles(Fixture& f, const NIntRect& dirty)
{
    f.sprite->addDirtyRect(dirty);
    f.sprite->updateDirtyTiles();
    f.gl().Finish();
}

void raw(Fixture& f, int64_t x, int64_t y, int64_t width, int64_t height)
{
    const NGLGLFunctions& gl = f.gl();
    gl.BindTexture(GL_TEXTURE_2D, f.rawTexture);
    // The source rows lie a full bitmap width apart. For a block 256 wide, the default would step
    // 1024 bytes per row instead of 7680 and read the wrong pixels.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(kWidth));
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_BYTE,
        f.bitmap->rowAddress(y) + x * 4);
    // Unpack state belongs to the context, which the sprite shares, so the default is put back.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.Finish();
}

double bytesPerDirty(Fixture& f, const NIntRect& dirty)
{
    // The observer only adds to the counter, so it starts from zero for this one update.
    f.uploadedBytes = 0;
    tiles(f, dirty);
    return double(f.uploadedBytes) / double(dirty.width * dirty.height * 4);
}

void BM_TileUploads(benchmark::State& state)
{
    Fixture f;
    if (!setUp(f)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // The corner rectangle spans 480 to 544 both ways and so crosses the tile edges at 512. Four
    // tiles of 256 x 256 against 64 x 64 pixels would give a ratio of 64.
    const NIntRect whole { 0, 0, kWidth, kHeight }, oneTile { 256, 256, 256, 256 }, corner { 480, 480, 64, 64 };
    for (auto _ : state)
        tiles(f, whole);
    // The ratios are timed after the benchmark loop with their own clock, tile and raw uploads one
    // after the other.
    double fullTiles = secondsPerRun([&] { tiles(f, whole); }, 10);
    double fullRaw = secondsPerRun([&] { raw(f, 0, 0, kWidth, kHeight); }, 10);
    double tileTiles = secondsPerRun([&] { tiles(f, oneTile); }, 50);
    double tileRaw = secondsPerRun([&] { raw(f, 256, 256, 256, 256); }, 50);
    state.counters["full_ratio"] = fullTiles / fullRaw;
    state.counters["tile_ratio"] = tileTiles / tileRaw;
    state.counters["full_bytes_per_dirty"] = bytesPerDirty(f, whole);
    state.counters["tile_bytes_per_dirty"] = bytesPerDirty(f, oneTile);
    // A small rectangle across a tile corner uploads the four whole tiles around it.
    state.counters["corner_bytes_per_dirty"] = bytesPerDirty(f, corner);
    // The texture is deleted while the context still exists, and the sprite is released before its
    // manager shuts down.
    f.gl().DeleteTextures(1, &f.rawTexture);
    f.sprite = nullptr;
    f.manager->shutdown();
}
BENCHMARK(BM_TileUploads)->Unit(benchmark::kMillisecond);

} // namespace
