// The OpenGL back-end on llvmpipe: a frame of 500 textured sprites through the engine beside a raw OpenGL
// loop drawing the same quads with the same program and textures, timed in the same run. The raw loop sets,
// for each quad, the state the quad needs (as an uncached back-end would); overhead_ratio is engine time over
// raw time, and cache_saved_calls the OpenGL calls per frame the engine did not make.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLEffect.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLSprite.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NColor.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/opengl/NGLOpenGLProgram.h"
#include "ngl/opengl/NGLOpenGLStateManager.h"

namespace {

// setUp() builds one scene twice in a single context: as sprites in the engine's render tree, and
// as plain GL objects for the raw loop. spriteFrame() gives both the same positions. engineFrame()
// and rawFrame() each draw one complete frame and wait for GL to finish it. BM_SpriteFrame warms
// both up, times them, and only then counts their GL calls through a logging function table, so
// that logging does not weigh on the times.
constexpr int kSprites = 500;
constexpr int kSize = 256;

// Mean wall time of one run; runs must be above 0, since the total is divided by it.
template <class Work> double secondsPerRun(Work work, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Members are destroyed in reverse order, so the context, declared first, outlasts the manager and
// the sprites held here.
struct Fixture {
    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<NGLRenderManager> manager;
    std::vector<NSmartPtr<NGLSprite>> sprites;
    NSmartPtr<NBitmap> bitmap;
    // The raw loop's objects.
    GLuint program = 0;
    // GL gives -1 for a uniform or attribute it does not find, so -1 means "no location" here too.
    GLint mvp = -1, alpha = -1, sampler = -1, vertexLocation = -1, texCoordLocation = -1;
    GLuint vertices = 0, indices = 0;
    std::vector<GLuint> textures;
};

// Scatters the 16 x 16 quads without randomness. Both coordinates stay within 0 to 239, so a quad
// never leaves the 256-pixel target: i = 7 gives 259 % 240 = 19 and 371 % 240 = 131.
NRect spriteFrame(int i)
{
    return { double((i * 37) % (kSize - 16)), double((i * 53) % (kSize - 16)), 16, 16 };
}

bool setUp(Fixture& f)
{
    // Must come before the context is created, as the driver is chosen then. The last argument 0
    // leaves a value already set in the environment alone.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    f.context = NGLOpenGLContextEGL::create(NGLContextParams(), kSize, kSize);
    if (f.context == nullptr)
        return false;
    f.manager = NGLRenderManager::create(f.context);
    auto root = nMake<NGLRenderTree>();
    root->initWithRenderManager(f.manager);
    NRect frame { 0, 0, kSize, kSize };
    root->setFrame(&frame);
    root->setClearColor(NColor::colorWithRGBA(0, 0, 0, 255));
    f.manager->addRenderTree(root);
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    bitmap->setSize(16, 16);
    for (int64_t y = 0; y < 16; ++y) {
        // A row is 16 pixels of 4 bytes. The sum wraps at 256: x = 63, y = 15 gives 372, stored as
        // 116.
        for (int64_t x = 0; x < 64; ++x)
            bitmap->rowAddress(y)[x] = uint8_t(x * 4 + y * 8);
    }
    f.bitmap = bitmap;
    for (int i = 0; i < kSprites; ++i) {
        auto sprite = nMake<NGLSprite>();
        sprite->initWithRenderManager(f.manager);
        NRect at = spriteFrame(i);
        sprite->setFrame(&at);
        sprite->setBitmap(bitmap);
        root->addChild(sprite);
        f.sprites.push_back(sprite);
    }
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    double deadline = NMonotonicSeconds() + 10;
    // Lets the engine's scheduled flush run before anything is measured, for 10 seconds at most.
    while (loop != nullptr && f.manager->isFlushScheduled() && NMonotonicSeconds() < deadline)
        loop->runForInterval(0.001);

    // The raw loop: the engine's own premultiplied texturing program, one texture per quad.
    const NGLGLFunctions& gl = f.context->functions();
    // The source passes through the engine's own preparation first, so the raw program is compiled
    // from the same kind of text as the engine's.
    auto build = [&](GLenum kind, const char* source) {
        auto code = NGLEffectTypedSourceCode::create(NString::stringWithUTF8String(source), nullptr);
        std::string prepared = code->preparedSource(NString::stringWithUTF8String(source))->UTF8String();
        GLuint shader = gl.CreateShader(kind);
        const GLchar* texts[1] = { prepared.c_str() };
        gl.ShaderSource(shader, 1, texts, nullptr);
        gl.CompileShader(shader);
        return shader;
    };
    f.program = gl.CreateProgram();
    gl.AttachShader(f.program, build(GL_VERTEX_SHADER, NGLOpenGLShadersCreator::vertexSource(3)));
    gl.AttachShader(f.program, build(GL_FRAGMENT_SHADER, NGLOpenGLShadersCreator::fragmentSource(3)));
    gl.LinkProgram(f.program);
    f.mvp = gl.GetUniformLocation(f.program, "u_mvpMatrix");
    f.alpha = gl.GetUniformLocation(f.program, "u_alpha");
    f.sampler = gl.GetUniformLocation(f.program, "u_map_0");
    f.vertexLocation = gl.GetAttribLocation(f.program, "a_vertex");
    f.texCoordLocation = gl.GetAttribLocation(f.program, "a_texCoord");
    // Four corners of a unit square, each x, y, z, u, v. v runs against y: the corners at y = 0
    // have v = 1.
    const float square[] = { 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0 };
    const uint32_t order[] = { 0, 1, 2, 0, 2, 3 };
    gl.GenBuffers(1, &f.vertices);
    gl.BindBuffer(GL_ARRAY_BUFFER, f.vertices);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof square, square, GL_STATIC_DRAW);
    gl.GenBuffers(1, &f.indices);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, f.indices);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof order, order, GL_STATIC_DRAW);
    f.textures.resize(kSprites);
    gl.GenTextures(kSprites, f.textures.data());
    for (GLuint texture : f.textures) {
        gl.BindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter expects mipmaps; with only level 0 given, the texture would
        // be incomplete without this.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, f.bitmap->data());
    }
    return true;
}

void engineFrame(Fixture& f)
{
    NGLStateManager* sm = f.manager->stateManager();
    sm->setViewport(0, 0, kSize, kSize);
    sm->setBlendMode(NGLStateManager::kBlendPremultiplied);
    // Nothing in the scene changes between frames, so a redraw has to be requested each time.
    f.manager->setNeedsRender();
    f.manager->frame();
    // Waits for the drawing itself; otherwise only the issuing of the calls would be timed.
    // rawFrame() ends the same way.
    f.context->functions().Finish();
}

// Issues 22 calls for each quad, plus two for the clear and one to finish: 500 * 22 + 3 = 11003
// calls a frame.
void rawFrame(Fixture& f)
{
    const NGLGLFunctions& gl = f.context->functions();
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    NGLMatrix4 projection = NGLMatrix4::ortho(0, kSize, 0, kSize, -1, 1);
    for (int i = 0; i < kSprites; ++i) {
        NRect at = spriteFrame(i);
        // What each quad needs, set every time.
        gl.Viewport(0, 0, kSize, kSize);
        gl.Disable(GL_DEPTH_TEST);
        gl.DepthMask(GL_FALSE);
        gl.Disable(GL_SCISSOR_TEST);
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl.UseProgram(f.program);
        // Scales the unit square to 16 x 16 and moves it to its place before projecting, so one
        // vertex buffer serves all quads.
        NGLMatrix4 mvp = NGLMatrix4::multiply(projection,
            NGLMatrix4::scaleTranslation(float(at.width), float(at.height), 1, float(at.x), float(at.y), 0));
        gl.UniformMatrix4fv(f.mvp, 1, GL_FALSE, mvp.m.data());
        gl.Uniform1f(f.alpha, 1);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, f.textures[size_t(i)]);
        gl.Uniform1i(f.sampler, 0);
        gl.BindBuffer(GL_ARRAY_BUFFER, f.vertices);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, f.indices);
        gl.EnableVertexAttribArray(GLuint(f.vertexLocation));
        // A vertex is 5 floats, hence the stride of 20 bytes; the texture coordinates start behind
        // the 3 position floats, at byte 12.
        gl.VertexAttribPointer(GLuint(f.vertexLocation), 3, GL_FLOAT, GL_FALSE, 20, nullptr);
        gl.EnableVertexAttribArray(GLuint(f.texCoordLocation));
        gl.VertexAttribPointer(GLuint(f.texCoordLocation), 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
        gl.DrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
        gl.DisableVertexAttribArray(GLuint(f.vertexLocation));
        gl.DisableVertexAttribArray(GLuint(f.texCoordLocation));
        gl.UseProgram(0);
    }
    gl.Finish();
}

// Swaps in a function table that logs, draws one frame and puts the loaded functions back. The
// frame functions must fetch the table from the context on each call, as both do; a table kept
// from earlier would bypass the log.
template <class Frame> size_t callsPerFrame(Fixture& f, Frame frame)
{
    f.context->setFunctions(NGLGLCallLog::start(f.context->loadedFunctions()));
    frame(f);
    size_t calls = NGLGLCallLog::take().size();
    f.context->setFunctions(f.context->loadedFunctions());
    return calls;
}

void BM_SpriteFrame(benchmark::State& state)
{
    Fixture f;
    if (!setUp(f)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // One unmeasured frame each, so that first-use costs stay out of the times.
    engineFrame(f);
    rawFrame(f);
    double raw = secondsPerRun([&] { rawFrame(f); }, 20);
    for (auto _ : state)
        engineFrame(f);
    // Timed again outside the benchmark loop, with the same helper and run count as the raw
    // frames, so the ratio compares like with like.
    double engine = secondsPerRun([&] { engineFrame(f); }, 20);
    size_t engineCalls = callsPerFrame(f, engineFrame);
    size_t rawCalls = callsPerFrame(f, rawFrame);
    state.counters["overhead_ratio"] = engine / raw;
    state.counters["engine_calls"] = double(engineCalls);
    state.counters["raw_calls"] = double(rawCalls);
    // Converted before subtracting: an unsigned difference would wrap if the engine made more
    // calls than the raw loop.
    state.counters["cache_saved_calls"] = double(rawCalls) - double(engineCalls);
    // Shut down while the fixture still holds the context and the sprites.
    f.manager->shutdown();
}
BENCHMARK(BM_SpriteFrame)->Unit(benchmark::kMillisecond);

} // namespace
