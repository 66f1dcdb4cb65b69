// A GPU back-end that draws nothing: each resource logs its calls into its state manager's log and keeps
// the state that queries answer, so the engine runs without a GPU. For tests and zvtool only. It stands
// in for the OpenGL back-end (renderer type 0) and follows that back-end's answers.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ngl/NGLPlatformObject.h"

class NGLRecordingStateManager : public NGLStateManager {
    N_CLASS_NAME(NGLRecordingStateManager)
public:
    N_QUERY_INTERFACE(NGLStateManager)

    // Registers under "NGLOpenGLStateManager" the first time it is called; idempotent.
    static void registerBackend();

    void setContext(NGLContext* context) override;
    int32_t bindFrameBuffer(NGLFrameBuffer* frameBuffer) override;
    int32_t unbindFrameBuffer() override;
    void resetState() override;
    int32_t beginPresentableFrame() override;
    int32_t endFrame(int32_t flags) override;
    void setClearColor(float red, float green, float blue, float alpha) override;
    void clear(uint32_t mask) override;
    bool isDepthTestEnabled() override { return m_depthTest; }
    void setDepthTest(bool on) override;
    bool isDepthWriteEnabled() override { return m_depthWrite; }
    void setDepthWrite(bool on) override;
    void getViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height) override;
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t readPixels(
        int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out, int32_t nativeOrder) override;
    int32_t setLineWidth(float width) override;
    int32_t blendMode() override { return m_blendMode; }
    void setBlendMode(int32_t mode) override;
    void getBlendFunc(int32_t* srcColour, int32_t* dstColour, int32_t* srcAlpha, int32_t* dstAlpha) override;
    void setBlendFunc(int32_t srcColour, int32_t dstColour, int32_t srcAlpha, int32_t dstAlpha) override;
    bool isCullingEnabled() override { return m_culling; }
    void setCulling(bool on) override;
    bool isFrontFaceCounterClockwise() override { return m_counterClockwise; }
    void setFrontFaceCounterClockwise(bool on) override;
    int32_t maxVertexUniformComponents() override { return 1024; }
    int32_t maxFragmentUniformComponents() override { return 1024; }
    NIntSize maxTextureSize() override { return { 16384, 16384 }; }
    NIntSize maxViewportSize() override { return { 16384, 16384 }; }
    int32_t isFeatureSupported(int32_t feature) override { return feature == 0 ? 1 : 0; }
    int32_t setPolygonOffsetFill(bool on) override;
    void setScissorTest(bool on) override;
    void setScissorRect(const NRect* rect) override;
    void setStencilTest(bool on) override;
    void setStencilFunc(int32_t function, int32_t reference, uint32_t mask) override;
    void setStencilOp(int32_t stencilFail, int32_t depthFail, int32_t pass) override;
    void setStencilMask(uint32_t mask) override;
    void setClearStencil(int32_t value) override;
    int32_t rendererType() override { return m_rendererType; }
    NSmartPtr<NGLFrameBuffer> createFrameBuffer() override;
    NSmartPtr<NGLProgram> createProgram() override;
    NSmartPtr<NGLTexture> createTexture() override;
    NSmartPtr<NGLVertexBuffer> createVertexBuffer() override;

    void record(const std::string& call) { calls.push_back(call); }
    std::vector<std::string> calls;
    // What readPixels answers for every pixel: red, green, blue, alpha bytes in memory order.
    uint32_t readColor = 0;

private:
    int32_t m_rendererType = kNGLRendererOpenGL;
    bool m_depthTest = false;
    bool m_depthWrite = true;
    int32_t m_viewport[4] = { 0, 0, 0, 0 };
    float m_lineWidth = 1;
    int32_t m_blendMode = kBlendOff;
    int32_t m_blendFunc[4] = { 1, 0, 1, 0 };
    bool m_culling = false;
    bool m_counterClockwise = true;
    bool m_polygonOffset = false;
    bool m_scissor = false;
    bool m_stencil = false;
};

class NGLRecordingTexture : public NGLTexture {
    N_CLASS_NAME(NGLRecordingTexture)
public:
    N_QUERY_INTERFACE(NGLTexture)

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

    // Whether a (pretend) GPU texture exists.
    bool hasGPUObject() const { return m_gpuObject; }
    NBitmap* sourceBitmap() const { return m_bitmap.get(); }

private:
    void record(const std::string& call);

    bool m_gpuObject = false;
    bool m_madeEmpty = false;
    NSmartPtr<NBitmap> m_bitmap;
};

class NGLRecordingFrameBuffer : public NGLFrameBuffer {
    N_CLASS_NAME(NGLRecordingFrameBuffer)
public:
    N_QUERY_INTERFACE(NGLFrameBuffer)

    int32_t unload() override;
    int32_t reload() override;
    void releaseGPU() override;
    int32_t create(bool depth, bool stencil) override;
    int32_t attachTexture(NGLTexture* texture) override;
    int32_t detachTexture(NGLTexture* texture) override;

private:
    void record(const std::string& call);

    bool m_depth = false;
    bool m_stencil = false;
    NIntSize m_attachmentSize {};
};

class NGLRecordingVertexBuffer : public NGLVertexBuffer {
    N_CLASS_NAME(NGLRecordingVertexBuffer)
public:
    N_QUERY_INTERFACE(NGLVertexBuffer)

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
    void record(const std::string& call);

    bool m_created = false;
    NGLVertexFormat m_format;
    uint32_t m_vertexFloats = 0;
    uint32_t m_indexCount = 0;
};

class NGLRecordingProgram : public NGLProgram {
    N_CLASS_NAME(NGLRecordingProgram)
public:
    N_QUERY_INTERFACE(NGLProgram)

    int32_t unload() override { return 0; }
    int32_t reload() override { return 0; }
    void releaseGPU() override;
    // Declares the uniforms the sources declare ("uniform TYPE NAME"), as a compiler would report them.
    int32_t buildFromSources(NString* vertexSource, NString* fragmentSource) override;
    int32_t buildFromByteCode(NObject*, NObject*, NObject*) override { return 0; }
    int32_t buildFromSource(NString*) override { return 0; }
    int32_t buildFromFunctionNames(NString*, NString*, NDictionary*) override { return 0; }
    int32_t buildFromLibrary(NData*, NString*, NString*, NDictionary*) override { return kNGLResultNotImplemented; }
    int32_t rebuildFromSources(NString* vertexSource, NString* fragmentSource) override;
    int32_t rebuildFromByteCode(NObject*, NObject*, NObject*) override { return kNGLResultNotImplemented; }
    int32_t rebuildFromSource(NString*) override { return kNGLResultNotImplemented; }
    int32_t rebuildFromFunctionNames(NString*, NString*, NDictionary*) override { return kNGLResultNotImplemented; }
    int32_t use(int32_t) override;
    int32_t unuse() override;
    NGLUniformHandle uniformLocation(const char* name) override;
    int32_t setMatrix4(NGLUniformHandle handle, const float* values) override;
    int32_t setMatrix3(NGLUniformHandle handle, const float* values) override;
    int32_t setVector4(NGLUniformHandle handle, const float* values) override;
    int32_t setVector4Array(NGLUniformHandle handle, const float* values, int32_t count) override;
    int32_t setVector2(NGLUniformHandle handle, const float* values) override;
    int32_t setVector2Array(NGLUniformHandle handle, const float* values, int32_t count) override;
    int32_t setInt(NGLUniformHandle handle, int32_t value) override;
    int32_t setFloat(NGLUniformHandle handle, float value) override;
    int32_t setFloatArray(NGLUniformHandle handle, const float* values, int32_t count) override;
    int32_t setTexture(NGLUniformHandle handle, NGLTexture* texture, int32_t unit) override;

    const std::string& vertexSource() const { return m_vertexSource; }
    bool hasAttribute(const std::string& name) const
    {
        return std::find(m_attributes.begin(), m_attributes.end(), name) != m_attributes.end();
    }
    const std::string& fragmentSource() const { return m_fragmentSource; }
    // The last float value each uniform took, for tests.
    std::map<std::string, std::vector<float>> values;

private:
    void record(const std::string& call);
    int32_t store(NGLUniformHandle handle, const float* values, size_t count, const char* call);

    std::string m_vertexSource;
    std::string m_fragmentSource;
    std::vector<std::string> m_uniforms;
    std::vector<std::string> m_attributes;
};
