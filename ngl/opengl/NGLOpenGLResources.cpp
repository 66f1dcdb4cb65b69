#include "ngl/opengl/NGLOpenGLResources.h"

#include <cstring>

#include "ngl/imaging/NBitmap.h"
#include "ngl/opengl/NGLOpenGLProgram.h"
#include "ngl/opengl/NGLOpenGLStateManager.h"

namespace {

struct UploadFormat {
    GLint unpackAlignment;
    GLint internalFormat;
    GLenum format;
    GLenum type;
};

// Pixel formats 0 and 2-5 of the bitmaps; format 1 (RGB 5-5-5) has no OpenGL form and is refused before.
UploadFormat uploadFormat(int32_t pixelFormat)
{
    switch (pixelFormat) {
    case kNBitmapFormatRGBA32:
        return { 4, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE };
    case kNBitmapFormatBGRA32:
        return { 4, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE };
    case kNBitmapFormatRGB565:
        return { 2, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5 };
    case kNBitmapFormatOneChannel8:
        return { 1, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE };
    case kNBitmapFormatTwoChannel8:
        return { 2, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE };
    default:
        // No alignment of 0 reaches OpenGL's acceptance: the alignment stays as it was.
        return { 0, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5 };
    }
}

int64_t bytesPerPixel(int32_t pixelFormat)
{
    return uploadFormat(pixelFormat).unpackAlignment;
}

bool checkedSucceeded(NGLStateManager* stateManager)
{
    auto* openGL = queryInterfaceAs<NGLOpenGLStateManager>(stateManager);
    return openGL == nullptr || openGL->succeeded();
}

bool checksErrors(NGLStateManager* stateManager)
{
    auto* openGL = queryInterfaceAs<NGLOpenGLStateManager>(stateManager);
    return openGL != nullptr && openGL->checksErrors();
}

} // namespace

// ---- Textures

NGLOpenGLTexture::~NGLOpenGLTexture()
{
    if (m_name != 0)
        gl().DeleteTextures(1, &m_name);
}

const NGLGLFunctions& NGLOpenGLTexture::gl() const
{
    return nglGLFunctions(m_stateManager);
}

bool NGLOpenGLTexture::allocated() const
{
    return checkedSucceeded(m_stateManager);
}

int32_t NGLOpenGLTexture::unload()
{
    releaseGPU();
    return 0;
}

int32_t NGLOpenGLTexture::reload()
{
    if (m_sourceBitmap != nullptr)
        return setBitmap(NSmartPtr<NBitmap>(m_sourceBitmap));
    if (m_hasContent)
        return createEmpty(&m_size);
    return 0;
}

void NGLOpenGLTexture::releaseGPU()
{
    if (m_name != 0)
        gl().DeleteTextures(1, &m_name);
    m_name = 0;
}

void NGLOpenGLTexture::applyParameters()
{
    if (m_filter == kFilterPoint || m_filter == kFilterLinear) {
        GLint filter = m_filter == kFilterPoint ? GL_NEAREST : GL_LINEAR;
        gl().TexParameteri(m_target, GL_TEXTURE_MAG_FILTER, filter);
        gl().TexParameteri(m_target, GL_TEXTURE_MIN_FILTER, filter);
    }
    gl().TexParameteri(m_target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl().TexParameteri(m_target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_appliedFilter = uint32_t(m_filter);
}

void NGLOpenGLTexture::bindForUpload()
{
    if (m_name == 0) {
        gl().GenTextures(1, &m_name);
        gl().BindTexture(m_target, m_name);
        applyParameters();
        return;
    }
    gl().BindTexture(m_target, m_name);
    if (uint32_t(m_filter) != m_appliedFilter)
        applyParameters();
}

const void* NGLOpenGLTexture::unpack(
    const void* pixels, int64_t width, int64_t height, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    int64_t pixelBytes = bytesPerPixel(pixelFormat);
    gl().PixelStorei(GL_UNPACK_ALIGNMENT, GLint(pixelBytes));
    if (!bottomUp) {
        gl().PixelStorei(GL_UNPACK_ROW_LENGTH, pixelBytes != 0 ? GLint(bytesPerRow / uint64_t(pixelBytes)) : 0);
        return pixels;
    }
    // Last row first; a pad pixel keeps odd rows of 2-byte pixels 4-byte aligned.
    int64_t rowPixels = width + (pixelBytes == 2 && width % 2 == 1 ? 1 : 0);
    size_t rowBytes = size_t(rowPixels * pixelBytes);
    size_t needed = rowBytes * size_t(height);
    if (m_staging.size() < needed)
        m_staging.resize(needed);
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int64_t row = 0; row < height && source != nullptr; ++row)
        std::memcpy(m_staging.data() + size_t(row) * rowBytes, source + uint64_t(height - 1 - row) * bytesPerRow,
            size_t(width * pixelBytes));
    gl().PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowPixels));
    return m_staging.data();
}

bool NGLOpenGLTexture::widensShortPixels(int32_t pixelFormat) const
{
    auto* openGL = queryInterfaceAs<NGLOpenGLStateManager>(m_stateManager);
    return pixelFormat == kNBitmapFormatRGB565 && openGL != nullptr && openGL->isSoftwareDriver();
}

const void* NGLOpenGLTexture::widen(
    const void* pixels, int64_t width, int64_t height, uint64_t bytesPerRow, bool bottomUp)
{
    const size_t needed = size_t(width) * size_t(height) * 4;
    if (m_staging.size() < needed)
        m_staging.resize(needed);
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int64_t row = 0; row < height && source != nullptr; ++row) {
        const uint8_t* in = source + uint64_t(bottomUp ? height - 1 - row : row) * bytesPerRow;
        uint8_t* out = m_staging.data() + size_t(row) * size_t(width) * 4;
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t v = uint32_t(in[2 * x]) | uint32_t(in[2 * x + 1]) << 8;
            const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            // Each channel widened by repeating its top bits, as the framebuffer widens 16-bit pixels.
            const uint32_t pixel = (b << 3 | b >> 2) | (g << 2 | g >> 4) << 8 | (r << 3 | r >> 2) << 16 | 0xFF000000u;
            std::memcpy(out + 4 * x, &pixel, 4);
        }
    }
    gl().PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl().PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(width));
    return m_staging.data();
}

int32_t NGLOpenGLTexture::createEmpty(const NIntSize* size)
{
    if (size == nullptr)
        return kNGLResultInvalidArguments;
    m_size = *size;
    m_hasContent = true;
    m_createdEmpty = true;
    m_pixelFormat = 0;
    m_target = GL_TEXTURE_2D;
    bindForUpload();
    gl().TexImage2D(
        GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(size->width), GLsizei(size->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (!allocated()) {
        m_hasContent = false;
        return -1;
    }
    return 0;
}

int32_t NGLOpenGLTexture::setBitmap(NBitmap* bitmap)
{
    m_sourceBitmap = bitmap;
    if (bitmap == nullptr) {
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

int32_t NGLOpenGLTexture::upload(
    const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    if (size == nullptr || pixelFormat == kNBitmapFormatRGB555 || size->width <= 0 || size->height <= 0)
        return -1;
    m_target = GL_TEXTURE_2D;
    bindForUpload();
    const bool widened = widensShortPixels(pixelFormat);
    UploadFormat format = uploadFormat(widened ? kNBitmapFormatBGRA32 : pixelFormat);
    m_pixelFormat = pixelFormat;
    const void* data = widened ? widen(pixels, size->width, size->height, bytesPerRow, bottomUp)
                               : unpack(pixels, size->width, size->height, pixelFormat, bytesPerRow, bottomUp);
    gl().TexImage2D(GL_TEXTURE_2D, 0, format.internalFormat, GLsizei(size->width), GLsizei(size->height), 0,
        format.format, format.type, data);
    m_staging.clear();
    m_size = *size;
    if (!allocated()) {
        // A refused image leaves the texture without content rather than believing it has some.
        m_hasContent = false;
        return -1;
    }
    m_hasContent = true;
    return 0;
}

int32_t NGLOpenGLTexture::update(
    const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    if (m_name == 0)
        return upload(pixels, size, pixelFormat, bytesPerRow, bottomUp);
    if (size == nullptr || pixelFormat == kNBitmapFormatRGB555)
        return -1;
    gl().BindTexture(GL_TEXTURE_2D, m_name);
    const bool widened = widensShortPixels(pixelFormat);
    UploadFormat format = uploadFormat(widened ? kNBitmapFormatBGRA32 : pixelFormat);
    // The same picture size and format: replace the pixels in place rather than the storage.
    bool inPlace = m_hasContent && !m_createdEmpty && m_target == GL_TEXTURE_2D && pixelFormat == m_pixelFormat
        && size->width == m_size.width && size->height == m_size.height;
    m_pixelFormat = pixelFormat;
    const void* data = widened ? widen(pixels, size->width, size->height, bytesPerRow, bottomUp)
                               : unpack(pixels, size->width, size->height, pixelFormat, bytesPerRow, bottomUp);
    if (inPlace) {
        gl().TexSubImage2D(
            GL_TEXTURE_2D, 0, 0, 0, GLsizei(size->width), GLsizei(size->height), format.format, format.type, data);
        return 0;
    }
    gl().TexImage2D(GL_TEXTURE_2D, 0, format.internalFormat, GLsizei(size->width), GLsizei(size->height), 0,
        format.format, format.type, data);
    m_size = *size;
    if (!allocated()) {
        m_hasContent = false;
        return -1;
    }
    return 0;
}

int32_t NGLOpenGLTexture::updateRect(
    const void* pixels, const NIntRect* rect, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    if (m_name == 0)
        return kNGLResultNotReady;
    if (rect == nullptr || rect->x < 0 || rect->width < 1 || rect->x + rect->width > m_size.width || rect->y < 0
        || rect->height < 1 || rect->y + rect->height > m_size.height)
        return kNGLResultInvalidArguments;
    if (pixelFormat != m_pixelFormat)
        return -1;
    gl().BindTexture(GL_TEXTURE_2D, m_name);
    const bool widened = widensShortPixels(pixelFormat);
    UploadFormat format = uploadFormat(widened ? kNBitmapFormatBGRA32 : pixelFormat);
    const void* data = widened ? widen(pixels, rect->width, rect->height, bytesPerRow, bottomUp)
                               : unpack(pixels, rect->width, rect->height, pixelFormat, bytesPerRow, bottomUp);
    gl().TexSubImage2D(GL_TEXTURE_2D, 0, GLint(rect->x), GLint(rect->y), GLsizei(rect->width), GLsizei(rect->height),
        format.format, format.type, data);
    return 0;
}

int32_t NGLOpenGLTexture::setCubeBitmaps(NBitmap* bitmaps[6])
{
    for (int face = 0; face < 6; ++face) {
        if (bitmaps[face] == nullptr) {
            m_hasContent = false;
            return -1;
        }
    }
    const void* pixels[6];
    for (int face = 0; face < 6; ++face) {
        bitmaps[face]->lock();
        pixels[face] = bitmaps[face]->data();
    }
    NIntSize size = bitmaps[0]->size();
    int32_t result
        = uploadCube(pixels, &size, bitmaps[0]->format(), uint64_t(bitmaps[0]->bytesPerRow()), bitmaps[0]->bottomUp());
    for (int face = 5; face >= 0; --face)
        bitmaps[face]->unlock();
    return result;
}

int32_t NGLOpenGLTexture::uploadCube(
    const void* pixels[6], const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
{
    if (size == nullptr || pixelFormat == kNBitmapFormatRGB555)
        return -1;
    m_target = GL_TEXTURE_CUBE_MAP;
    bindForUpload();
    m_pixelFormat = pixelFormat;
    UploadFormat format = uploadFormat(pixelFormat);
    // Faces 4 and 5 are given as positive then negative z; OpenGL takes negative z first here.
    static const struct {
        int source;
        GLenum face;
    } kFaces[6] = { { 0, GL_TEXTURE_CUBE_MAP_NEGATIVE_X }, { 1, GL_TEXTURE_CUBE_MAP_POSITIVE_X },
        { 2, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y }, { 3, GL_TEXTURE_CUBE_MAP_POSITIVE_Y },
        { 5, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z }, { 4, GL_TEXTURE_CUBE_MAP_POSITIVE_Z } };
    for (const auto& face : kFaces) {
        const void* data = unpack(pixels[face.source], size->width, size->height, pixelFormat, bytesPerRow, bottomUp);
        gl().TexImage2D(face.face, 0, format.internalFormat, GLsizei(size->width), GLsizei(size->height), 0,
            format.format, format.type, data);
    }
    m_staging.clear();
    m_size = *size;
    if (!allocated()) {
        m_hasContent = false;
        return -1;
    }
    m_hasContent = true;
    return 0;
}

void NGLOpenGLTexture::setFilter(int32_t filter)
{
    NGLTexture::setFilter(filter);
    if (m_hasContent && m_name != 0 && uint32_t(filter) != m_appliedFilter) {
        gl().BindTexture(m_target, m_name);
        applyParameters();
    }
}

int32_t NGLOpenGLTexture::restore()
{
    // The context that owned the name is gone: forget it without deleting.
    m_name = 0;
    if (m_sourceBitmap != nullptr)
        return setBitmap(NSmartPtr<NBitmap>(m_sourceBitmap));
    if (m_createdEmpty)
        return createEmpty(&m_size);
    return 0;
}

// ---- Frame buffers

NGLOpenGLFrameBuffer::~NGLOpenGLFrameBuffer()
{
    releaseGPU();
}

const NGLGLFunctions& NGLOpenGLFrameBuffer::gl() const
{
    return nglGLFunctions(m_stateManager);
}

int32_t NGLOpenGLFrameBuffer::unload()
{
    releaseGPU();
    return 0;
}

int32_t NGLOpenGLFrameBuffer::reload()
{
    create(m_wantsDepth, m_wantsStencil);
    if (m_texture != nullptr)
        attachTexture(m_texture);
    return 0;
}

void NGLOpenGLFrameBuffer::releaseGPU()
{
    if (m_frameBufferName != 0)
        gl().DeleteFramebuffers(1, &m_frameBufferName);
    if (m_depthRenderBuffer != 0)
        gl().DeleteRenderbuffers(1, &m_depthRenderBuffer);
    if (m_stencilRenderBuffer != 0)
        gl().DeleteRenderbuffers(1, &m_stencilRenderBuffer);
    m_frameBufferName = 0;
    m_depthRenderBuffer = 0;
    m_stencilRenderBuffer = 0;
    m_attachedWidth = 0;
    m_attachedHeight = 0;
}

int32_t NGLOpenGLFrameBuffer::create(bool depth, bool stencil)
{
    m_wantsDepth = depth;
    m_wantsStencil = stencil;
    gl().GenFramebuffers(1, &m_frameBufferName);
    m_depthRenderBuffer = 0;
    m_stencilRenderBuffer = 0;
    // Depth with stencil shares one packed render buffer, the form drivers support.
    if (depth || stencil)
        gl().GenRenderbuffers(1, depth ? &m_depthRenderBuffer : &m_stencilRenderBuffer);
    return 0;
}

int32_t NGLOpenGLFrameBuffer::attachTexture(NGLTexture* texture)
{
    auto* openGL = queryInterfaceAs<NGLOpenGLTexture>(texture);
    if (openGL == nullptr)
        return kNGLResultInvalidArguments;
    GLint savedFrame = -1, savedRender = -1;
    gl().GetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFrame);
    gl().GetIntegerv(GL_RENDERBUFFER_BINDING, &savedRender);
    gl().BindFramebuffer(GL_FRAMEBUFFER, m_frameBufferName);
    gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, openGL->name(), 0);
    NIntSize size = openGL->size();
    if (size.width != m_attachedWidth || size.height != m_attachedHeight) {
        GLuint buffer = m_depthRenderBuffer != 0 ? m_depthRenderBuffer : m_stencilRenderBuffer;
        if (buffer != 0) {
            GLenum storage = m_wantsDepth && m_wantsStencil ? GL_DEPTH24_STENCIL8
                : m_wantsDepth                              ? GL_DEPTH_COMPONENT24
                                                            : GL_STENCIL_INDEX8;
            GLenum attachment = m_wantsDepth && m_wantsStencil ? GL_DEPTH_STENCIL_ATTACHMENT
                : m_wantsDepth                                 ? GL_DEPTH_ATTACHMENT
                                                               : GL_STENCIL_ATTACHMENT;
            gl().BindRenderbuffer(GL_RENDERBUFFER, buffer);
            gl().RenderbufferStorage(GL_RENDERBUFFER, storage, GLsizei(size.width), GLsizei(size.height));
            gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, buffer);
        }
    }
    int32_t result = 0;
    if (checksErrors(m_stateManager)
        && (gl().CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE
            || !checkedSucceeded(m_stateManager)))
        result = -1;
    gl().BindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFrame));
    gl().BindRenderbuffer(GL_RENDERBUFFER, GLuint(savedRender));
    if (result != 0)
        return result;
    m_attachedWidth = size.width;
    m_attachedHeight = size.height;
    return 0;
}

// ---- Vertex buffers

NGLOpenGLVertexBuffer::~NGLOpenGLVertexBuffer()
{
    releaseGPU();
}

const NGLGLFunctions& NGLOpenGLVertexBuffer::gl() const
{
    return nglGLFunctions(m_stateManager);
}

void NGLOpenGLVertexBuffer::releaseGPU()
{
    if (m_vertexBufferName != 0)
        gl().DeleteBuffers(1, &m_vertexBufferName);
    if (m_indexBufferName != 0)
        gl().DeleteBuffers(1, &m_indexBufferName);
    m_vertexBufferName = 0;
    m_indexBufferName = 0;
}

int32_t NGLOpenGLVertexBuffer::create(const NGLVertexFormat* format, const float* vertices, uint32_t vertexFloats,
    const uint32_t* indices, uint32_t indexCount)
{
    releaseGPU();
    m_format = format;
    m_vertexFloats = vertexFloats;
    m_indexCount = indexCount;
    bool dynamicVertices = format != nullptr && format->dynamicVertices;
    bool dynamicIndices = format != nullptr && format->dynamicIndices;
    if (vertices != nullptr) {
        gl().GenBuffers(1, &m_vertexBufferName);
        gl().BindBuffer(GL_ARRAY_BUFFER, m_vertexBufferName);
        gl().BufferData(
            GL_ARRAY_BUFFER, GLsizeiptr(vertexFloats) * 4, vertices, dynamicVertices ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    }
    if (indices != nullptr) {
        gl().GenBuffers(1, &m_indexBufferName);
        gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBufferName);
        gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount) * 4, indices,
            dynamicIndices ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    }
    if (!checkedSucceeded(m_stateManager)) {
        releaseGPU();
        return -1;
    }
    return 0;
}

int32_t NGLOpenGLVertexBuffer::bind()
{
    gl().BindBuffer(GL_ARRAY_BUFFER, m_vertexBufferName);
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBufferName);
    return 0;
}

int32_t NGLOpenGLVertexBuffer::bindVertices()
{
    gl().BindBuffer(GL_ARRAY_BUFFER, m_vertexBufferName);
    return 0;
}

int32_t NGLOpenGLVertexBuffer::bindIndices()
{
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBufferName);
    return 0;
}

GLenum NGLOpenGLVertexBuffer::mode(int32_t primitive)
{
    switch (primitive) {
    case 1:
        return GL_LINES;
    case 2:
        return GL_LINE_STRIP;
    case 3:
        return GL_LINE_LOOP;
    case 4:
        return GL_TRIANGLES;
    case 5:
        return GL_TRIANGLE_FAN;
    case 6:
        return GL_TRIANGLE_STRIP;
    default:
        return GL_POINTS;
    }
}

int32_t NGLOpenGLVertexBuffer::draw(int32_t primitive)
{
    return draw(primitive, m_indexCount);
}

int32_t NGLOpenGLVertexBuffer::draw(int32_t primitive, uint32_t count)
{
    return draw(primitive, count, 0);
}

int32_t NGLOpenGLVertexBuffer::draw(int32_t primitive, uint32_t count, uint32_t first)
{
    if (m_indexBufferName != 0)
        gl().DrawElements(
            mode(primitive), GLsizei(count), GL_UNSIGNED_INT, reinterpret_cast<const void*>(uintptr_t(first)));
    else
        gl().DrawArrays(mode(primitive), 0, GLsizei(count));
    return 0;
}

int32_t NGLOpenGLVertexBuffer::setAttributes(NGLProgram* program, uint32_t firstFloat)
{
    auto* openGL = queryInterfaceAs<NGLOpenGLProgram>(program);
    if (openGL == nullptr || m_format == nullptr)
        return kNGLResultInvalidArguments;
    m_format->forEachAttribute(firstFloat,
        [&](uint32_t attribute, uint32_t group, uint32_t count, uint32_t strideBytes, uint32_t offsetBytes) {
            openGL->bindVertexAttribute(attribute, group, count, strideBytes / 4, offsetBytes);
        });
    return 0;
}

int32_t NGLOpenGLVertexBuffer::updateVertices(const float* vertices, uint32_t offset, uint32_t count)
{
    if (m_vertexBufferName == 0)
        return 0;
    gl().BindBuffer(GL_ARRAY_BUFFER, m_vertexBufferName);
    gl().BufferSubData(GL_ARRAY_BUFFER, GLintptr(offset) * 4, GLsizeiptr(count) * 4, vertices);
    return 0;
}

int32_t NGLOpenGLVertexBuffer::updateIndices(const uint32_t* indices, uint32_t offset, uint32_t count)
{
    if (m_indexBufferName == 0)
        return 0;
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBufferName);
    gl().BufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(offset) * 4, GLsizeiptr(count) * 4, indices);
    return 0;
}

int32_t NGLOpenGLVertexBuffer::replace(
    const float* vertices, uint32_t vertexFloats, const uint32_t* indices, uint32_t indexCount)
{
    if (m_format == nullptr || vertexFloats != m_vertexFloats || indexCount != m_indexCount)
        return -1;
    return create(m_format, vertices, vertexFloats, indices, indexCount);
}
