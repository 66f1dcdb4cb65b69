// The abstract GPU interface of a drawing surface: the context with its parameters and the state
// manager, which creates GPU resources, keeps weak registries of them and frames each picture. The
// order of the virtual operations is the contract with the back-ends; an operation a back-end does
// not offer answers -7.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLMath.h"

class NGLEffect;
class NGLFrameBuffer;
class NGLModel;
class NGLProgram;
class NGLTexture;
class NGLVertexBuffer;

inline constexpr int32_t kNGLResultNotImplemented = -7;
inline constexpr int32_t kNGLResultInvalidArguments = -5;
inline constexpr int32_t kNGLResultNotReady = -120;

enum NGLRendererType : int32_t {
    kNGLRendererOpenGL = 0,
    kNGLRendererDirectX9 = 1,
    kNGLRendererDirectX11 = 2,
    kNGLRendererMetal = 3,
};

// The parameters of a drawing surface, copied by value.
struct NGLContextParams {
    int32_t rendererType = kNGLRendererOpenGL;
    int32_t second = 0;
    int32_t third = 0;
    int32_t fourth = 0;
    // In a picking pass a root tree draws into a frame buffer of its own when this is not 1.
    int32_t fifth = 1;
    bool depthBuffer = false;
    bool secondFlag = false;
    bool thirdFlag = false;
    bool fourthFlag = false;
    float contentScale = 1;
    float imageScale = 1;
    float textScale = 1;

    NGLContextParams() = default;
    NGLContextParams(int32_t rendererType, int32_t second, int32_t third, int32_t fourth, int32_t fifth,
        bool depthBuffer, bool secondFlag, bool thirdFlag, bool fourthFlag, float contentScale, float imageScale,
        float textScale)
        : rendererType(rendererType)
        , second(second)
        , third(third)
        , fourth(fourth)
        , fifth(fifth)
        , depthBuffer(depthBuffer)
        , secondFlag(secondFlag)
        , thirdFlag(thirdFlag)
        , fourthFlag(fourthFlag)
        , contentScale(contentScale)
        , imageScale(imageScale)
        , textScale(textScale)
    {
    }
};

// The platform drawing context.
class NGLContext : public NObject {
    N_CLASS_NAME(NGLContext)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLContext> create(const NGLContextParams& params);

    virtual void setParams(const NGLContextParams* params) { m_params = *params; }
    // Implementations take their lock and make the context current.
    virtual void lock() { }
    virtual void unlock() { }
    // False while the platform context behind it does not exist yet (a widget's, before it is shown).
    virtual bool isReady() const { return true; }

    NGLContextParams m_params;
};

// A uniform of a program: a location (negative when the program has none) and back-end data.
struct NGLUniformHandle {
    int32_t location = -1;
    int32_t data = 0;
};

class NGLStateManager : public NObject {
    N_CLASS_NAME(NGLStateManager)
public:
    N_QUERY_INTERFACE(NObject)

    enum ClearBits : uint32_t { kClearColor = 1, kClearDepth = 2, kClearStencil = 4 };
    enum BlendMode : int32_t {
        kBlendOff = 0,
        kBlendAlpha = 1,
        kBlendPremultiplied = 2,
        kBlendCopy = 3,
        kBlendCustom = 4
    };
    enum RestoreBits : uint32_t { kRestoreTextures = 1, kRestoreModels = 2, kRestoreEffects = 4 };

    // The state manager registered for the context's renderer type, reset; null when there is none.
    static NSmartPtr<NGLStateManager> create(NGLContext* context);

    NGLStateManager();
    ~NGLStateManager() override;

    virtual void setContext(NGLContext* context);
    virtual int32_t bindFrameBuffer(NGLFrameBuffer* frameBuffer) = 0;
    virtual int32_t unbindFrameBuffer() = 0;
    virtual void releaseResources();
    virtual void resetState();
    virtual int32_t beginFrame(bool presentable);
    virtual int32_t beginPresentableFrame() = 0;
    virtual int32_t endFrame(int32_t flags) = 0;
    virtual void setFrameBuffer(NGLFrameBuffer* frameBuffer);
    virtual int32_t surfaceQuery() { return 1; }
    virtual void setClearColor(float red, float green, float blue, float alpha) = 0;
    virtual void clear(uint32_t mask) = 0;
    virtual bool isDepthTestEnabled() = 0;
    virtual void setDepthTest(bool on) = 0;
    virtual bool isDepthWriteEnabled() = 0;
    virtual void setDepthWrite(bool on) = 0;
    virtual void getViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height) = 0;
    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual int32_t readPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out, int32_t nativeOrder)
        = 0;
    virtual int32_t setLineWidth(float width) = 0;
    virtual int32_t blendMode() = 0;
    virtual void setBlendMode(int32_t mode) = 0;
    virtual void getBlendFunc(int32_t* srcColour, int32_t* dstColour, int32_t* srcAlpha, int32_t* dstAlpha) = 0;
    virtual void setBlendFunc(int32_t srcColour, int32_t dstColour, int32_t srcAlpha, int32_t dstAlpha) = 0;
    // Whether the frame buffer drawn into keeps an alpha channel (an off-screen target does; a window may not).
    virtual bool targetHasAlpha() { return true; }
    virtual bool isCullingEnabled() = 0;
    virtual void setCulling(bool on) = 0;
    virtual bool isFrontFaceCounterClockwise() = 0;
    virtual void setFrontFaceCounterClockwise(bool on) = 0;
    virtual int32_t maxVertexUniformComponents() = 0;
    virtual int32_t maxFragmentUniformComponents() = 0;
    virtual NIntSize maxTextureSize() = 0;
    virtual NIntSize maxViewportSize() = 0;
    virtual int32_t isFeatureSupported(int32_t feature) = 0;
    virtual int32_t setPolygonOffsetFill(bool on) = 0;
    virtual void setScissorTest(bool on) = 0;
    virtual void setScissorRect(const NRect* rect) = 0;
    virtual void setStencilTest(bool on) = 0;
    virtual void setStencilFunc(int32_t function, int32_t reference, uint32_t mask) = 0;
    virtual void setStencilOp(int32_t stencilFail, int32_t depthFail, int32_t pass) = 0;
    virtual void setStencilMask(uint32_t mask) = 0;
    virtual void setClearStencil(int32_t value) = 0;
    virtual NGLMatrix4 orthoForRect(const NRect* rect);
    virtual NGLMatrix4 ortho(float left, float right, float bottom, float top, float depthMin, float depthMax);
    virtual NGLMatrix4 projectionAdjustment() { return NGLMatrix4::identity(); }
    virtual int32_t rendererType() = 0;
    virtual NSmartPtr<NGLFrameBuffer> createFrameBuffer() = 0;
    virtual NSmartPtr<NGLProgram> createProgram() = 0;
    virtual NSmartPtr<NGLTexture> createTexture() = 0;
    virtual NSmartPtr<NGLVertexBuffer> createVertexBuffer() = 0;
    virtual int32_t restoreResources(uint32_t mask);
    virtual void unloadResources();
    virtual void reloadResources();

    // Weak registries, under the mutex: adding appends, removing drops the first occurrence.
    void registerTexture(NGLTexture* texture);
    void unregisterTexture(NGLTexture* texture);
    void registerModel(NGLModel* model);
    void unregisterModel(NGLModel* model);
    void registerEffect(NGLEffect* effect);
    void unregisterEffect(NGLEffect* effect);
    void registerFrameBuffer(NGLFrameBuffer* frameBuffer);
    void unregisterFrameBuffer(NGLFrameBuffer* frameBuffer);
    uint64_t textureCount();

    NSmartPtr<NGLFrameBuffer> currentFrameBuffer();
    // Used by render trees after drawing into a frame buffer of their own.
    void dropFrameBuffer();

    // Objects the GPU may still use: kept until the frame that used them has completed.
    void releaseLater(NObject* object);
    void commitReleases();
    void purgeReleases();

    void pushBlendState();
    void popBlendState();

    NGLContext* context() const { return m_context.get(); }
    NRecursiveMutex& mutex() { return m_mutex; }

private:
    struct BlendState {
        int32_t mode;
        int32_t srcColour, dstColour, srcAlpha, dstAlpha;
    };
    template <class T> std::vector<T*> snapshot(const std::vector<T*>& registry);

    NRecursiveMutex m_mutex;
    NSmartPtr<NGLFrameBuffer> m_frameBuffer;
    std::vector<NGLTexture*> m_textures;
    std::vector<NGLModel*> m_models;
    std::vector<NGLEffect*> m_effects;
    std::vector<NGLFrameBuffer*> m_frameBuffers;
    NSmartPtr<NGLContext> m_context;
    std::vector<BlendState> m_blendStack;
    NSmartPtr<NMutableArray> m_pendingReleases;
    NSmartPtr<NMutableArray> m_inFlightReleases;
};
