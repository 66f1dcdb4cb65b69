/*
 * Implements the shared part of the GPU resources: the factories, the link to the state manager
 * and the vertex layout names. A factory asks the manager for a bare resource, passes it through
 * made, which links it to that manager, and only then fills or builds it. Textures and frame
 * buffers also register with their manager when linked and unregister when relinked or destroyed.
 */
#include "ngl/NGLPlatformObject.h"

#include "CvShared/core/NData.h"
#include "ngl/imaging/NBitmap.h"

const char* NGLVertexFormat::attributeName(uint32_t attribute)
{
    // Indexed by Attribute, so the order must follow the enum. A name left out would leave a null
    // pointer at the end, which inputName cannot turn into a string.
    static const char* const kNames[kAttributeCount] = {
        "a_vertex",
        "a_normal",
        "a_texCoord",
        "a_globalCoord",
        "a_globalTexCoord",
        "a_diffuse",
        "a_specular",
        "a_ambient",
        "a_borderDiffuse",
        "a_borderSpecular",
        "a_borderAmbient",
    };
    // An attribute out of range, such as 11, gives an empty string and not null, so inputName can
    // still build from it.
    return attribute < kAttributeCount ? kNames[attribute] : "";
}

std::string NGLVertexFormat::inputName(uint32_t attribute, uint32_t group, bool suffixed)
{
    std::string name = attributeName(attribute);
    // For kTexCoord, group 0 gives "a_texCoord", or "a_texCoord_0" when suffixed is set; group 2
    // gives "a_texCoord_2" either way.
    if (group > 0 || suffixed) {
        name += '_';
        name += std::to_string(group);
    }
    return name;
}

NGLVertexFormat NGLVertexFormat::positionTexture(uint32_t type)
{
    NGLVertexFormat format;
    format.type = type;
    // Counted in floats and not derived from counts, so it must be kept equal to their sum, 3 + 2.
    // forEachAttribute turns it into 20 bytes, with the texture coordinate 12 bytes after the
    // position.
    format.stride = 5;
    format.counts[kVertex] = 3;
    format.counts[kTexCoord] = 2;
    return format;
}

// Only stores the link; registering is left to the subclasses that need it.
void NGLPlatformObject::setStateManager(NGLStateManager* stateManager)
{
    m_stateManager = stateManager;
}

// ---- Textures

void NGLTexture::setStateManager(NGLStateManager* stateManager)
{
    // Must come before the base call, which overwrites the pointer to the old manager. Setting the
    // same manager again unregisters and registers once more.
    if (m_stateManager != nullptr)
        m_stateManager->unregisterTexture(this);
    NGLPlatformObject::setStateManager(stateManager);
    if (stateManager != nullptr)
        stateManager->registerTexture(this);
}

// The strong pointer in the base class is still set while this body runs, so the manager is there
// to be told.
NGLTexture::~NGLTexture()
{
    if (m_stateManager != nullptr)
        m_stateManager->unregisterTexture(this);
}

namespace {

// The call is virtual, so a texture or frame buffer registers itself here. A null resource passes
// through, which lets the factories hand on a manager's failure as null.
template <class T> NSmartPtr<T> made(NSmartPtr<T> resource, NGLStateManager* sm)
{
    if (resource != nullptr)
        resource->setStateManager(sm);
    return resource;
}

} // namespace

NSmartPtr<NGLTexture> NGLTexture::create(NGLStateManager* sm)
{
    return sm != nullptr ? made(sm->createTexture(), sm) : nullptr;
}

NSmartPtr<NGLTexture> NGLTexture::create(NGLStateManager* sm, int32_t filter)
{
    auto texture = create(sm);
    if (texture != nullptr)
        texture->setFilter(filter);
    return texture;
}

NSmartPtr<NGLTexture> NGLTexture::createWithPixelFormat(NGLStateManager* sm, int32_t format)
{
    auto texture = create(sm);
    if (texture != nullptr)
        texture->setPixelFormat(format);
    return texture;
}

NSmartPtr<NGLTexture> NGLTexture::createWithPixelFormat(NGLStateManager* sm, int32_t format, int32_t filter)
{
    auto texture = createWithPixelFormat(sm, format);
    if (texture != nullptr)
        texture->setFilter(filter);
    return texture;
}

// A non-null answer means that the texture object was made; the result of setBitmap is not passed
// on.
NSmartPtr<NGLTexture> NGLTexture::createWithBitmap(NGLStateManager* sm, NBitmap* bitmap)
{
    auto texture = create(sm);
    if (texture != nullptr)
        texture->setBitmap(bitmap);
    return texture;
}

NSmartPtr<NGLTexture> NGLTexture::createWithBitmap(NGLStateManager* sm, NBitmap* bitmap, int32_t filter)
{
    // The filter is set before the bitmap, so setBitmap already runs with it in place.
    auto texture = create(sm, filter);
    if (texture != nullptr)
        texture->setBitmap(bitmap);
    return texture;
}

NSmartPtr<NGLTexture> NGLTexture::createEmpty(NGLStateManager* sm, const NIntSize* size)
{
    auto texture = create(sm);
    // A negative result is the failure case. Returning null drops the only reference held here,
    // and the destructor then takes the texture off the manager's register.
    if (texture == nullptr || texture->createEmpty(size) < 0)
        return nullptr;
    return texture;
}

NSmartPtr<NGLTexture> NGLTexture::createEmpty(NGLStateManager* sm, const NIntSize* size, int32_t filter)
{
    auto texture = create(sm, filter);
    if (texture == nullptr || texture->createEmpty(size) < 0)
        return nullptr;
    return texture;
}

NSmartPtr<NGLTexture> NGLTexture::createCube(NGLStateManager* sm, NBitmap* bitmaps[6])
{
    auto texture = create(sm);
    if (texture != nullptr)
        texture->setCubeBitmaps(bitmaps);
    return texture;
}

// ---- Frame buffers

void NGLFrameBuffer::setStateManager(NGLStateManager* stateManager)
{
    // Same order as for textures: leave the old manager while m_stateManager still points to it,
    // then join the new one.
    if (m_stateManager != nullptr)
        m_stateManager->unregisterFrameBuffer(this);
    NGLPlatformObject::setStateManager(stateManager);
    if (stateManager != nullptr)
        stateManager->registerFrameBuffer(this);
}

NGLFrameBuffer::~NGLFrameBuffer()
{
    if (m_stateManager != nullptr)
        m_stateManager->unregisterFrameBuffer(this);
}

NSmartPtr<NGLFrameBuffer> NGLFrameBuffer::create(NGLStateManager* sm, bool depth, bool stencil)
{
    auto frameBuffer = sm != nullptr ? made(sm->createFrameBuffer(), sm) : nullptr;
    // The instance method create runs after the link is made, so it can already use the state
    // manager.
    if (frameBuffer != nullptr)
        frameBuffer->create(depth, stencil);
    return frameBuffer;
}

int32_t NGLFrameBuffer::setTexture(NGLTexture* texture)
{
    if (m_texture != nullptr) {
        int32_t result = detachTexture(m_texture);
        // The old texture stays in m_texture and the new one is not touched, so texture() still
        // names what was attached.
        if (result < 0)
            return result;
    }
    // Replaced only after the detach, since this reference keeps the old texture alive until then.
    // It is set before attachTexture runs, so texture() names the new texture whatever the attach
    // answers. Null just detaches and gives 0.
    m_texture = texture;
    return texture != nullptr ? attachTexture(texture) : 0;
}

// ---- Vertex buffers and programs

void NGLVertexBuffer::setStateManager(NGLStateManager* stateManager)
{
    NGLPlatformObject::setStateManager(stateManager);
}

NSmartPtr<NGLVertexBuffer> NGLVertexBuffer::create(NGLStateManager* sm, const NGLVertexFormat* format,
    const float* vertices, uint32_t vertexFloats, const uint32_t* indices, uint32_t indexCount)
{
    auto buffer = sm != nullptr ? made(sm->createVertexBuffer(), sm) : nullptr;
    // A failed build gives null, not a half-made buffer; this differs from programs, which are
    // handed back either way.
    if (buffer != nullptr && buffer->create(format, vertices, vertexFloats, indices, indexCount) < 0)
        return nullptr;
    return buffer;
}

namespace {

// Shared path of the program factories, which differ only in the build call they pass. The build
// runs before this returns, so their lambdas can capture the arguments by reference.
template <class Build> NSmartPtr<NGLProgram> buildProgram(NGLStateManager* sm, int32_t* result, Build build)
{
    auto program = sm != nullptr ? made(sm->createProgram(), sm) : nullptr;
    // -1 stands for having no program at all: with a null manager the caller gets null and -1 in
    // result.
    int32_t code = program != nullptr ? build(program.get()) : -1;
    if (result != nullptr)
        *result = code;
    return program;
}

} // namespace

NSmartPtr<NGLProgram> NGLProgram::createFromSources(
    NString* vertexSource, NString* fragmentSource, NGLStateManager* sm, int32_t* result)
{
    return buildProgram(
        sm, result, [&](NGLProgram* program) { return program->buildFromSources(vertexSource, fragmentSource); });
}

NSmartPtr<NGLProgram> NGLProgram::createFromByteCode(
    NObject* vertexCode, NObject* pixelCode, NObject* layout, NGLStateManager* sm, int32_t* result)
{
    return buildProgram(
        sm, result, [&](NGLProgram* program) { return program->buildFromByteCode(vertexCode, pixelCode, layout); });
}

NSmartPtr<NGLProgram> NGLProgram::createFromSource(NString* source, NGLStateManager* sm, int32_t* result)
{
    return buildProgram(sm, result, [&](NGLProgram* program) { return program->buildFromSource(source); });
}

NSmartPtr<NGLProgram> NGLProgram::createFromFunctionNames(
    NString* vertexName, NString* fragmentName, NDictionary* uniformTable, NGLStateManager* sm, int32_t* result)
{
    return buildProgram(sm, result,
        [&](NGLProgram* program) { return program->buildFromFunctionNames(vertexName, fragmentName, uniformTable); });
}

// The library, names and table go on unchecked, so a null among them is for buildFromLibrary to
// answer.
NSmartPtr<NGLProgram> NGLProgram::createFromLibrary(NData* library, NString* vertexName, NString* fragmentName,
    NDictionary* uniformTable, NGLStateManager* sm, int32_t* result)
{
    return buildProgram(sm, result, [&](NGLProgram* program) {
        return program->buildFromLibrary(library, vertexName, fragmentName, uniformTable);
    });
}
