#include "ngl/testing/NGLRecordingBackend.h"

#include <mutex>
#include <sstream>

#include "CvShared/core/NClassFactory.h"
#include "ngl/imaging/NBitmap.h"

namespace {

constexpr const char kOpenGLStateManager[] = "NGLOpenGLStateManager";

void recordInto(NGLStateManager* stateManager, const std::string& call)
{
    if (auto* recording = queryInterfaceAs<NGLRecordingStateManager>(stateManager))
        recording->record(call);
}

std::string sizeText(const NIntSize& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

} // namespace

// ---- State manager

void NGLRecordingStateManager::registerBackend()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NClassFactory::shared()->registerClass(
            kClassName, kOpenGLStateManager, []() -> NObject* { return new NGLRecordingStateManager; }, 1);
    });
}

void NGLRecordingStateManager::setContext(NGLContext* context)
{
    NGLStateManager::setContext(context);
    if (context != nullptr)
        m_rendererType = context->m_params.rendererType;
}

int32_t NGLRecordingStateManager::bindFrameBuffer(NGLFrameBuffer*)
{
    record("bindFrameBuffer");
    return 0;
}

int32_t NGLRecordingStateManager::unbindFrameBuffer()
{
    record("unbindFrameBuffer");
    return 0;
}

void NGLRecordingStateManager::resetState()
{
    NGLStateManager::resetState();
    record("resetState");
}

int32_t NGLRecordingStateManager::beginPresentableFrame()
{
    record("beginPresentableFrame");
    return 0;
}

int32_t NGLRecordingStateManager::endFrame(int32_t)
{
    record("endFrame");
    return 0;
}

void NGLRecordingStateManager::setClearColor(float red, float green, float blue, float alpha)
{
    std::ostringstream call;
    call << "setClearColor " << red << " " << green << " " << blue << " " << alpha;
    record(call.str());
}

void NGLRecordingStateManager::clear(uint32_t mask)
{
    if (mask == 0)
        return;
    std::string call = "clear";
    if (mask & kClearColor)
        call += " colour";
    if (mask & kClearDepth)
        call += " depth";
    if (mask & kClearStencil)
        call += " stencil";
    record(call);
}

void NGLRecordingStateManager::setDepthTest(bool on)
{
    if (on != m_depthTest)
        record(on ? "depthTest on" : "depthTest off");
    m_depthTest = on;
}

void NGLRecordingStateManager::setDepthWrite(bool on)
{
    if (on != m_depthWrite)
        record(on ? "depthWrite on" : "depthWrite off");
    m_depthWrite = on;
}

void NGLRecordingStateManager::getViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    *x = m_viewport[0];
    *y = m_viewport[1];
    *width = m_viewport[2];
    *height = m_viewport[3];
}

void NGLRecordingStateManager::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const int32_t next[4] = { x, y, width, height };
    if (std::equal(next, next + 4, m_viewport))
        return;
    std::copy(next, next + 4, m_viewport);
    record("setViewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " "
        + std::to_string(height));
}

int32_t NGLRecordingStateManager::readPixels(
    int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out, int32_t)
{
    // Nothing is drawn: every pixel reads as the colour the test set (transparent black at first).
    if (out == nullptr || width < 0 || height < 0)
        return kNGLResultInvalidArguments;
    std::fill(out, out + size_t(width) * size_t(height), readColor);
    record("readPixels " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " "
        + std::to_string(height));
    return 0;
}

int32_t NGLRecordingStateManager::setLineWidth(float width)
{
    if (width != m_lineWidth)
        record("setLineWidth");
    m_lineWidth = width;
    return 0;
}

void NGLRecordingStateManager::setBlendMode(int32_t mode)
{
    if (mode == m_blendMode)
        return;
    m_blendMode = mode;
    record("setBlendMode " + std::to_string(mode));
}

void NGLRecordingStateManager::getBlendFunc(
    int32_t* srcColour, int32_t* dstColour, int32_t* srcAlpha, int32_t* dstAlpha)
{
    *srcColour = m_blendFunc[0];
    *dstColour = m_blendFunc[1];
    *srcAlpha = m_blendFunc[2];
    *dstAlpha = m_blendFunc[3];
}

void NGLRecordingStateManager::setBlendFunc(int32_t srcColour, int32_t dstColour, int32_t srcAlpha, int32_t dstAlpha)
{
    // As the OpenGL back-end: the factors count only in the custom mode.
    if (m_blendMode != kBlendCustom)
        return;
    const int32_t next[4] = { srcColour, dstColour, srcAlpha, dstAlpha };
    std::copy(next, next + 4, m_blendFunc);
    record("setBlendFunc " + std::to_string(srcColour) + " " + std::to_string(dstColour) + " "
        + std::to_string(srcAlpha) + " " + std::to_string(dstAlpha));
}

void NGLRecordingStateManager::setCulling(bool on)
{
    if (on != m_culling)
        record(on ? "culling on" : "culling off");
    m_culling = on;
}

void NGLRecordingStateManager::setFrontFaceCounterClockwise(bool on)
{
    m_counterClockwise = on;
}

int32_t NGLRecordingStateManager::setPolygonOffsetFill(bool on)
{
    m_polygonOffset = on;
    return 0;
}

void NGLRecordingStateManager::setScissorTest(bool on)
{
    if (on != m_scissor)
        record(on ? "scissor on" : "scissor off");
    m_scissor = on;
}

void NGLRecordingStateManager::setScissorRect(const NRect* rect)
{
    if (rect != nullptr)
        record("setScissorRect " + std::to_string(int64_t(rect->x)) + " " + std::to_string(int64_t(rect->y)) + " "
            + std::to_string(int64_t(rect->width)) + " " + std::to_string(int64_t(rect->height)));
}

void NGLRecordingStateManager::setStencilTest(bool on)
{
    m_stencil = on;
}

void NGLRecordingStateManager::setStencilFunc(int32_t function, int32_t reference, uint32_t mask)
{
    record("setStencilFunc " + std::to_string(function) + " " + std::to_string(reference) + " " + std::to_string(mask));
}

void NGLRecordingStateManager::setStencilOp(int32_t stencilFail, int32_t depthFail, int32_t pass)
{
    record(
        "setStencilOp " + std::to_string(stencilFail) + " " + std::to_string(depthFail) + " " + std::to_string(pass));
}

void NGLRecordingStateManager::setStencilMask(uint32_t mask)
{
    record("setStencilMask " + std::to_string(mask));
}

void NGLRecordingStateManager::setClearStencil(int32_t value)
{
    record("setClearStencil " + std::to_string(value));
}

NSmartPtr<NGLFrameBuffer> NGLRecordingStateManager::createFrameBuffer()
{
    return nMake<NGLRecordingFrameBuffer>();
}

NSmartPtr<NGLProgram> NGLRecordingStateManager::createProgram()
{
    return nMake<NGLRecordingProgram>();
}

NSmartPtr<NGLTexture> NGLRecordingStateManager::createTexture()
{
    return nMake<NGLRecordingTexture>();
}

NSmartPtr<NGLVertexBuffer> NGLRecordingStateManager::createVertexBuffer()
{
    return nMake<NGLRecordingVertexBuffer>();
}

// ---- Textures

void NGLRecordingTexture::record(const std::string& call)
{
    recordInto(m_stateManager, "texture " + call);
}

int32_t NGLRecordingTexture::unload()
{
    releaseGPU();
    return 0;
}

int32_t NGLRecordingTexture::reload()
{
    if (m_bitmap != nullptr)
        return setBitmap(NSmartPtr<NBitmap>(m_bitmap));
    if (m_hasContent)
        return createEmpty(&m_size);
    return 0;
}

void NGLRecordingTexture::releaseGPU()
{
    if (m_gpuObject)
        record("releaseGPU");
    m_gpuObject = false;
}

int32_t NGLRecordingTexture::createEmpty(const NIntSize* size)
{
    if (size == nullptr || size->width < 1 || size->height < 1)
        return -1;
    m_size = *size;
    m_gpuObject = true;
    m_hasContent = true;
    m_madeEmpty = true;
    record("createEmpty " + sizeText(m_size));
    return 0;
}

int32_t NGLRecordingTexture::setBitmap(NBitmap* bitmap)
{
    m_bitmap = bitmap;
    if (bitmap == nullptr || bitmap->data() == nullptr) {
        m_hasContent = false;
        return 0;
    }
    bitmap->lock();
    NIntSize size = bitmap->size();
    int32_t result
        = upload(bitmap->data(), &size, bitmap->format(), uint64_t(bitmap->bytesPerRow()), bitmap->bottomUp());
    bitmap->unlock();
    return result;
}

int32_t NGLRecordingTexture::upload(const void*, const NIntSize* size, int32_t pixelFormat, uint64_t, bool)
{
    if (size == nullptr || size->width < 1 || size->height < 1 || pixelFormat == 1)
        return -1;
    m_size = *size;
    m_pixelFormat = pixelFormat;
    m_gpuObject = true;
    m_hasContent = true;
    record("upload " + sizeText(m_size) + " format " + std::to_string(pixelFormat));
    return 0;
}

int32_t NGLRecordingTexture::update(
    const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    if (!m_gpuObject)
        return upload(pixels, size, pixelFormat, bytesPerRow, bottomUp);
    if (size == nullptr || size->width < 1 || size->height < 1)
        return -1;
    record("update " + sizeText(*size));
    return 0;
}

int32_t NGLRecordingTexture::updateRect(const void*, const NIntRect* rect, int32_t pixelFormat, uint64_t, bool)
{
    if (!m_gpuObject)
        return kNGLResultNotReady;
    if (rect == nullptr || rect->x < 0 || rect->y < 0 || rect->width < 1 || rect->height < 1
        || rect->x + rect->width > m_size.width || rect->y + rect->height > m_size.height)
        return kNGLResultInvalidArguments;
    if (pixelFormat != m_pixelFormat)
        return -1;
    record("updateRect " + std::to_string(rect->x) + "," + std::to_string(rect->y) + " " + std::to_string(rect->width)
        + "x" + std::to_string(rect->height));
    return 0;
}

int32_t NGLRecordingTexture::setCubeBitmaps(NBitmap* [6])
{
    return kNGLResultNotImplemented;
}

int32_t NGLRecordingTexture::uploadCube(const void* [6], const NIntSize*, int32_t, uint64_t, bool)
{
    return kNGLResultNotImplemented;
}

void NGLRecordingTexture::setFilter(int32_t filter)
{
    NGLTexture::setFilter(filter);
    if (m_gpuObject)
        record("setFilter " + std::to_string(filter));
}

int32_t NGLRecordingTexture::restore()
{
    // The context is gone: forget the object without deleting it, then build it again.
    m_gpuObject = false;
    if (m_bitmap != nullptr)
        return setBitmap(NSmartPtr<NBitmap>(m_bitmap));
    if (m_madeEmpty)
        return createEmpty(&m_size);
    return 0;
}

// ---- Frame buffers

void NGLRecordingFrameBuffer::record(const std::string& call)
{
    recordInto(m_stateManager, "frameBuffer " + call);
}

int32_t NGLRecordingFrameBuffer::unload()
{
    releaseGPU();
    return 0;
}

int32_t NGLRecordingFrameBuffer::reload()
{
    int32_t result = create(m_depth, m_stencil);
    if (result == 0 && m_texture != nullptr)
        result = attachTexture(m_texture);
    return result;
}

void NGLRecordingFrameBuffer::releaseGPU()
{
    m_attachmentSize = {};
    record("releaseGPU");
}

int32_t NGLRecordingFrameBuffer::create(bool depth, bool stencil)
{
    m_depth = depth;
    m_stencil = stencil;
    record(std::string("create") + (depth ? " depth" : "") + (stencil ? " stencil" : ""));
    return 0;
}

int32_t NGLRecordingFrameBuffer::attachTexture(NGLTexture* texture)
{
    if (texture == nullptr)
        return kNGLResultInvalidArguments;
    NIntSize size = texture->size();
    if (size.width != m_attachmentSize.width || size.height != m_attachmentSize.height) {
        m_attachmentSize = size;
        if (m_depth || m_stencil)
            record("resize " + sizeText(size));
    }
    record("attachTexture");
    return 0;
}

int32_t NGLRecordingFrameBuffer::detachTexture(NGLTexture*)
{
    return 0;
}

// ---- Vertex buffers

void NGLRecordingVertexBuffer::record(const std::string& call)
{
    recordInto(m_stateManager, "vertexBuffer " + call);
}

void NGLRecordingVertexBuffer::releaseGPU()
{
    if (m_created)
        record("releaseGPU");
}

int32_t NGLRecordingVertexBuffer::create(
    const NGLVertexFormat* format, const float*, uint32_t vertexFloats, const uint32_t* indices, uint32_t indexCount)
{
    if (format == nullptr)
        return kNGLResultInvalidArguments;
    m_format = *format;
    m_vertexFloats = vertexFloats;
    m_indexCount = indices != nullptr ? indexCount : 0;
    m_created = true;
    record("create " + std::to_string(vertexFloats) + " " + std::to_string(m_indexCount));
    return 0;
}

int32_t NGLRecordingVertexBuffer::bind()
{
    record("bind");
    return 0;
}

int32_t NGLRecordingVertexBuffer::bindVertices()
{
    return 0;
}

int32_t NGLRecordingVertexBuffer::bindIndices()
{
    return 0;
}

int32_t NGLRecordingVertexBuffer::draw(int32_t primitive)
{
    return draw(primitive, m_indexCount != 0 ? m_indexCount : (m_format.stride ? m_vertexFloats / m_format.stride : 0));
}

int32_t NGLRecordingVertexBuffer::draw(int32_t primitive, uint32_t count)
{
    return draw(primitive, count, 0);
}

int32_t NGLRecordingVertexBuffer::draw(int32_t primitive, uint32_t count, uint32_t first)
{
    record("draw " + std::to_string(primitive) + " " + std::to_string(count) + " " + std::to_string(first));
    return 0;
}

int32_t NGLRecordingVertexBuffer::setAttributes(NGLProgram* program, uint32_t firstFloat)
{
    auto* recording = queryInterfaceAs<NGLRecordingProgram>(program);
    m_format.forEachAttribute(firstFloat,
        [&](uint32_t attribute, uint32_t group, uint32_t count, uint32_t strideBytes, uint32_t offsetBytes) {
            std::string name = NGLVertexFormat::inputName(attribute, group, false);
            if (recording != nullptr && group == 0 && !recording->hasAttribute(name))
                name = NGLVertexFormat::inputName(attribute, group, true);
            // Inputs the program does not have are skipped.
            if (recording == nullptr || !recording->hasAttribute(name))
                return;
            record("attribute " + name + " " + std::to_string(count) + " " + std::to_string(strideBytes) + " "
                + std::to_string(offsetBytes));
        });
    return 0;
}

int32_t NGLRecordingVertexBuffer::updateVertices(const float*, uint32_t offset, uint32_t count)
{
    if (m_created)
        record("updateVertices " + std::to_string(offset) + " " + std::to_string(count));
    return 0;
}

int32_t NGLRecordingVertexBuffer::updateIndices(const uint32_t*, uint32_t offset, uint32_t count)
{
    if (m_created)
        record("updateIndices " + std::to_string(offset) + " " + std::to_string(count));
    return 0;
}

int32_t NGLRecordingVertexBuffer::replace(
    const float*, uint32_t vertexFloats, const uint32_t* indices, uint32_t indexCount)
{
    uint32_t newIndexCount = indices != nullptr ? indexCount : 0;
    if (!m_created || vertexFloats != m_vertexFloats || newIndexCount != m_indexCount)
        return -1;
    record("replace");
    return 0;
}

// ---- Programs

void NGLRecordingProgram::record(const std::string& call)
{
    recordInto(m_stateManager, "program " + call);
}

void NGLRecordingProgram::releaseGPU()
{
    record("releaseGPU");
}

namespace {

// The names of "KEYWORD TYPE NAME;" and "KEYWORD TYPE NAME[N];" declarations.
void declared(const std::string& source, const char* keyword, std::vector<std::string>& names)
{
    std::istringstream words(source);
    std::string word, type, name;
    while (words >> word) {
        if (word != keyword || !(words >> type) || !(words >> name))
            continue;
        // A precision qualifier may stand between the keyword and the type.
        if (type == "lowp" || type == "mediump" || type == "highp") {
            type = name;
            if (!(words >> name))
                break;
        }
        name = name.substr(0, name.find_first_of(";[ "));
        if (!name.empty())
            names.push_back(name);
    }
}

} // namespace

int32_t NGLRecordingProgram::buildFromSources(NString* vertexSource, NString* fragmentSource)
{
    if (vertexSource == nullptr || fragmentSource == nullptr)
        return -1;
    m_vertexSource = vertexSource->UTF8String();
    m_fragmentSource = fragmentSource->UTF8String();
    m_uniforms.clear();
    declared(m_vertexSource, "uniform", m_uniforms);
    declared(m_fragmentSource, "uniform", m_uniforms);
    m_attributes.clear();
    declared(m_vertexSource, "attribute", m_attributes);
    record("build");
    return 0;
}

int32_t NGLRecordingProgram::rebuildFromSources(NString* vertexSource, NString* fragmentSource)
{
    return buildFromSources(vertexSource, fragmentSource);
}

int32_t NGLRecordingProgram::use(int32_t)
{
    record("use");
    return 0;
}

int32_t NGLRecordingProgram::unuse()
{
    record("unuse");
    return 0;
}

NGLUniformHandle NGLRecordingProgram::uniformLocation(const char* name)
{
    for (size_t i = 0; i < m_uniforms.size(); ++i) {
        if (m_uniforms[i] == name)
            return { int32_t(i), 0 };
    }
    return { -1, 0 };
}

int32_t NGLRecordingProgram::store(NGLUniformHandle handle, const float* data, size_t count, const char* call)
{
    if (handle.location < 0 || size_t(handle.location) >= m_uniforms.size() || data == nullptr)
        return kNGLResultInvalidArguments;
    const std::string& name = m_uniforms[size_t(handle.location)];
    values[name] = std::vector<float>(data, data + count);
    record(std::string(call) + " " + name);
    return 0;
}

int32_t NGLRecordingProgram::setMatrix4(NGLUniformHandle handle, const float* data)
{
    return store(handle, data, 16, "setMatrix4");
}

int32_t NGLRecordingProgram::setMatrix3(NGLUniformHandle handle, const float* data)
{
    return store(handle, data, 9, "setMatrix3");
}

int32_t NGLRecordingProgram::setVector4(NGLUniformHandle handle, const float* data)
{
    return store(handle, data, 4, "setVector4");
}

int32_t NGLRecordingProgram::setVector4Array(NGLUniformHandle handle, const float* data, int32_t count)
{
    return store(handle, data, size_t(std::max(count, 0)) * 4, "setVector4Array");
}

int32_t NGLRecordingProgram::setVector2(NGLUniformHandle handle, const float* data)
{
    return store(handle, data, 2, "setVector2");
}

int32_t NGLRecordingProgram::setVector2Array(NGLUniformHandle handle, const float* data, int32_t count)
{
    return store(handle, data, size_t(std::max(count, 0)) * 2, "setVector2Array");
}

int32_t NGLRecordingProgram::setInt(NGLUniformHandle handle, int32_t value)
{
    float asFloat = float(value);
    return store(handle, &asFloat, 1, "setInt");
}

int32_t NGLRecordingProgram::setFloat(NGLUniformHandle handle, float value)
{
    return store(handle, &value, 1, "setFloat");
}

int32_t NGLRecordingProgram::setFloatArray(NGLUniformHandle handle, const float* data, int32_t count)
{
    return store(handle, data, size_t(std::max(count, 0)), "setFloatArray");
}

int32_t NGLRecordingProgram::setTexture(NGLUniformHandle handle, NGLTexture* texture, int32_t unit)
{
    if (unit < 0 || unit > 3 || handle.location < 0 || size_t(handle.location) >= m_uniforms.size())
        return kNGLResultInvalidArguments;
    float asFloat = float(unit);
    (void)texture;
    return store(handle, &asFloat, 1, "setTexture");
}
