// The GPU interface over the recording back-end: state-manager choice, frame buffers, the blend stack,
// clears, registry walks, texture updates; models and the sphere; effects, their prelude, variants and
// keys; the drawable levels and the render manager made for a context.
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NClassFactory.h"
#include "NGLTransactionTestSupport.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLShadedObject.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/testing/NGLRecordingBackend.h"

using ngltest::Log;
using ngltest::TransactionTest;

namespace {

NSmartPtr<NGLRecordingStateManager> recordingStateManager(int32_t rendererType = kNGLRendererOpenGL)
{
    NGLRecordingStateManager::registerBackend();
    NGLContextParams params;
    params.rendererType = rendererType;
    return NGLStateManager::create(NGLContext::create(params)).as<NGLRecordingStateManager>();
}

NSmartPtr<NString> text(const char* utf8)
{
    return NString::stringWithUTF8String(utf8);
}

NSmartPtr<NBitmap> bitmap(int32_t format, int64_t width, int64_t height)
{
    auto made = NBitmapGeneric::bitmapWithFormat(format);
    made->setSize(width, height);
    return made;
}

const char* const kVertexSource = "uniform mat4 u_mvpMatrix;\nattribute vec4 a_vertex;\n"
                                  "void main() { gl_Position = u_mvpMatrix * a_vertex; }\n";
const char* const kFragmentSource = "precision highp float;precision lowp int;uniform lowp vec4 u_color;\n"
                                    "uniform sampler2D u_map_0;\nvoid main() { gl_FragColor = u_color; }\n";

NSmartPtr<NGLEffect> sourceEffect(uint32_t type)
{
    return NGLEffect::create(type, NGLEffectTypedSourceCode::create(text(kVertexSource), text(kFragmentSource)));
}

// An effect provider for renderer type 0 that the render manager finds through the class registry.
class TestShaderCreator final : public NGLShaderCreator {
    N_CLASS_NAME(TestShaderCreator)
public:
    N_QUERY_INTERFACE(NGLShaderCreator)
    void createEffects(NGLShaderRepo* repository) override { repository->addEffect(sourceEffect(2)); }
    int32_t rendererType() override { return kNGLRendererOpenGL; }
};

class MetalOnlyShaderCreator final : public NGLShaderCreator {
    N_CLASS_NAME(MetalOnlyShaderCreator)
public:
    N_QUERY_INTERFACE(NGLShaderCreator)
    void createEffects(NGLShaderRepo* repository) override { repository->addEffect(sourceEffect(9)); }
    int32_t rendererType() override { return kNGLRendererMetal; }
};

N_REGISTER_CLASS(TestShaderCreator, NGLShaderCreator)
N_REGISTER_CLASS(MetalOnlyShaderCreator, NGLShaderCreator)

} // namespace

TEST(NGLStateManagerTest, IsChosenByRendererType)
{
    EXPECT_NE(recordingStateManager(), nullptr);
    NGLContextParams params;
    params.rendererType = 7;
    EXPECT_EQ(NGLStateManager::create(NGLContext::create(params)), nullptr);
    params.rendererType = kNGLRendererDirectX9;
    EXPECT_EQ(NGLStateManager::create(NGLContext::create(params)), nullptr) << "nothing registered on this platform";
}

TEST(NGLStateManagerTest, FrameBuffersBindOnlyOnChange)
{
    auto sm = recordingStateManager();
    sm->calls.clear();
    sm->setFrameBuffer(nullptr);
    EXPECT_TRUE(sm->calls.empty()) << "nothing current: nothing at all, so a target bound elsewhere stays";
    auto frameBuffer = NGLFrameBuffer::create(sm, true, false);
    sm->calls.clear();
    sm->setFrameBuffer(frameBuffer);
    sm->setFrameBuffer(frameBuffer);
    EXPECT_EQ(sm->calls, (Log { "bindFrameBuffer" }));
    EXPECT_EQ(sm->currentFrameBuffer().get(), frameBuffer.get());
    sm->setFrameBuffer(nullptr);
    EXPECT_EQ(sm->calls.back(), "unbindFrameBuffer");
    EXPECT_EQ(sm->currentFrameBuffer(), nullptr);
}

TEST(NGLStateManagerTest, BlendStackAndClears)
{
    auto sm = recordingStateManager();
    sm->setBlendMode(NGLStateManager::kBlendCustom);
    sm->setBlendFunc(2, 3, 1, 0);
    sm->pushBlendState();
    sm->setBlendMode(NGLStateManager::kBlendAlpha);
    sm->setBlendFunc(0, 0, 0, 0);
    int32_t f[4];
    sm->getBlendFunc(&f[0], &f[1], &f[2], &f[3]);
    EXPECT_EQ(std::vector<int32_t>(f, f + 4), (std::vector<int32_t> { 2, 3, 1, 0 })) << "ignored outside mode 4";
    sm->popBlendState();
    EXPECT_EQ(sm->blendMode(), NGLStateManager::kBlendCustom);
    sm->calls.clear();
    sm->popBlendState();
    EXPECT_TRUE(sm->calls.empty()) << "an empty stack changes nothing";

    sm->clear(0);
    sm->clear(6);
    EXPECT_EQ(sm->calls, (Log { "clear depth stencil" }));
}

TEST(NGLStateManagerTest, TextureUpdatesCheckTheirRectangle)
{
    auto sm = recordingStateManager();
    auto texture = NGLTexture::create(sm);
    NIntRect rect { 0, 0, 4, 4 };
    EXPECT_EQ(texture->updateRect(nullptr, &rect, 0, 16, false), kNGLResultNotReady);
    NIntSize size { 8, 8 };
    ASSERT_EQ(texture->upload("", &size, 0, 32, false), 0);
    struct Case {
        NIntRect rect;
        int32_t format;
        int32_t result;
    };
    const Case cases[] = {
        { { 4, 0, 4, 8 }, 0, 0 },
        { { 5, 0, 4, 8 }, 0, kNGLResultInvalidArguments },
        { { -1, 0, 2, 2 }, 0, kNGLResultInvalidArguments },
        { { 0, 0, 0, 2 }, 0, kNGLResultInvalidArguments },
        { { 0, 0, 2, 2 }, 2, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(texture->updateRect(nullptr, &c.rect, c.format, 32, false), c.result) << c.rect.x << " " << c.format;
    NIntSize empty { 0, 4 };
    EXPECT_EQ(texture->upload("", &empty, 0, 0, false), -1);
    EXPECT_EQ(texture->upload("", &size, 1, 16, false), -1) << "RGB555 is refused";
    EXPECT_EQ(NGLTexture::createEmpty(sm, &empty), nullptr);
}

TEST(NGLStateManagerTest, RegistryWalksFollowTheMask)
{
    auto sm = recordingStateManager();
    auto good = NGLTexture::createWithBitmap(sm, bitmap(0, 2, 2));
    NGLVertexFormat format = NGLVertexFormat::positionTexture(2);
    const float vertices[] = { 0, 0, 0, 0, 0, 1, 1, 0, 1, 1 };
    auto model = NGLModel::create(&format, vertices, 10, nullptr, 0, true);
    ASSERT_TRUE(model->prepare(sm));
    sm->calls.clear();
    EXPECT_EQ(sm->restoreResources(NGLStateManager::kRestoreModels), 0);
    EXPECT_EQ(sm->calls, (Log { "vertexBuffer replace" })) << "mask 2 touches only models";

    // A texture whose bitmap can't be uploaded fails its restore and stops the walk before the models.
    auto bad = NGLTexture::create(sm);
    bad->setBitmap(bitmap(kNBitmapFormatRGB555, 2, 2));
    sm->calls.clear();
    EXPECT_EQ(sm->restoreResources(NGLStateManager::kRestoreTextures | NGLStateManager::kRestoreModels), -1);
    EXPECT_EQ(sm->calls, (Log { "texture upload 2x2 format 0" }));

    sm->calls.clear();
    sm->releaseResources();
    EXPECT_EQ(sm->calls, (Log { "texture releaseGPU", "vertexBuffer releaseGPU", "resetState" }));
    good->reload();
    EXPECT_TRUE(queryInterfaceAs<NGLRecordingTexture>(good.get())->hasGPUObject()) << "rebuilt from its bitmap";
    EXPECT_EQ(sm->textureCount(), 2u);
    bad = nullptr;
    EXPECT_EQ(sm->textureCount(), 1u) << "a texture unregisters when it goes";
}

TEST(NGLModelTest, SphereAndBoxes)
{
    auto sphere = NGLSphereModel::create(32, 32);
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->vertexFloatCount() / 8, 30u * 33u + 64u);
    EXPECT_EQ(sphere->indexCount(), 5760u);
    EXPECT_TRUE(sphere->box().isEmpty());
    for (uint32_t i = 0; i < sphere->indexCount(); ++i)
        ASSERT_LT(sphere->indices()[i], 1054u);
    EXPECT_EQ(NGLSphereModel::create(4, 2), nullptr);

    NGLVertexFormat format;
    format.stride = 3;
    format.counts[NGLVertexFormat::kVertex] = 3;
    const float points[] = { 0, 0, 0, 2, 0, 0, 2, 3, 0, -1, 3, 5 };
    auto boxed = NGLModel::create(&format, points, 12, nullptr, 0, true);
    EXPECT_EQ(boxed->box().x, -1);
    EXPECT_EQ(boxed->box().width, 3);
    EXPECT_EQ(boxed->box().height, 3);
    EXPECT_EQ(boxed->box().depth, 5);
    EXPECT_TRUE(NGLModel::create(&format, points, 12, nullptr, 0, false)->box().isEmpty());
}

TEST(NGLModelTest, KeysAndVariants)
{
    auto plain = NGLModelKey::create(5, nullptr), plainAgain = NGLModelKey::create(5, nullptr);
    auto eight = NGLModelKey::create(5, NNumber::numberWithInt(8));
    EXPECT_TRUE(plain->isEqual(plainAgain));
    EXPECT_FALSE(plain->isEqual(eight));
    EXPECT_FALSE(eight->isEqual(plain));
    EXPECT_EQ(plain->hash(), 5u);
    EXPECT_EQ(eight->hash(), 5u * 31 + NNumber::numberWithInt(8)->hash() + 22103);

    NGLVertexRepo repository;
    EXPECT_EQ(repository.modelForModelKey(plain), nullptr) << "no variant without a source";
    auto variant = repository.modelForModelKey(eight);
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->indexCount(), 6u * 8 * 6);
    EXPECT_EQ(repository.modelForModelKey(NGLModelKey::create(5, NNumber::numberWithInt(8))).get(), variant.get());
    EXPECT_EQ(repository.modelForType(NGLVertexRepo::kCube)->vertexFloatCount(), 24u * 6);
    EXPECT_EQ(repository.modelForType(NGLVertexRepo::kCube)->indexCount(), 36u);
    EXPECT_EQ(repository.modelForType(NGLVertexRepo::kSquare)->vertices()[4], 1) << "v = 1 - y";
    EXPECT_EQ(repository.modelForType(NGLVertexRepo::kSquareUpright)->vertices()[4], 0);
}

TEST(NGLEffectTest, PreludeAndPrecisionQualifiers)
{
    auto code = NGLEffectTypedSourceCode::create(text("v"), text("f"));
    auto prepared = code->preparedSource(text("precision highp float;precision lowp int;uniform lowp vec4 u_color;"));
    EXPECT_STREQ(prepared->UTF8String(), "  uniform vec4 u_color;");
    EXPECT_STREQ(code->preparedSource(text("void main() {}"))->UTF8String(), "void main() {}");
    code->definitions = NDictionary::dictionaryWithObject(text("1"), text("A"));
    EXPECT_STREQ(code->preparedSource(text("x"))->UTF8String(), "#define A 1\nx");
}

TEST(NGLEffectTest, PrepareResolvesUniformsOnce)
{
    auto sm = recordingStateManager();
    auto effect = sourceEffect(4);
    EXPECT_EQ(effect->setAlpha(0.5f), 0) << "no program yet";
    EXPECT_EQ(effect->prepare(sm), 1);
    EXPECT_EQ(effect->prepare(sm), 1);
    auto* program = queryInterfaceAs<NGLRecordingProgram>(effect->program());
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->fragmentSource().find("lowp"), std::string::npos);
    EXPECT_EQ(effect->setAlpha(0.5f), 0) << "the program has no u_alpha";
    const float red[] = { 1, 0, 0, 1 };
    EXPECT_EQ(effect->setColor(red), 1);
    EXPECT_EQ(program->values["u_color"], (std::vector<float> { 1, 0, 0, 1 }));
    EXPECT_EQ(effect->setModelViewMatrix(NGLMatrix4::identity()), 0);
    EXPECT_EQ(effect->setMVPMatrix(NGLMatrix4::identity()), 1);
    EXPECT_EQ(effect->setTexture(nullptr, 0), 1);
    EXPECT_EQ(effect->setTexture(nullptr, 4), 0);

    sm->calls.clear();
    sm->releaseResources();
    EXPECT_EQ(sm->calls, (Log { "program releaseGPU", "resetState" })) << "registered once";
    EXPECT_EQ(NGLEffect::create(4)->prepare(sm), 0) << "no code, no program";
    auto metalCode = NGLEffect::create(4, NGLEffectTypedNames::create(nullptr, text("v"), text("f")));
    EXPECT_EQ(metalCode->prepare(sm), 0);
}

TEST(NGLEffectTest, VariantsAndKeys)
{
    NGLShaderRepo repository;
    repository.addEffect(sourceEffect(4));
    EXPECT_EQ(repository.effectForEffectKey(NGLEffectKey::create(4, nullptr)), nullptr);
    auto defines = NDictionary::dictionaryWithObject(text("1"), text("A"));
    auto variant = repository.effectForEffectKey(NGLEffectKey::create(4, defines));
    ASSERT_NE(variant, nullptr);
    EXPECT_NE(variant.get(), repository.effectForType(4).get());
    EXPECT_EQ(repository.effectForEffectKey(NGLEffectKey::create(4, defines)).get(), variant.get());
    auto* code = queryInterfaceAs<NGLEffectTypedSourceCode>(variant->code());
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code->preparedSource(text(""))->UTF8String(), "#define A 1\n");

    auto none = NGLEffectKey::create(2, nullptr), empty = NGLEffectKey::create(2, NMutableDictionary::dictionary());
    EXPECT_TRUE(none->isEqual(empty));
    EXPECT_FALSE(empty->isEqual(none));
    EXPECT_EQ(none->hash(), 2u);
    EXPECT_EQ(empty->hash(), 2u);
}

namespace {

class DrawableTest : public TransactionTest {
protected:
    void SetUp() override
    {
        NGLRecordingStateManager::registerBackend();
        manager = NGLRenderManager::create(NGLContext::create(NGLContextParams()));
        manager->setClock([this] { return now; });
    }
    NGLRecordingStateManager* sm() { return queryInterfaceAs<NGLRecordingStateManager>(manager->stateManager()); }
    NSmartPtr<NGLTexturedObject> textured()
    {
        auto object = nMake<NGLTexturedObject>();
        object->initWithRenderManager(manager);
        return object;
    }
    void apply()
    {
        flush();
        frame(now);
    }
};

} // namespace

TEST_F(DrawableTest, TheManagerIsBuiltForItsContext)
{
    ASSERT_NE(sm(), nullptr);
    EXPECT_NE(manager->shaderRepository()->effectForType(2), nullptr) << "the creator of renderer type 0";
    EXPECT_EQ(manager->shaderRepository()->effectForType(9), nullptr) << "the Metal creator is dropped";
    EXPECT_NE(manager->vertexRepository()->modelForType(NGLVertexRepo::kSphere), nullptr);
    ASSERT_NE(manager->notifierRenderer(), nullptr);
    NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), { 0, 0, 640, 480 });
    apply();
    EXPECT_EQ(manager->notifierRenderer()->viewFrame().width, 640);
}

TEST_F(DrawableTest, TexturesFollowTheirBitmap)
{
    auto object = textured();
    object->setFilter(0);
    apply();
    EXPECT_EQ(object->texture(), nullptr) << "the filter is only stored before a bitmap";
    object->setBitmap(bitmap(0, 4, 4));
    apply();
    ASSERT_NE(object->texture(), nullptr);
    EXPECT_EQ(object->texture()->filter(), 0);
    EXPECT_EQ(object->getProperty(NGLTexturedObject::kTextureKey), nullptr);
    EXPECT_EQ(sm()->textureCount(), 1u);
    object->setBitmap(nullptr);
    apply();
    EXPECT_EQ(object->texture(), nullptr);
    EXPECT_EQ(sm()->textureCount(), 0u);

    object->setBitmap(bitmap(0, 4, 4));
    apply();
    object = nullptr;
    EXPECT_EQ(sm()->textureCount(), 1u) << "released on the main thread: alive until the render side steps";
    apply();
    EXPECT_EQ(sm()->textureCount(), 0u);
}

TEST_F(DrawableTest, ModelsSetBoundsAndCounts)
{
    auto object = textured();
    manager->setPropertyNow(object, NGLBBoxValue::create(NGLBBox::make(1, 1, 0, 5, 5, 0)), 9);
    NGLVertexFormat format = NGLVertexFormat::positionTexture(9);
    const float floats[20] = {};
    const uint32_t indices[7] = {};
    object->setModel(NGLModel::create(&format, floats, 20, indices, 7, true));
    EXPECT_EQ(object->vertexCount(), 4u);
    EXPECT_EQ(object->triangleCount(), 2u);
    apply();
    EXPECT_EQ(object->m_bounds.width, 5) << "an empty model box keeps the bounds";
    object->setVertexFormat(NGLVertexRepo::kSquare);
    EXPECT_EQ(object->vertexFormatType(), 2u);
    apply();
    EXPECT_EQ(object->m_bounds.width, 1);
    object->setVertexFormat(77);
    apply();
    EXPECT_TRUE(object->m_bounds.isEmpty());
    object->setEffectType(2);
    EXPECT_EQ(object->effectType(), 2u);
    apply();
    ASSERT_NE(object->effect(), nullptr);
    EXPECT_NE(object->effect()->program(), nullptr) << "prepared when applied";
}

TEST_F(DrawableTest, BitmapSizesInPoints)
{
    auto object = textured();
    object->setBitmap(bitmap(0, 201, 10));
    object->setContentScale(2);
    NIntSize points = object->currentBitmapSizeInPoints();
    EXPECT_EQ(points.width, 101) << "100.5 away from zero";
    EXPECT_EQ(points.height, 5);
}

TEST(NGLStateManagerTest, NoGraphicsLibraryIsLoaded)
{
    // The engine core and its recording back-end draw nothing, so no OpenGL library may come in.
    std::string maps = interop::readFile("/proc/self/maps");
    for (const char* library : { "libGL.", "libGLX", "libEGL", "libOpenGL" })
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST(NGLStateManagerTest, AttributesFollowTheFormatsLayout)
{
    auto sm = recordingStateManager();
    auto program = NGLProgram::createFromSources(
        text("attribute vec4 a_vertex_0;\nattribute vec2 a_texCoord;\nattribute vec4 a_vertex_1;\n"
             "attribute vec2 a_texCoord_1;\nvoid main() {}\n"),
        text("void main() {}\n"), sm);
    NGLVertexFormat format = NGLVertexFormat::positionTexture(2);
    format.counts[NGLVertexFormat::kNormal] = 3; // not an input of the program: skipped, but it takes its place
    format.stride = 18;
    format.groupCount = 2;
    format.groupGap = 1;
    auto buffer = NGLVertexBuffer::create(sm, &format, nullptr, 0, nullptr, 0);
    sm->calls.clear();
    buffer->setAttributes(program, 2);
    EXPECT_EQ(sm->calls,
        (Log { "vertexBuffer attribute a_vertex_0 3 72 8", "vertexBuffer attribute a_texCoord 2 72 32",
            "vertexBuffer attribute a_vertex_1 3 72 44", "vertexBuffer attribute a_texCoord_1 2 72 68" }));
}

TEST(NGLStateManagerTest, UnloadAndReloadWalkTheRegistriesInOrder)
{
    auto sm = recordingStateManager();
    auto texture = NGLTexture::createWithBitmap(sm, bitmap(0, 2, 2));
    auto frameBuffer = NGLFrameBuffer::create(sm, false, false);
    NGLVertexFormat format = NGLVertexFormat::positionTexture(2);
    const float vertices[] = { 0, 0, 0, 0, 0 };
    auto model = NGLModel::create(&format, vertices, 5, nullptr, 0, true);
    ASSERT_TRUE(model->prepare(sm));
    auto effect = sourceEffect(4);
    ASSERT_EQ(effect->prepare(sm), 1);

    sm->calls.clear();
    sm->unloadResources();
    EXPECT_EQ(sm->calls,
        (Log { "vertexBuffer releaseGPU", "program releaseGPU", "frameBuffer releaseGPU", "texture releaseGPU" }));
    sm->calls.clear();
    sm->reloadResources();
    EXPECT_EQ(sm->calls,
        (Log { "vertexBuffer create 5 0", "program build", "texture upload 2x2 format 0", "frameBuffer create" }));
    sm->calls.clear();
    EXPECT_EQ(sm->restoreResources(NGLStateManager::kRestoreEffects), 0);
    EXPECT_EQ(sm->calls, (Log { "program build" })) << "the effect's program is rebuilt in place";
    const float red[] = { 1, 0, 0, 1 };
    EXPECT_EQ(effect->setColor(red), 1) << "uniforms resolved again";
}
