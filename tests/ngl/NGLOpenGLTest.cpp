// The OpenGL back-end on Mesa's llvmpipe through a headless EGL context: the calls it makes (through the
// call log) and the pixels it draws.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "CvShared/text/NString.h"
#include "ngl/NGLEffect.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/opengl/NGLOpenGLProgram.h"
#include "ngl/opengl/NGLOpenGLResources.h"
#include "ngl/opengl/NGLOpenGLStateManager.h"

namespace {

using Calls = std::vector<std::string>;
constexpr int32_t kSize = 64;

class OpenGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        NGLContextParams params;
        params.depthBuffer = true;
        context = NGLOpenGLContextEGL::create(params, kSize, kSize, &error);
        ASSERT_NE(context, nullptr) << error;
        context->setFunctions(NGLGLCallLog::start(context->loadedFunctions()));
        sm = NGLStateManager::create(context);
        ASSERT_NE(queryInterfaceAs<NGLOpenGLStateManager>(sm.get()), nullptr);
        openGL = queryInterfaceAs<NGLOpenGLStateManager>(sm.get());
        openGL->setChecksErrors(true);
        NGLGLCallLog::take();
    }
    void TearDown() override
    {
        if (sm != nullptr)
            sm->releaseResources();
        if (context != nullptr)
            context->setFunctions(context->loadedFunctions());
    }

    // The calls since the last take that contain the text.
    static Calls callsWith(const std::string& text)
    {
        Calls found;
        for (const std::string& call : NGLGLCallLog::take()) {
            if (call.find(text) != std::string::npos)
                found.push_back(call);
        }
        return found;
    }
    std::vector<uint32_t> readAll()
    {
        std::vector<uint32_t> pixels(size_t(kSize) * kSize);
        sm->readPixels(0, 0, kSize, kSize, pixels.data(), 0);
        return pixels;
    }
    static uint8_t channel(uint32_t pixel, int index) { return uint8_t(pixel >> (8 * index)); }

    NSmartPtr<NGLEffect> builtIn(uint32_t id)
    {
        auto code
            = NGLEffectTypedSourceCode::create(NString::stringWithUTF8String(NGLOpenGLShadersCreator::vertexSource(id)),
                NString::stringWithUTF8String(NGLOpenGLShadersCreator::fragmentSource(id)));
        auto effect = NGLEffect::create(id, code);
        EXPECT_EQ(effect->prepare(sm), 1);
        return effect;
    }

    // A quad over the whole target: position 3, texture coordinate 2, two triangles by index.
    NSmartPtr<NGLVertexBuffer> fullQuad()
    {
        static const float vertices[] = { -1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1 };
        static const uint32_t indices[] = { 0, 1, 2, 0, 2, 3 };
        quadFormat = NGLVertexFormat::positionTexture(2);
        return NGLVertexBuffer::create(sm, &quadFormat, vertices, 20, indices, 6);
    }

    NSmartPtr<NGLOpenGLContextEGL> context;
    NSmartPtr<NGLStateManager> sm;
    NGLOpenGLStateManager* openGL = nullptr;
    NGLVertexFormat quadFormat;
};

TEST_F(OpenGLTest, TheCacheSkipsSettingsOpenGLAlreadyHas)
{
    sm->setDepthWrite(false);
    EXPECT_EQ(NGLGLCallLog::take(), Calls {}) << "the cache says false after a reset, whatever OpenGL has";
    sm->setDepthWrite(true);
    EXPECT_EQ(NGLGLCallLog::take(), Calls { "glDepthMask(1)" });
    sm->setLineWidth(0);
    EXPECT_EQ(NGLGLCallLog::take(), Calls {});
    sm->setViewport(0, 0, 10, 10);
    sm->setViewport(0, 0, 10, 10);
    EXPECT_EQ(NGLGLCallLog::take(), Calls { "glViewport(0,0,10,10)" });
    sm->setBlendMode(1);
    sm->setBlendMode(4);
    EXPECT_EQ(NGLGLCallLog::take(), (Calls { "glEnable(0x0BE2)", "glBlendFunc(0x0302,0x0303)", "glEnable(0x0BE2)" }))
        << "mode 4 leaves the factors of mode 1 until setBlendFunc";
    sm->setBlendFunc(2, 3, 1, 9);
    sm->setBlendMode(2);
    sm->setBlendFunc(1, 1, 1, 1);
    int32_t f[4];
    sm->getBlendFunc(&f[0], &f[1], &f[2], &f[3]);
    EXPECT_EQ(std::vector<int32_t>(f, f + 4), (std::vector<int32_t> { 2, 3, 1, 9 }));
    EXPECT_EQ(callsWith("BlendFuncSeparate"), Calls { "glBlendFuncSeparate(0x0302,0x0303,0x0001,0x0000)" })
        << "outside mode 4 the factors are neither used nor stored";
    sm->setFrontFaceCounterClockwise(true);
    sm->setFrontFaceCounterClockwise(false);
    EXPECT_EQ(NGLGLCallLog::take(), Calls { "glFrontFace(0x0900)" });
    EXPECT_EQ(sm->isFeatureSupported(3), 0);
    EXPECT_EQ(NGLGLCallLog::take(), Calls {});
    sm->isFeatureSupported(0);
    sm->isFeatureSupported(0);
    EXPECT_EQ(callsWith("GetIntegerv").size(), 1u) << "the derivative query runs once per reset";
    sm->resetState();
    sm->setViewport(0, 0, 10, 10);
    EXPECT_EQ(NGLGLCallLog::take(), Calls { "glViewport(0,0,10,10)" }) << "a reset forgets the cache";
}

TEST_F(OpenGLTest, ScissorRectanglesTruncateTowardZeroAndClearMapsItsBits)
{
    struct Case {
        NRect rect;
        const char* call;
    } cases[] = {
        { { 10.9, 2, 5.5, 6 }, "glScissor(10,2,5,6)" },
        { { -0.5, -1.7, 3, 4 }, "glScissor(0,-1,3,4)" },
    };
    for (const Case& c : cases) {
        sm->setScissorRect(&c.rect);
        EXPECT_EQ(NGLGLCallLog::take(), Calls { c.call });
    }
    sm->clear(6);
    sm->clear(0);
    sm->clear(1);
    EXPECT_EQ(NGLGLCallLog::take(), (Calls { "glClear(0x0500)", "glClear(0x4000)" }));
}

TEST_F(OpenGLTest, TheATICorrectionMatchesWholeWordsOfTheVendor)
{
    struct Case {
        const char* vendor;
        bool ati;
    } cases[] = { { "ATI Technologies Inc.", true }, { "Advanced Micro Devices, Inc. (AMD)", true }, { "amd", true },
        { "Mesa/X.org", false }, { "NVIDIA Corporation", false }, { "4.5 (Compatibility Profile) Mesa 22.3.6", false },
        { "Radeonati", false } };
    for (const Case& c : cases)
        EXPECT_EQ(NGLOpenGLStateManager::isATIVendor(c.vendor), c.ati) << c.vendor;
    // Mesa's version text says "Compatibility": the driver's maxima stay as reported.
    GLint reported = 0;
    context->loadedFunctions().GetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &reported);
    EXPECT_EQ(sm->maxVertexUniformComponents(), reported);
}

TEST_F(OpenGLTest, FrameBuffersReturnToTheBindingFoundBeforeTheFirst)
{
    NIntSize size { 8, 8 };
    auto targetA = NGLTexture::createEmpty(sm, &size);
    auto targetB = NGLTexture::createEmpty(sm, &size);
    auto a = NGLFrameBuffer::create(sm, false, false);
    auto b = NGLFrameBuffer::create(sm, true, false);
    ASSERT_EQ(a->setTexture(targetA), 0);
    ASSERT_EQ(b->setTexture(targetB), 0);
    NGLGLCallLog::take();
    uint32_t drawable = context->drawableFrameBuffer();
    uint32_t nameA = queryInterfaceAs<NGLOpenGLFrameBuffer>(a.get())->frameBufferName();
    uint32_t nameB = queryInterfaceAs<NGLOpenGLFrameBuffer>(b.get())->frameBufferName();
    sm->setFrameBuffer(a);
    sm->setFrameBuffer(b);
    sm->setFrameBuffer(nullptr);
    EXPECT_EQ(callsWith("BindFramebuffer"),
        (Calls { "glBindFramebuffer(0x8D40," + std::to_string(nameA) + ")",
            "glBindFramebuffer(0x8D40," + std::to_string(nameB) + ")",
            "glBindFramebuffer(0x8D40," + std::to_string(drawable) + ")" }));
    GLint bound = 0;
    context->loadedFunctions().GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(uint32_t(bound), drawable);
}

TEST_F(OpenGLTest, DepthStorageIsAllocatedOncePerSizeAndDepthWithStencilIsPacked)
{
    NIntSize size { 8, 8 };
    auto first = NGLTexture::createEmpty(sm, &size);
    auto second = NGLTexture::createEmpty(sm, &size);
    auto depth = NGLFrameBuffer::create(sm, true, false);
    NGLGLCallLog::take();
    EXPECT_EQ(depth->setTexture(first), 0);
    EXPECT_EQ(depth->setTexture(second), 0);
    EXPECT_EQ(callsWith("RenderbufferStorage"), Calls { "glRenderbufferStorage(0x8D41,0x81A6,8,8)" });

    auto both = NGLFrameBuffer::create(sm, true, true);
    EXPECT_EQ(both->setTexture(first), 0);
    Calls calls = NGLGLCallLog::take();
    auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    EXPECT_TRUE(has("glRenderbufferStorage(0x8D41,0x88F0,8,8)")) << "GL_DEPTH24_STENCIL8";
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("glFramebufferRenderbuffer(0x8D40,0x821A,", 0) == 0;
    })) << "on the depth-stencil attachment";
    EXPECT_TRUE(has("glCheckFramebufferStatus(0x8D40)"));
}

TEST_F(OpenGLTest, UploadsRefuseWhatOpenGLCannotHoldAndSubRectanglesAreChecked)
{
    auto texture = NGLTexture::create(sm);
    std::vector<uint8_t> pixels(100 * 4 * 4);
    NIntSize size { 100, 4 };
    EXPECT_EQ(texture->updateRect(pixels.data(), nullptr, 0, 400, false), kNGLResultNotReady);
    EXPECT_EQ(texture->upload(pixels.data(), &size, 1, 200, false), -1) << "RGB 5-5-5";
    NIntSize empty { 0, 5 };
    EXPECT_EQ(texture->upload(pixels.data(), &empty, 0, 0, false), -1);
    EXPECT_EQ(callsWith("GenTextures"), Calls {}) << "no texture is made for a refused upload";
    ASSERT_EQ(texture->upload(pixels.data(), &size, 0, 400, false), 0);
    struct Case {
        NIntRect rect;
        int32_t format;
        int32_t result;
    } cases[] = {
        { { 90, 0, 10, 1 }, 0, 0 },
        { { 90, 0, 11, 1 }, 0, kNGLResultInvalidArguments },
        { { 0, 0, 5, 0 }, 0, kNGLResultInvalidArguments },
        { { -1, 0, 5, 1 }, 0, kNGLResultInvalidArguments },
        { { 0, 3, 5, 2 }, 0, kNGLResultInvalidArguments },
        { { 0, 0, 5, 1 }, 2, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(texture->updateRect(pixels.data(), &c.rect, c.format, 400, false), c.result)
            << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;

    // Larger than any texture OpenGL makes: the upload fails and the texture has no content.
    auto huge = NGLTexture::create(sm);
    NIntSize tooWide { sm->maxTextureSize().width * 2, 1 };
    std::vector<uint8_t> row(size_t(tooWide.width) * 4);
    EXPECT_EQ(huge->upload(row.data(), &tooWide, 0, row.size(), false), -1);
    EXPECT_FALSE(huge->hasContent());
}

TEST_F(OpenGLTest, BottomUpRGB565RowsAreStagedLastFirstWithAPadPixel)
{
    // Rows from the top: 1 2 3 / 4 5 6 as 16-bit values; bottom-up means the last row is the top one. A hardware
    // driver takes them as they are.
    openGL->setSoftwareDriver(false);
    const uint16_t pixels[6] = { 1, 2, 3, 4, 5, 6 };
    NIntSize size { 3, 2 };
    auto texture = NGLTexture::create(sm);
    ASSERT_EQ(texture->upload(pixels, &size, 3, 6, true), 0);
    EXPECT_EQ(callsWith("PixelStorei"), (Calls { "glPixelStorei(0x0CF5,2)", "glPixelStorei(0x0CF2,4)" }));
    // update keeps the staged rows: two rows of four pixels, the second source row first.
    ASSERT_EQ(texture->update(pixels, &size, 3, 6, true), 0);
    const auto& staging = queryInterfaceAs<NGLOpenGLTexture>(texture.get())->staging();
    ASSERT_GE(staging.size(), 16u);
    uint16_t staged[8];
    std::memcpy(staged, staging.data(), 16);
    EXPECT_EQ(std::vector<uint16_t>(staged, staged + 3), (std::vector<uint16_t> { 4, 5, 6 }));
    EXPECT_EQ(std::vector<uint16_t>(staged + 4, staged + 7), (std::vector<uint16_t> { 1, 2, 3 }));
}

// A software driver draws 16-bit pixels through a BGRA32 texture: the rows are widened as they are staged, each
// channel repeating its top bits, and the texture shows the same colours as the 16-bit one would.
TEST_F(OpenGLTest, SixteenBitRowsAreWidenedToBGRAForASoftwareDriver)
{
    openGL->setSoftwareDriver(true);
    // Red 31, green 63, blue 31 and a mix, as RGB565 rows 2 x 2 from the top, uploaded bottom-up.
    const uint16_t pixels[4] = { 0xF800, 0x07E0, 0x001F, 0x8410 };
    NIntSize size { 2, 2 };
    auto texture = NGLTexture::create(sm);
    ASSERT_EQ(texture->upload(pixels, &size, 3, 4, true), 0);
    EXPECT_EQ(callsWith("glTexImage2D"), (Calls { "glTexImage2D(0x0DE1,0,0x1908,2,2,0,0x80E1,0x1401,p)" }));
    ASSERT_EQ(texture->update(pixels, &size, 3, 4, true), 0);
    const auto& staging = queryInterfaceAs<NGLOpenGLTexture>(texture.get())->staging();
    ASSERT_GE(staging.size(), 16u);
    // Bytes blue, green, red, alpha; the second source row first.
    const std::vector<uint8_t> expected
        = { 0xFF, 0, 0, 0xFF, 0x84, 0x82, 0x84, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF };
    EXPECT_EQ(std::vector<uint8_t>(staging.begin(), staging.begin() + 16), expected);
}

TEST_F(OpenGLTest, UpdatesOfTheSameSizeAndFormatReplaceThePixelsInPlace)
{
    std::vector<uint8_t> pixels(8 * 8 * 4, 7);
    NIntSize size { 8, 8 }, smaller { 4, 8 };
    auto texture = NGLTexture::create(sm);
    ASSERT_EQ(texture->upload(pixels.data(), &size, kNBitmapFormatBGRA32, 32, false), 0);
    NGLGLCallLog::take();
    struct Case {
        const NIntSize* size;
        int32_t format;
        const char* call;
    } cases[] = {
        { &size, kNBitmapFormatBGRA32, "glTexSubImage2D(0x0DE1,0,0,0,8,8,0x80E1,0x1401,p)" },
        { &smaller, kNBitmapFormatBGRA32, "glTexImage2D(0x0DE1,0,0x1908,4,8,0,0x80E1,0x1401,p)" },
        { &smaller, kNBitmapFormatRGBA32, "glTexImage2D(0x0DE1,0,0x1908,4,8,0,0x1908,0x1401,p)" },
        { &smaller, kNBitmapFormatRGBA32, "glTexSubImage2D(0x0DE1,0,0,0,4,8,0x1908,0x1401,p)" },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(texture->update(pixels.data(), c.size, c.format, 32, false), 0);
        EXPECT_EQ(callsWith("Image2D"), Calls { c.call });
        EXPECT_EQ(texture->size().width, c.size->width);
    }
}

TEST_F(OpenGLTest, CubeFacesGoInTheirOrderAndLostTexturesComeBackFromTheirBitmaps)
{
    const uint8_t texel[4] = { 1, 2, 3, 4 };
    const void* faces[6] = { texel, texel, texel, texel, texel, texel };
    NIntSize one { 1, 1 };
    auto cube = NGLTexture::create(sm);
    ASSERT_EQ(cube->uploadCube(faces, &one, 0, 4, false), 0);
    Calls images = callsWith("glTexImage2D");
    ASSERT_EQ(images.size(), 6u);
    // Negative x, positive x, negative y, positive y, then the sixth face (negative z) before the fifth.
    const char* targets[6] = { "0x8516", "0x8515", "0x8518", "0x8517", "0x851A", "0x8519" };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(images[i].rfind(std::string("glTexImage2D(") + targets[i], 0), 0u) << images[i];
    NBitmap* missing[6] = { nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    EXPECT_EQ(cube->setCubeBitmaps(missing), -1);
    EXPECT_FALSE(cube->hasContent());

    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    ASSERT_EQ(bitmap->setSize(2, 2), 0);
    auto fromBitmap = NGLTexture::createWithBitmap(sm, bitmap);
    NIntSize size { 4, 4 };
    auto empty = NGLTexture::createEmpty(sm, &size);
    auto* openGL = queryInterfaceAs<NGLOpenGLTexture>(fromBitmap.get());
    NGLGLCallLog::take();
    // The context is gone: names are forgotten, not deleted, and both textures are made again.
    EXPECT_EQ(sm->restoreResources(NGLStateManager::kRestoreTextures), 0);
    Calls calls = NGLGLCallLog::take();
    auto count = [&](const char* name) {
        return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(name, 0) == 0; });
    };
    EXPECT_EQ(count("glDeleteTextures"), 0);
    EXPECT_GE(count("glGenTextures"), 2);
    EXPECT_TRUE(fromBitmap->hasContent());
    EXPECT_TRUE(empty->hasContent());
    EXPECT_NE(openGL->name(), 0u);
    // unload and reload: deleted, then rebuilt from the bitmap and the stored size.
    sm->unloadResources();
    EXPECT_EQ(openGL->name(), 0u);
    sm->reloadResources();
    EXPECT_NE(openGL->name(), 0u);
    EXPECT_EQ(queryInterfaceAs<NGLOpenGLTexture>(empty.get())->size().width, 4);
}

TEST_F(OpenGLTest, IndexedDrawsTakeAByteOffsetAndPlainDrawsStartAtZero)
{
    NGLVertexFormat format = NGLVertexFormat::positionTexture(2);
    std::vector<float> vertices(5 * 8, 0);
    std::vector<uint32_t> indices = { 0, 1, 2, 3, 4, 5, 6, 7, 0, 1 };
    auto indexed = NGLVertexBuffer::create(sm, &format, vertices.data(), 40, indices.data(), 10);
    auto plain = NGLVertexBuffer::create(sm, &format, vertices.data(), 40, nullptr, 0);
    NGLGLCallLog::take();
    indexed->draw(4, 6, 12);
    plain->draw(4, 6, 12);
    EXPECT_EQ(NGLGLCallLog::take(), (Calls { "glDrawElements(0x0004,6,0x1405,12)", "glDrawArrays(0x0004,0,6)" }));
    EXPECT_EQ(indexed->replace(vertices.data(), 35, indices.data(), 10), -1) << "a different vertex count";
    EXPECT_EQ(NGLGLCallLog::take(), Calls {}) << "the old buffers stay";
    EXPECT_EQ(indexed->replace(vertices.data(), 40, indices.data(), 10), 0);
    EXPECT_EQ(callsWith("DeleteBuffers").size(), 2u);
}

TEST_F(OpenGLTest, AttributesFallBackToTheSuffixedNameAndUnuseDisablesUpToTheHighest)
{
    const char* fragment = "void main(void){ gl_FragColor = vec4(1.0); }";
    struct Case {
        const char* vertex;
        const char* resolved;
    } cases[] = {
        { "attribute vec3 a_vertex_0; void main(void){ gl_Position = vec4(a_vertex_0, 1.0); }", "a_vertex_0" },
        { "attribute vec3 a_vertex; attribute vec3 a_vertex_0;"
          "void main(void){ gl_Position = vec4(a_vertex + a_vertex_0, 1.0); }",
            "a_vertex" },
    };
    for (const Case& c : cases) {
        int32_t result = 1;
        auto program = NGLProgram::createFromSources(
            NString::stringWithUTF8String(c.vertex), NString::stringWithUTF8String(fragment), sm, &result);
        ASSERT_EQ(result, 0);
        auto* openGL = queryInterfaceAs<NGLOpenGLProgram>(program.get());
        GLint expected = context->loadedFunctions().GetAttribLocation(openGL->programName(), c.resolved);
        EXPECT_NE(expected, -1);
        EXPECT_EQ(openGL->attributeLocation(NGLVertexFormat::kVertex, 0), expected) << c.resolved;
    }

    // Three inputs at locations the test fixes: 0, 1 and 3 enabled, then unuse disables 0 to 3.
    const char* vertex = "attribute vec4 a_vertex; attribute vec4 a_normal; attribute vec4 a_diffuse;"
                         "void main(void){ gl_Position = a_vertex + a_normal + a_diffuse; }";
    int32_t result = 1;
    auto program = NGLProgram::createFromSources(
        NString::stringWithUTF8String(vertex), NString::stringWithUTF8String(fragment), sm, &result);
    auto* openGL = queryInterfaceAs<NGLOpenGLProgram>(program.get());
    ASSERT_EQ(result, 0);
    NGLGLCallLog::take();
    int32_t normal = openGL->attributeLocation(NGLVertexFormat::kNormal, 0);
    int32_t diffuse = openGL->attributeLocation(NGLVertexFormat::kDiffuse, 0);
    ASSERT_NE(normal, -1);
    ASSERT_NE(diffuse, -1);
    EXPECT_FALSE(openGL->bindVertexAttribute(NGLVertexFormat::kSpecular, 0, 4, 12, 0)) << "no such input";
    EXPECT_EQ(NGLGLCallLog::take(), Calls {});
    EXPECT_TRUE(openGL->bindVertexAttribute(NGLVertexFormat::kNormal, 0, 4, 12, 16));
    EXPECT_TRUE(openGL->bindVertexAttribute(NGLVertexFormat::kDiffuse, 0, 4, 12, 32));
    EXPECT_EQ(NGLGLCallLog::take(),
        (Calls { "glEnableVertexAttribArray(" + std::to_string(normal) + ")",
            "glVertexAttribPointer(" + std::to_string(normal) + ",4,0x1406,0,48,16)",
            "glEnableVertexAttribArray(" + std::to_string(diffuse) + ")",
            "glVertexAttribPointer(" + std::to_string(diffuse) + ",4,0x1406,0,48,32)" }));
    program->unuse();
    Calls unuse = NGLGLCallLog::take();
    EXPECT_EQ(unuse.size(), size_t(std::max(normal, diffuse) + 2));
    EXPECT_EQ(unuse.front(), "glDisableVertexAttribArray(0)");
    EXPECT_EQ(unuse.back(), "glUseProgram(0)");
}

TEST_F(OpenGLTest, AFailedBuildAnswersMinusOneAndKeepsTheProgramObject)
{
    int32_t result = 0;
    auto program
        = NGLProgram::createFromSources(NString::stringWithUTF8String("void main(void){ gl_Position = vec4(0.0); }"),
            NString::stringWithUTF8String("void main(void){ gl_FragColor = vec4(1.0) }"), sm, &result);
    EXPECT_EQ(result, -1);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(queryInterfaceAs<NGLOpenGLProgram>(program.get())->programName(), 0u);

    auto texture = NGLTexture::create(sm);
    std::vector<uint8_t> pixel(4, 255);
    NIntSize one { 1, 1 };
    texture->upload(pixel.data(), &one, 0, 4, false);
    auto effect = builtIn(2);
    NGLUniformHandle sampler = effect->program()->uniformLocation("u_map_0");
    NGLGLCallLog::take();
    EXPECT_EQ(effect->program()->setTexture(sampler, texture, 4), kNGLResultInvalidArguments);
    EXPECT_EQ(effect->program()->setTexture(effect->program()->uniformLocation("u_missing"), texture, 0),
        kNGLResultInvalidArguments);
    EXPECT_EQ(callsWith("BindTexture"), Calls {});
    EXPECT_EQ(effect->program()->setTexture(sampler, texture, 3), 0);
    EXPECT_EQ(callsWith("ActiveTexture"), Calls { "glActiveTexture(0x84C3)" });
}

TEST_F(OpenGLTest, TexturingEffectsScaleAlphaOrTheWholeTexel)
{
    // One texel of (200, 100, 50, 255); drawn with u_alpha 0.5 over a cleared target, no blending.
    const uint8_t texel[4] = { 200, 100, 50, 255 };
    NIntSize one { 1, 1 };
    auto texture = NGLTexture::create(sm, NGLTexture::kFilterPoint);
    ASSERT_EQ(texture->upload(texel, &one, 0, 4, false), 0);
    auto quad = fullQuad();
    sm->setViewport(0, 0, kSize, kSize);
    struct Case {
        uint32_t effect;
        uint8_t expected[4];
    } cases[] = { { 2, { 200, 100, 50, 128 } }, { 3, { 100, 50, 25, 128 } } };
    for (const Case& c : cases) {
        auto effect = builtIn(c.effect);
        sm->setClearColor(0, 0, 0, 0);
        sm->clear(1);
        effect->program()->use(0);
        EXPECT_EQ(effect->setMVPMatrix(NGLMatrix4::identity()), 1);
        EXPECT_EQ(effect->setAlpha(0.5f), 1);
        EXPECT_EQ(effect->setTexture(texture, 0), 1);
        quad->bind();
        quad->setAttributes(effect->program(), 0);
        quad->draw(4);
        effect->program()->unuse();
        uint32_t pixel = readAll()[size_t(kSize) * 32 + 32];
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(channel(pixel, i), c.expected[i], 1) << "effect " << c.effect << " channel " << i;
    }
}

TEST_F(OpenGLTest, TheLineEffectWidensSegmentsInWholePixels)
{
    // A segment from (16, 32) to (48, 32) in window pixels; four vertices, each with its own end, a
    // side marker, its colour and the other end with the marker that fixes the direction.
    auto effect = builtIn(6);
    NGLVertexFormat format;
    format.type = 100;
    format.stride = 16;
    format.counts[NGLVertexFormat::kVertex] = 4;
    format.counts[NGLVertexFormat::kDiffuse] = 4;
    format.groupCount = 2;
    auto vertex = [](float x, float side, float otherX, float otherSide) {
        return std::vector<float> { x, 0, 0, side, 1, 1, 1, 1, otherX, 0, 0, otherSide, 0, 0, 0, 0 };
    };
    std::vector<float> vertices;
    for (const auto& v : { vertex(-0.5f, 1, 0.5f, 1), vertex(-0.5f, -1, 0.5f, -1), vertex(0.5f, 1, -0.5f, -1),
             vertex(0.5f, -1, -0.5f, 1) })
        vertices.insert(vertices.end(), v.begin(), v.end());
    const uint32_t indices[] = { 0, 1, 2, 2, 1, 3 };
    auto lines = NGLVertexBuffer::create(sm, &format, vertices.data(), uint32_t(vertices.size()), indices, 6);
    sm->setViewport(0, 0, kSize, kSize);
    struct Case {
        float width[4];
        int firstRow, lastRow;
    } cases[] = { { { 2, 1, 2, 1 }, 30, 33 }, { { 3, 1, 0, 0.5f }, 32, 34 } };
    for (const Case& c : cases) {
        sm->setClearColor(0, 0, 0, 0);
        sm->clear(1);
        effect->program()->use(0);
        const float pixelSize[2] = { float(kSize), float(kSize) };
        const float offset[4] = { 0, 0, 0, 0 };
        effect->setMVPMatrix(NGLMatrix4::identity());
        effect->setPixelSize(pixelSize);
        effect->setWidth(c.width);
        effect->setPolygonOffset(offset);
        lines->bind();
        lines->setAttributes(effect->program(), 0);
        lines->draw(4);
        effect->program()->unuse();
        std::vector<uint32_t> pixels = readAll();
        auto at = [&](int x, int y) { return pixels[size_t(y) * kSize + size_t(x)]; };
        std::string where = "width " + std::to_string(c.width[0]) + "," + std::to_string(c.width[2]);
        EXPECT_NE(at(32, c.firstRow), 0u) << where;
        EXPECT_NE(at(32, c.lastRow), 0u) << where;
        EXPECT_EQ(at(32, c.firstRow - 1), 0u) << where;
        EXPECT_EQ(at(32, c.lastRow + 1), 0u) << where;
        EXPECT_NE(at(16, 32), 0u);
        EXPECT_EQ(at(15, 32), 0u);
        EXPECT_NE(at(47, 32), 0u);
        EXPECT_EQ(at(48, 32), 0u);
        if (c.width[3] == 1) {
            EXPECT_EQ(at(32, c.firstRow), 0xFFFFFFFFu) << "colours unchanged";
        } else {
            // The negative side's vertices are at half colour: the lowest row is darker than the top one.
            EXPECT_LT(channel(at(32, c.firstRow), 0), channel(at(32, c.lastRow), 0));
            EXPECT_GE(channel(at(32, c.firstRow), 0), 127);
        }
    }
}

// A table that answers the version and profile queries as a given driver would.
GLint gMajor = 0, gMinor = 0, gMask = 0;
void fakeIntegers(GLenum name, GLint* value)
{
    if (name == GL_MAJOR_VERSION)
        *value = gMajor;
    else if (name == GL_MINOR_VERSION)
        *value = gMinor;
    else if (name == GL_CONTEXT_PROFILE_MASK)
        *value = gMask;
}

TEST(OpenGLContextTest, ContextsWithoutTheCompatibilityProfileOrBelow30AreRefused)
{
    NGLGLFunctions table = NGLGLFunctions::inert();
    table.GetIntegerv = fakeIntegers;
    struct Case {
        GLint major, minor, mask;
        bool accepted;
    } cases[] = { { 2, 1, 0, false }, { 0, 0, 0, false }, { 3, 0, 0, true },
        { 3, 3, GL_CONTEXT_CORE_PROFILE_BIT, false }, { 4, 5, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, true } };
    for (const Case& c : cases) {
        gMajor = c.major;
        gMinor = c.minor;
        gMask = c.mask;
        std::string refusal = NGLOpenGLContext::checkProfile(table);
        EXPECT_EQ(refusal, c.accepted ? "" : "Required OpenGL PF not found") << c.major << "." << c.minor;
    }
}

} // namespace
