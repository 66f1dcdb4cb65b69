/*
 * Draws YUV video frames by uploading their planes to OpenGL rectangle textures and converting to
 * RGB in a fragment shader. A frame enters through presentSample, which hands it to the render
 * manager as a property change; setProperty passes it on to setSample, which checks the format,
 * uploads the planes and picks the matching effect, and render draws whatever was uploaded last.
 * Tag, source rectangle and alpha flag are requested through the manager in the same way and
 * stored by setProperty. The sprite holds textures for one layout at a time, bi-planar or packed,
 * and gives up their names through a destroyer object. setSample and render call OpenGL directly,
 * so they need its context to be current.
 */
#include "viewer/NGLVideoSprite.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "media/NMediaType.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/opengl/NGLOpenGLStateManager.h"
#include "viewer/ZVGLDrawing.h"

// Makes this implementation available to the class factory, where NGLVideoSprite::create searches
// for a sprite that supports its context.
N_REGISTER_CLASS(NGLYUVVideoSprite, NGLVideoSprite)

namespace {

constexpr uint32_t kSquareFormat = 2;
constexpr GLenum kRectangleTarget = 0x84F5;
constexpr GLint kR8 = 0x8229, kRG8 = 0x822B;
constexpr GLenum kRed = 0x1903, kRG = 0x8227;

// Rectangle textures are addressed in pixels: u_rect is the source rectangle in frame pixels; the 2-D
// alpha texture takes the plain coordinate.
#define NGL_VIDEO_EXTENSION "#extension GL_ARB_texture_rectangle : enable\n"
#define NGL_VIDEO_VERTEX_HEAD                                                                                          \
    "precision highp float;precision lowp int;"                                                                        \
    "uniform mat4 u_mvpMatrix;uniform vec4 u_rect;attribute highp vec3 a_vertex;attribute highp vec2 a_texCoord;"      \
    "varying highp vec2 v_texCoord;"
// GLSL wants #extension ahead of any other statement and on a line of its own, so the extension
// string comes first and ends in a newline.
#define NGL_VIDEO_FRAGMENT_HEAD NGL_VIDEO_EXTENSION "precision mediump float;precision lowp int;"

// The crop happens here: with u_rect (100, 50, 640, 360) the texture coordinate (0.5, 0.5) becomes
// frame pixel (420, 230).
constexpr const char kVertex[]
    = NGL_VIDEO_VERTEX_HEAD "void main(void){   v_texCoord = u_rect.xy + a_texCoord * u_rect.zw;"
                            "   gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);}";
// v_alphaCoord skips u_rect, so the alpha texture is stretched over the whole sprite whichever
// part of the frame is shown.
constexpr const char kAlphaVertex[]
    = NGL_VIDEO_VERTEX_HEAD "varying highp vec2 v_alphaCoord;"
                            "void main(void){   v_texCoord = u_rect.xy + a_texCoord * u_rect.zw;"
                            "   v_alphaCoord = a_texCoord;"
                            "   gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);}";

// Video range: black at 16, white at 235, chroma from 16 to 240; full range keeps the values.
#define NGL_VIDEO_RGB                                                                                                  \
    "vec3 rgbOf(float y, float cb, float cr, float videoRange){"                                                       \
    "   if (videoRange > 0.5) { y = (y - 16.0 / 255.0) * (255.0 / 219.0);"                                             \
    "      cb = (cb - 128.0 / 255.0) * (255.0 / 224.0); cr = (cr - 128.0 / 255.0) * (255.0 / 224.0); }"                \
    "   else { cb -= 0.5; cr -= 0.5; }"                                                                                \
    "   return clamp(vec3(y + 1.57481 * cr, y - 0.18732 * cb - 0.46813 * cr, y + 1.8556 * cb), 0.0, 1.0);}"

// 2VUY bytes (Cb Y0 Cr Y1) in an RGBA texture of half the width; always video range.
#define NGL_VIDEO_PACKED                                                                                               \
    "uniform sampler2DRect u_map_0;uniform float u_alpha;varying highp vec2 v_texCoord;" NGL_VIDEO_RGB                 \
    "vec3 packedColor(){   float x = floor(v_texCoord.x);"                                                             \
    "   vec4 t = texture2DRect(u_map_0, vec2(floor(x * 0.5) + 0.5, v_texCoord.y));"                                    \
    "   float y = mod(x, 2.0) < 0.5 ? t.g : t.a;   return rgbOf(y, t.r, t.b, 1.0);}"
#define NGL_VIDEO_PLANAR                                                                                               \
    "uniform sampler2DRect u_map_0;uniform sampler2DRect u_map_1;uniform float u_alpha;uniform float u_videoRange;"    \
    "varying highp vec2 v_texCoord;" NGL_VIDEO_RGB "vec3 planarColor(){"                                               \
    "   float y = texture2DRect(u_map_0, v_texCoord).r;   vec4 c = texture2DRect(u_map_1, v_texCoord * 0.5);"          \
    "   return rgbOf(y, c.r, c.g, u_videoRange);}"

// Two neighbouring pixels share one texel. Pixel 5 gives floor(5 * 0.5) = 2, sampled at its centre
// 2.5, and being odd takes Y1 from alpha; pixel 4 reads the same texel but takes Y0 from green. Cb
// (red) and Cr (blue) serve both.
constexpr const char kPackedFragment[]
    = NGL_VIDEO_FRAGMENT_HEAD NGL_VIDEO_PACKED "void main(void){   gl_FragColor = vec4(packedColor(), u_alpha);}";
// Opacity comes from the alpha texture alone in this variant; u_alpha does not enter the result.
// The planar variant below works the same way.
constexpr const char kPackedAlphaFragment[] = NGL_VIDEO_FRAGMENT_HEAD NGL_VIDEO_PACKED
    "uniform sampler2D u_map_2;varying highp vec2 v_alphaCoord;"
    "void main(void){   gl_FragColor = vec4(packedColor(), texture2D(u_map_2, v_alphaCoord).a);}";
constexpr const char kPlanarFragment[]
    = NGL_VIDEO_FRAGMENT_HEAD NGL_VIDEO_PLANAR "void main(void){   gl_FragColor = vec4(planarColor(), u_alpha);}";
constexpr const char kPlanarAlphaFragment[] = NGL_VIDEO_FRAGMENT_HEAD NGL_VIDEO_PLANAR
    "uniform sampler2D u_map_2;varying highp vec2 v_alphaCoord;"
    "void main(void){   gl_FragColor = vec4(planarColor(), texture2D(u_map_2, v_alphaCoord).a);}";

struct VideoEffect {
    uint32_t id;
    const char* vertex;
    const char* fragment;
};

// The entry for alpha from a texture has the id of its plain twin plus one. chooseEffect computes
// ids by that rule, so a new layout needs both entries and a base id whose successor is free.
constexpr VideoEffect kVideoEffects[] = {
    { NGLYUVVideoSprite::kPackedEffect, kVertex, kPackedFragment },
    { NGLYUVVideoSprite::kPackedEffect + 1, kAlphaVertex, kPackedAlphaFragment },
    { NGLYUVVideoSprite::kBiPlanarEffect, kVertex, kPlanarFragment },
    { NGLYUVVideoSprite::kBiPlanarEffect + 1, kAlphaVertex, kPlanarAlphaFragment },
};

// Returns null for an id outside the table; vertexSource and fragmentSource pass that null on to
// their callers.
const VideoEffect* videoEffect(uint32_t id)
{
    for (const VideoEffect& effect : kVideoEffects) {
        if (effect.id == id)
            return &effect;
    }
    return nullptr;
}

// Whether rows of rowBytes each, pitch apart, start at offset and all lie inside the buffer.
bool planeFits(int64_t offset, int64_t pitch, int64_t rowBytes, int64_t rows, uint64_t length)
{
    // A pitch below rowBytes would make rows overlap, and a negative offset would start before the
    // buffer. The upper bound on the pitch also keeps the product below within 128 bits for any
    // 64-bit row count.
    if (offset < 0 || pitch < rowBytes || rowBytes <= 0 || rows <= 0 || pitch > (int64_t(1) << 31))
        return false;
    // The last row needs just its own bytes, not a full pitch: offset 100, pitch 64, rowBytes 60
    // and 3 rows end at 100 + 128 + 60 = 288, so a buffer of 288 bytes fits and one of 287 does
    // not. The 128-bit arithmetic cannot overflow on sizes taken from a media type.
    auto end = __int128(offset) + __int128(pitch) * (rows - 1) + rowBytes;
    return end <= __int128(length);
}

} // namespace

// ---- NGLVideoSprite

NSmartPtr<NGLVideoSprite> NGLVideoSprite::create(NGLRenderManager* renderManager, NGLContext* context)
{
    // Tries the registered implementations in index order and returns the first that accepts the
    // context, or null if none does. A candidate is tied to the render manager after it has been
    // accepted, so rejected ones are dropped without having been attached.
    NClassFactory* factory = NClassFactory::shared();
    uint64_t count = factory->implementationCount(kNClassFactoryById, kClassName);
    for (uint64_t index = 0; index < count; ++index) {
        auto sprite = factory->createInstance(kNClassFactoryById, kClassName, index).as<NGLVideoSprite>();
        if (sprite != nullptr && sprite->supportsContext(context)) {
            sprite->initWithRenderManager(renderManager);
            return sprite;
        }
    }
    return nullptr;
}

// Stores the values that the setters request under the same keys. A null value or one of the wrong
// type resets tag, integer option, source rectangle and alpha flag to zero, empty or false; a
// sample that does not convert is ignored and the last picture stays. Keys handled here return
// true in either case, others go to NGLSprite.
bool NGLVideoSprite::setProperty(NObject* value, uint32_t key)
{
    auto* number = queryInterfaceAs<NNumber>(value);
    switch (key) {
    case kTagKey:
        m_tag = number != nullptr ? number->intValue() : 0;
        return true;
    case kIntegerOptionKey:
        setIntegerOption(number != nullptr ? number->intValue() : 0);
        return true;
    case kSourceRectKey: {
        auto* rect = queryInterfaceAs<NGLNIntRectValue>(value);
        m_sourceRect = rect != nullptr ? rect->value() : NIntRect {};
        return true;
    }
    // This stores the flag and nothing more; chooseEffect reads it after the next successful
    // upload and then switches the shader.
    case kAlphaKey:
        m_alphaFromTexture = number != nullptr && number->boolValue();
        return true;
    case kSampleKey:
        if (auto* sample = queryInterfaceAs<NMediaSample>(value))
            setSample(sample);
        return true;
    default:
        return NGLSprite::setProperty(value, key);
    }
}

// The sample and the integer option cannot be read back here; their keys fall through to
// NGLSprite.
NSmartPtr<NObject> NGLVideoSprite::getProperty(uint32_t key)
{
    switch (key) {
    case kTagKey:
        return NNumber::numberWithInt(m_tag);
    case kSourceRectKey:
        return NGLNIntRectValue::create(m_sourceRect);
    case kAlphaKey:
        return NNumber::numberWithBool(m_alphaFromTexture);
    default:
        return NGLSprite::getProperty(key);
    }
}

// The three alpha texture methods have defaults here, so an implementation without alpha support
// need not override them; a caller then gets kNGLResultNotImplemented or an empty size.
int32_t NGLVideoSprite::uploadAlphaTexture(const void*, const NIntSize*, int32_t, uint64_t, bool)
{
    return kNGLResultNotImplemented;
}

int32_t NGLVideoSprite::updateAlphaTextureRect(const void*, const NIntRect*, int32_t, uint64_t, bool)
{
    return kNGLResultNotImplemented;
}

NIntSize NGLVideoSprite::alphaTextureSize()
{
    return {};
}

// Does not upload anything itself: the sample travels under kSampleKey, and setSample does the
// work when setProperty receives it. Without a render manager the sample is dropped.
void NGLVideoSprite::presentSample(NMediaSample* sample)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestAnimatedPropertyChange(this, nullptr, sample, kSampleKey, false, true, 0, 0);
}

// Without a render manager the request is dropped and m_tag keeps its value. setSourceRect and
// setAlphaFromTexture behave alike.
void NGLVideoSprite::setTag(int32_t tag)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithInt(tag), kTagKey);
}

// With a render manager its current value counts, not the member, and a missing value reads as 0.
// sourceRect and alphaFromTexture follow the same pattern with an empty rectangle and false.
int32_t NGLVideoSprite::tag()
{
    if (m_renderManager == nullptr)
        return m_tag;
    auto value = m_renderManager->currentNumberValue(this, kTagKey);
    return value != nullptr ? value->intValue() : 0;
}

void NGLVideoSprite::setSourceRect(const NIntRect& rect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNIntRectValue::create(rect), kSourceRectKey);
}

NIntRect NGLVideoSprite::sourceRect()
{
    if (m_renderManager == nullptr)
        return m_sourceRect;
    auto value = m_renderManager->currentNIntRectValue(this, kSourceRectKey);
    return value != nullptr ? value->value() : NIntRect {};
}

void NGLVideoSprite::setAlphaFromTexture(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kAlphaKey);
}

bool NGLVideoSprite::alphaFromTexture()
{
    if (m_renderManager == nullptr)
        return m_alphaFromTexture;
    auto value = m_renderManager->currentNumberValue(this, kAlphaKey);
    return value != nullptr && value->boolValue();
}

// ---- The destroyer

NGLYUVVideoTextureDestroyer::~NGLYUVVideoTextureDestroyer()
{
    // Owns one texture name and deletes it when the object goes away, so whoever drops the last
    // reference decides when the OpenGL call happens. Name 0 stands for no texture.
    if (m_name != 0)
        nglGLFunctions(m_stateManager).DeleteTextures(1, &m_name);
}

// ---- NGLYUVVideoSprite

NGLYUVVideoSprite::~NGLYUVVideoSprite()
{
    // Has to run while m_renderManager is still set, because releaseTextures takes the state
    // manager and the release queue from it.
    releaseTextures();
    m_pendingSample = nullptr;
}

const char* NGLYUVVideoSprite::vertexSource(uint32_t effect)
{
    const VideoEffect* found = videoEffect(effect);
    return found != nullptr ? found->vertex : nullptr;
}

const char* NGLYUVVideoSprite::fragmentSource(uint32_t effect)
{
    const VideoEffect* found = videoEffect(effect);
    return found != nullptr ? found->fragment : nullptr;
}

void NGLYUVVideoSprite::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
    setVertexFormat(kSquareFormat);
}

// Uploads and render call OpenGL functions directly, so no other kind of context will do.
bool NGLYUVVideoSprite::supportsContext(NGLContext* context)
{
    return queryInterfaceAs<NGLOpenGLContext>(context) != nullptr;
}

// This is the size of the source rectangle, not of the uploaded frame; a frame of 1920 x 1080
// cropped to 640 x 360 reports 640 x 360.
NIntSize NGLYUVVideoSprite::bitmapPixelSize()
{
    NIntRect rect = sourceRect();
    return { rect.width, rect.height };
}

void NGLYUVVideoSprite::setSample(NMediaSample* sample)
{
    if (sample == nullptr || m_renderManager == nullptr)
        return;
    // While rendering is off, the newest sample is kept and replaces an older waiting one. render
    // presents it once rendering is on again.
    if (!m_renderManager->isRenderingEnabled()) {
        m_pendingSample = sample;
        return;
    }
    NMediaSampleBuffer* buffer = sample->buffer();
    NMediaType* type = sample->type();
    if (buffer == nullptr || type == nullptr)
        return;
    switch (type->subtype()) {
    case kNMediaTypeNV12:
    case kNMediaTypeBiPlanarVideoRange:
    case kNMediaTypeBiPlanarFullRange:
        // The three subtypes share one memory layout and differ in value range alone. Range and
        // effect change after a successful upload, so a rejected frame leaves the previous picture
        // with the settings that belong to it.
        if (uploadBiPlanar(buffer->bytes(), buffer->length(), type)) {
            // Just one of the three subtypes is expanded from video range; NV12 is drawn with its
            // values as they are, like full range.
            m_videoRange = type->subtype() == kNMediaTypeBiPlanarVideoRange;
            chooseEffect();
        }
        return;
    case kNMediaType2VUY:
        if (uploadPacked(buffer->bytes(), buffer->length(), type))
            chooseEffect();
        return;
    default:
        return;
    }
}

// Leaves the texture bound to the unit that is active at the moment, ready for TexImage2D. On
// first use it creates the name and writes it back through the reference, so the caller's member
// owns it from then on.
uint32_t NGLYUVVideoSprite::boundRectangleTexture(uint32_t& name)
{
    const NGLGLFunctions& gl = nglGLFunctions(m_renderManager->stateManager());
    if (name == 0) {
        gl.GenTextures(1, &name);
        gl.BindTexture(kRectangleTarget, name);
        // Nearest filtering matters for the packed layout, where blending two texels would mix the
        // Y values of pixels that are not neighbours. Filter and wrap mode are stored in the
        // texture object, so setting them once at creation is enough.
        gl.TexParameteri(kRectangleTarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(kRectangleTarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(kRectangleTarget, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(kRectangleTarget, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return name;
    }
    gl.BindTexture(kRectangleTarget, name);
    return name;
}

// Returns false before touching any texture if the frame is smaller than 2 x 2 or a plane does not
// fit. The chroma pitch is counted in Cb/Cr pairs, hence the doubling for the byte check: a 1920 x
// 1080 frame needs 1080 luma rows of 1920 bytes and 540 chroma rows of 960 pairs, again 1920
// bytes. An odd last column or row has no chroma sample of its own.
bool NGLYUVVideoSprite::uploadBiPlanar(const uint8_t* bytes, uint64_t length, NMediaType* type)
{
    int64_t width = type->intForKey(kNMediaTypeWidth), height = type->intForKey(kNMediaTypeHeight);
    int64_t lumaOffset = type->intForKey(kNMediaTypeYOffset), lumaPitch = type->intForKey(kNMediaTypeYPitch);
    int64_t chromaOffset = type->intForKey(kNMediaTypeUVOffset), chromaPairs = type->intForKey(kNMediaTypeUVPitch);
    // Offsets and pitches come from the sender: a frame whose planes leave its buffer is dropped.
    if (bytes == nullptr || width < 2 || height < 2 || !planeFits(lumaOffset, lumaPitch, width, height, length)
        || !planeFits(chromaOffset, chromaPairs * 2, width / 2 * 2, height / 2, length))
        return false;
    // Comes after the checks, so a bad frame of another layout does not throw away the textures on
    // display.
    switchLayout(kBiPlanar);
    const NGLGLFunctions& gl = nglGLFunctions(m_renderManager->stateManager());
    // Luma pixels are single bytes and the pitch may be odd. With a larger alignment OpenGL would
    // round each row up and the picture would slant.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    boundRectangleTexture(m_luma);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(lumaPitch));
    gl.TexImage2D(
        kRectangleTarget, 0, kR8, GLsizei(width), GLsizei(height), 0, kRed, GL_UNSIGNED_BYTE, bytes + lumaOffset);
    boundRectangleTexture(m_chroma);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // GL_UNPACK_ROW_LENGTH counts pixels, and a chroma pixel is one pair, so the pair count goes
    // in without doubling.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(chromaPairs));
    gl.TexImage2D(kRectangleTarget, 0, kRG8, GLsizei(width / 2), GLsizei(height / 2), 0, kRG, GL_UNSIGNED_BYTE,
        bytes + chromaOffset);
    // These are OpenGL's default values. The unpack state belongs to the context, not the texture,
    // so leftover values would distort later uploads that rely on the defaults.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
}

// An odd width rounds up to a full texel: width 5 gives 3 texels, or 12 bytes a row. The pitch
// must be a multiple of 4 because the row length is passed in texels of 4 bytes. A height of zero
// or less is turned away by planeFits.
bool NGLYUVVideoSprite::uploadPacked(const uint8_t* bytes, uint64_t length, NMediaType* type)
{
    int64_t width = type->intForKey(kNMediaTypeWidth), height = type->intForKey(kNMediaTypeHeight);
    int64_t pitch = type->intForKey(kNMediaTypePitch);
    // Two pixels (Cb Y0 Cr Y1) a texel; OpenGL has no packed 4:2:2 format here.
    int64_t texels = (width + 1) / 2;
    if (bytes == nullptr || width < 1 || pitch % 4 != 0 || !planeFits(0, pitch, texels * 4, height, length))
        return false;
    switchLayout(kPacked);
    const NGLGLFunctions& gl = nglGLFunctions(m_renderManager->stateManager());
    boundRectangleTexture(m_packed);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / 4));
    gl.TexImage2D(kRectangleTarget, 0, GL_RGBA8, GLsizei(texels), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
}

// Drops the textures of the old layout before the new one is recorded, so names of both layouts
// are not held together. Frames in the same layout reuse their textures.
void NGLYUVVideoSprite::switchLayout(uint32_t layout)
{
    if (m_layout == layout)
        return;
    releaseTextures();
    m_layout = layout;
}

void NGLYUVVideoSprite::releaseTextures()
{
    NGLStateManager* stateManager = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    for (uint32_t* name : { &m_luma, &m_chroma, &m_packed }) {
        if (*name == 0)
            continue;
        // The destroyer takes over the name, and the member is cleared right after, so the sprite
        // neither draws with it nor releases it a second time.
        auto destroyer = nMake<NGLYUVVideoTextureDestroyer>(stateManager, *name);
        *name = 0;
        // Released at once without a manager; else on the render side.
        if (m_renderManager != nullptr)
            m_renderManager->scheduleRelease(destroyer);
    }
}

// Needs m_layout from the upload that has just succeeded. Bi-planar with alpha from a texture, for
// example, gives kBiPlanarEffect + 1. If that effect is already set, nothing is done, which is the
// usual case from frame to frame.
void NGLYUVVideoSprite::chooseEffect()
{
    uint32_t id = (m_layout == kPacked ? kPackedEffect : kBiPlanarEffect) + (m_alphaFromTexture ? 1 : 0);
    NGLEffect* current = effect();
    if (current != nullptr && current->type() == id)
        return;
    NGLShaderRepo* repository = m_renderManager->shaderRepository();
    if (repository == nullptr)
        return;
    // The effect is looked up in the manager's repository first and added there when built, so the
    // shader source is not wrapped in a new effect each time the layout or alpha flag changes
    // back.
    NSmartPtr<NGLEffect> chosen = repository->effectForType(id);
    if (chosen == nullptr) {
        auto code = NGLEffectTypedSourceCode::create(
            NString::stringWithUTF8String(vertexSource(id)), NString::stringWithUTF8String(fragmentSource(id)));
        chosen = NGLEffect::create(id, code);
        repository->addEffect(chosen);
    }
    applyEffect(chosen);
}

// Uniform locations belong to one program, so they are read again whenever an effect is applied.
// Without a program the old locations stay, and render draws nothing as long as the effect has
// none.
void NGLYUVVideoSprite::applyEffect(NGLEffect* effect)
{
    NGLVideoSprite::applyEffect(effect);
    NGLProgram* program = effect != nullptr ? effect->program() : nullptr;
    if (program == nullptr)
        return;
    m_mapLuma = program->uniformLocation("u_map_0");
    m_mapChroma = program->uniformLocation("u_map_1");
    m_rect = program->uniformLocation("u_rect");
    m_range = program->uniformLocation("u_videoRange");
}

// The alpha mask lives in the sprite's ordinary texture slot, apart from the video planes. The new
// texture is put in place before the upload, so a failed upload still replaces the old mask. The
// mask shows when the alpha flag is set as well.
int32_t NGLYUVVideoSprite::uploadAlphaTexture(
    const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    if (m_renderManager == nullptr)
        return -1;
    NSmartPtr<NGLTexture> texture = NGLTexture::create(m_renderManager->stateManager(), NGLTexture::kFilterPoint);
    if (texture == nullptr)
        return -1;
    replaceTextureNow(texture);
    return texture->upload(pixels, size, pixelFormat, bytesPerRow, bottomUp);
}

// Changes part of an existing mask; without a texture from an earlier uploadAlphaTexture it
// returns -1.
int32_t NGLYUVVideoSprite::updateAlphaTextureRect(
    const void* pixels, const NIntRect* rect, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    NGLTexture* texture = this->texture();
    return texture != nullptr ? texture->updateRect(pixels, rect, pixelFormat, bytesPerRow, bottomUp) : -1;
}

NIntSize NGLYUVVideoSprite::alphaTextureSize()
{
    NGLTexture* texture = this->texture();
    return texture != nullptr ? texture->size() : NIntSize {};
}

void NGLYUVVideoSprite::render(const NGLRenderInfo*)
{
    if (m_pendingSample != nullptr && m_renderManager != nullptr && m_renderManager->isRenderingEnabled()) {
        // Moved out first, so the member is empty before the sample is presented and the next
        // render does not present it again. It takes the normal route through the manager instead
        // of being uploaded in the middle of a draw.
        NSmartPtr<NMediaSample> pending = std::move(m_pendingSample);
        presentSample(pending);
    }
    // Both planes must exist for the bi-planar layout. Before the first good frame, and after a
    // layout switch until its upload, this is false and nothing is drawn.
    bool textures = m_layout == kBiPlanar ? m_luma != 0 && m_chroma != 0 : m_layout == kPacked && m_packed != 0;
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    NGLProgram* program = effect != nullptr ? effect->program() : nullptr;
    NGLVertexBuffer* vertices = model != nullptr ? model->vertexBuffer() : nullptr;
    if (!textures || program == nullptr || vertices == nullptr)
        return;
    // Scales the vertices to the bounds and moves them by origin plus offset: with x = 10, width
    // 200 and offset 5, a vertex at 0 lands at 15 and one at 1 lands at 215.
    const NGLBBox& b = m_bounds;
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(
        float(b.width), float(b.height), 1.0f, float(b.x + m_offset.x), float(b.y + m_offset.y), 0.0f);
    // Must come before the uniforms below, since OpenGL sets them on the program in use.
    program->use(0);
    effect->setMVPMatrix(NGLMatrix4::multiply(NGLMatrix4::multiply(m_projectionMatrix, m_worldMatrix), placement));
    effect->setAlpha(m_alpha);
    const NGLGLFunctions& gl = nglGLFunctions(m_renderManager->stateManager());
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(kRectangleTarget, m_layout == kBiPlanar ? m_luma : m_packed);
    program->setInt(m_mapLuma, 0);
    // The packed shader declares neither u_map_1 nor u_videoRange, so these are set for the
    // bi-planar layout alone.
    if (m_layout == kBiPlanar) {
        gl.ActiveTexture(GL_TEXTURE1);
        gl.BindTexture(kRectangleTarget, m_chroma);
        program->setInt(m_mapChroma, 1);
        program->setFloat(m_range, m_videoRange ? 1.0f : 0.0f);
    }
    // Unit 2 matches u_map_2 in the alpha shaders; units 0 and 1 are taken by the video planes.
    if (m_alphaFromTexture && texture() != nullptr)
        effect->setTexture(texture(), 2);
    const float rect[4]
        = { float(m_sourceRect.x), float(m_sourceRect.y), float(m_sourceRect.width), float(m_sourceRect.height) };
    program->setVector4(m_rect, rect);
    zvglDrawTriangles(program, vertices);
    // Unit 1 may be active after the chroma bind. Going back to unit 0 keeps later binds that do
    // not choose a unit from landing on the wrong one.
    gl.ActiveTexture(GL_TEXTURE0);
}
