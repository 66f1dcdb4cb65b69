// The OpenGL resources: textures (2D or cube, filled from bitmap pixels), frame buffer objects that
// render into a texture, and the vertex and index buffers of one mesh.
#pragma once

#include <vector>

#include "ngl/NGLPlatformObject.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/opengl/NGLGLFunctions.h"

class NGLOpenGLTexture : public NGLTexture {
    N_CLASS_NAME(NGLOpenGLTexture)
public:
    N_QUERY_INTERFACE(NGLTexture)

    ~NGLOpenGLTexture() override;

    int32_t unload() override;
    int32_t reload() override;
    void releaseGPU() override;
    int32_t createEmpty(const NIntSize* size) override;
    int32_t setBitmap(NBitmap* bitmap) override;
    int32_t upload(
        const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp) override;
    int32_t update(
        const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp) override;
    int32_t updateRect(
        const void* pixels, const NIntRect* rect, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp) override;
    int32_t setCubeBitmaps(NBitmap* bitmaps[6]) override;
    int32_t uploadCube(
        const void* pixels[6], const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp) override;
    bool isFlipped() override { return true; }
    void setFilter(int32_t filter) override;
    int32_t restore() override;

    uint32_t target() const { return m_target; }
    uint32_t name() const { return m_name; }
    // The rows staged for the last bottom-up unpacking (emptied after full uploads).
    const std::vector<uint8_t>& staging() const { return m_staging; }

private:
    const NGLGLFunctions& gl() const;
    // Generates or binds the name on the target, setting the parameters for a new name or a new filter.
    void bindForUpload();
    void applyParameters();
    // Sets the unpacking state; answers the pixels OpenGL should read (the caller's or the staging rows).
    const void* unpack(
        const void* pixels, int64_t width, int64_t height, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp);
    // A software driver draws 16-bit pixels through BGRA32 textures: they are widened as they are uploaded.
    bool widensShortPixels(int32_t pixelFormat) const;
    // The 16-bit rows widened into the staging rows, the unpacking state set for them; answers the staging rows.
    const void* widen(const void* pixels, int64_t width, int64_t height, uint64_t bytesPerRow, bool bottomUp);
    // With the state manager's checks: false when OpenGL refused the last allocation.
    bool allocated() const;

    NSmartPtr<NBitmap> m_sourceBitmap;
    uint32_t m_target = GL_TEXTURE_2D;
    uint32_t m_name = 0;
    std::vector<uint8_t> m_staging;
    uint32_t m_appliedFilter = 0;
    bool m_createdEmpty = false;
};

class NGLOpenGLFrameBuffer : public NGLFrameBuffer {
    N_CLASS_NAME(NGLOpenGLFrameBuffer)
public:
    N_QUERY_INTERFACE(NGLFrameBuffer)

    ~NGLOpenGLFrameBuffer() override;

    int32_t unload() override;
    int32_t reload() override;
    void releaseGPU() override;
    int32_t create(bool depth, bool stencil) override;
    int32_t attachTexture(NGLTexture* texture) override;
    int32_t detachTexture(NGLTexture*) override { return 0; }

    uint32_t frameBufferName() const { return m_frameBufferName; }

private:
    const NGLGLFunctions& gl() const;

    bool m_wantsDepth = false;
    bool m_wantsStencil = false;
    uint32_t m_frameBufferName = 0;
    // Holds the combined depth and stencil storage when both are wanted.
    uint32_t m_depthRenderBuffer = 0;
    uint32_t m_stencilRenderBuffer = 0;
    int64_t m_attachedWidth = 0;
    int64_t m_attachedHeight = 0;
};

class NGLOpenGLVertexBuffer : public NGLVertexBuffer {
    N_CLASS_NAME(NGLOpenGLVertexBuffer)
public:
    N_QUERY_INTERFACE(NGLVertexBuffer)

    ~NGLOpenGLVertexBuffer() override;

    void releaseGPU() override;
    int32_t create(const NGLVertexFormat* format, const float* vertices, uint32_t vertexFloats, const uint32_t* indices,
        uint32_t indexCount) override;
    int32_t bind() override;
    int32_t bindVertices() override;
    int32_t bindIndices() override;
    int32_t draw(int32_t primitive) override;
    int32_t draw(int32_t primitive, uint32_t count) override;
    int32_t draw(int32_t primitive, uint32_t count, uint32_t first) override;
    int32_t setAttributes(NGLProgram* program, uint32_t firstFloat) override;
    int32_t updateVertices(const float* vertices, uint32_t offset, uint32_t count) override;
    int32_t updateIndices(const uint32_t* indices, uint32_t offset, uint32_t count) override;
    int32_t replace(
        const float* vertices, uint32_t vertexFloats, const uint32_t* indices, uint32_t indexCount) override;

private:
    const NGLGLFunctions& gl() const;
    static GLenum mode(int32_t primitive);

    const NGLVertexFormat* m_format = nullptr;
    uint32_t m_vertexFloats = 0;
    uint32_t m_indexCount = 0;
    uint32_t m_vertexBufferName = 0;
    uint32_t m_indexBufferName = 0;
};
