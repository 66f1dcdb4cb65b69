// The OpenGL state manager: each state operation becomes OpenGL calls on the current context, with a
// cache of what it set so that repeated settings cost nothing, the window's binding kept across
// off-screen targets, and the driver's capabilities.
#pragma once

#include "ngl/NGLStateManager.h"
#include "ngl/opengl/NGLGLFunctions.h"

class NGLOpenGLContext;

class NGLOpenGLStateManager : public NGLStateManager {
    N_CLASS_NAME(NGLOpenGLStateManager)
public:
    N_QUERY_INTERFACE(NGLStateManager)

    // Registers the back-end's classes under their interfaces; the OpenGL contexts call it when they are
    // made, so a program that draws with the recording back-end instead never meets them. Idempotent.
    static void registerBackend();

    void setContext(NGLContext* context) override;
    int32_t bindFrameBuffer(NGLFrameBuffer* frameBuffer) override;
    int32_t unbindFrameBuffer() override;
    void resetState() override;
    int32_t beginPresentableFrame() override { return 0; }
    int32_t endFrame(int32_t) override { return 0; }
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
    bool isFrontFaceCounterClockwise() override { return m_frontFaceCounterClockwise; }
    void setFrontFaceCounterClockwise(bool on) override;
    int32_t maxVertexUniformComponents() override;
    int32_t maxFragmentUniformComponents() override;
    NIntSize maxTextureSize() override;
    NIntSize maxViewportSize() override;
    int32_t isFeatureSupported(int32_t feature) override;
    int32_t setPolygonOffsetFill(bool on) override;
    void setScissorTest(bool on) override;
    void setScissorRect(const NRect* rect) override;
    void setStencilTest(bool on) override;
    void setStencilFunc(int32_t function, int32_t reference, uint32_t mask) override;
    void setStencilOp(int32_t stencilFail, int32_t depthFail, int32_t pass) override;
    void setStencilMask(uint32_t mask) override;
    void setClearStencil(int32_t value) override;
    int32_t rendererType() override { return kNGLRendererOpenGL; }
    NSmartPtr<NGLFrameBuffer> createFrameBuffer() override;
    NSmartPtr<NGLProgram> createProgram() override;
    NSmartPtr<NGLTexture> createTexture() override;
    NSmartPtr<NGLVertexBuffer> createVertexBuffer() override;

    // The entry points of the context's current table (an inert one without an OpenGL context).
    const NGLGLFunctions& gl() const;

    // Whether allocations are followed by a glGetError check and attachments by a completeness test; on
    // in debug builds, which the tests are.
    bool checksErrors() const { return m_checksErrors; }
    void setChecksErrors(bool on) { m_checksErrors = on; }
    // With the checks on: false (and the error drained) when OpenGL reports one since the last call.
    bool succeeded() const;

    // Whether a vendor text names ATI or AMD as a whole word, in any case.
    static bool isATIVendor(const std::string& text);
    bool isATIDriver();
    bool targetHasAlpha() override;
    // Whether a renderer text names one of Mesa's software rasterisers (llvmpipe, softpipe, swrast).
    static bool isSoftwareRenderer(const std::string& text);
    // The context draws on the processor: its BGRA32 textures are copied without conversion when drawn unscaled,
    // where a 16-bit one takes the general, many times slower, shader path.
    bool isSoftwareDriver();
    // Takes the answer instead of the renderer's text: tests on llvmpipe ask for the other drivers' path too.
    void setSoftwareDriver(bool software)
    {
        m_softwareDriver = software;
        m_rendererTested = true;
    }

private:
    int32_t uniformComponents(GLenum name);

    NGLOpenGLContext* m_glContext = nullptr;
    int32_t m_savedFrameBuffer = -1;
    int32_t m_savedRenderBuffer = -1;
    bool m_depthTest = false;
    bool m_depthWrite = false;
    int32_t m_viewport[4] = { 0, 0, 0, 0 };
    float m_lineWidth = 0;
    int32_t m_blendMode = 0;
    int32_t m_blendFactors[4] = { 0, 0, 0, 0 };
    bool m_culling = false;
    bool m_polygonOffsetFill = false;
    bool m_scissorTest = false;
    bool m_stencilTest = false;
    bool m_frontFaceCounterClockwise = true;
    int8_t m_derivativesSupport = 0;
    bool m_atiDriver = false;
    bool m_vendorTested = false;
    bool m_softwareDriver = false;
    bool m_rendererTested = false;
#ifdef NDEBUG
    bool m_checksErrors = false;
#else
    bool m_checksErrors = true;
#endif
};

// The entry points a resource of this back-end reaches through its state manager.
const NGLGLFunctions& nglGLFunctions(NGLStateManager* stateManager);
