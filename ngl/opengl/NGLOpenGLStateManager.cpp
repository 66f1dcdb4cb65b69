#include "ngl/opengl/NGLOpenGLStateManager.h"

#include <cctype>
#include <cmath>
#include <mutex>

#include "CvShared/core/NClassFactory.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/opengl/NGLOpenGLProgram.h"
#include "ngl/opengl/NGLOpenGLResources.h"

void NGLOpenGLStateManager::registerBackend()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NClassFactory* factory = NClassFactory::shared();
        factory->registerClass(
            NGLOpenGLStateManager::kClassName, NGLStateManager::kClassName,
            []() -> NObject* { return new NGLOpenGLStateManager; }, 1);
        factory->registerClass(
            NGLOpenGLTexture::kClassName, NGLTexture::kClassName, []() -> NObject* { return new NGLOpenGLTexture; }, 1);
        factory->registerClass(
            NGLOpenGLFrameBuffer::kClassName, NGLFrameBuffer::kClassName,
            []() -> NObject* { return new NGLOpenGLFrameBuffer; }, 1);
        factory->registerClass(
            NGLOpenGLVertexBuffer::kClassName, NGLVertexBuffer::kClassName,
            []() -> NObject* { return new NGLOpenGLVertexBuffer; }, 1);
        factory->registerClass(
            NGLOpenGLProgram::kClassName, NGLProgram::kClassName, []() -> NObject* { return new NGLOpenGLProgram; }, 1);
        factory->registerClass(
            NGLOpenGLShadersCreator::kClassName, NGLShaderCreator::kClassName,
            []() -> NObject* { return new NGLOpenGLShadersCreator; }, 1);
    });
}

const NGLGLFunctions& nglGLFunctions(NGLStateManager* stateManager)
{
    auto* openGL = queryInterfaceAs<NGLOpenGLStateManager>(stateManager);
    return openGL != nullptr ? openGL->gl() : NGLGLFunctions::inert();
}

namespace {

GLenum blendFactor(int32_t factor)
{
    switch (factor) {
    case 1:
        return GL_ONE;
    case 2:
        return GL_SRC_ALPHA;
    case 3:
        return GL_ONE_MINUS_SRC_ALPHA;
    case 4:
        return GL_DST_ALPHA;
    case 5:
        return GL_ONE_MINUS_DST_ALPHA;
    default:
        return GL_ZERO;
    }
}

GLenum compareFunction(int32_t index)
{
    static const GLenum kFunctions[8]
        = { GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS };
    return index >= 0 && index < 8 ? kFunctions[index] : 0;
}

GLenum stencilOperation(int32_t index)
{
    static const GLenum kOperations[8]
        = { GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT };
    return index >= 0 && index < 8 ? kOperations[index] : 0;
}

int32_t truncated(double value)
{
    if (!(value > -2147483648.0 && value < 2147483648.0))
        return 0;
    return int32_t(std::trunc(value));
}

} // namespace

const NGLGLFunctions& NGLOpenGLStateManager::gl() const
{
    return m_glContext != nullptr ? m_glContext->functions() : NGLGLFunctions::inert();
}

bool NGLOpenGLStateManager::succeeded() const
{
    if (!m_checksErrors)
        return true;
    bool clean = true;
    // Errors queue up one per kind; drain them so the next check sees only its own.
    for (int i = 0; i < 8; ++i) {
        if (gl().GetError() == GL_NO_ERROR)
            break;
        clean = false;
    }
    return clean;
}

void NGLOpenGLStateManager::setContext(NGLContext* context)
{
    NGLStateManager::setContext(context);
    m_glContext = queryInterfaceAs<NGLOpenGLContext>(context);
}

int32_t NGLOpenGLStateManager::bindFrameBuffer(NGLFrameBuffer* frameBuffer)
{
    NSmartPtr<NGLOpenGLFrameBuffer> openGL(queryInterfaceAs<NGLOpenGLFrameBuffer>(frameBuffer));
    if (openGL == nullptr)
        return kNGLResultInvalidArguments;
    if (m_savedFrameBuffer == -1) {
        // The window's own target, found the first time an off-screen one is bound.
        GLint frame = 0, render = 0;
        gl().GetIntegerv(GL_FRAMEBUFFER_BINDING, &frame);
        gl().GetIntegerv(GL_RENDERBUFFER_BINDING, &render);
        m_savedFrameBuffer = frame;
        m_savedRenderBuffer = render;
    }
    gl().BindFramebuffer(GL_FRAMEBUFFER, openGL->frameBufferName());
    return 0;
}

int32_t NGLOpenGLStateManager::unbindFrameBuffer()
{
    gl().BindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFrameBuffer));
    gl().BindRenderbuffer(GL_RENDERBUFFER, GLuint(m_savedRenderBuffer));
    return 0;
}

void NGLOpenGLStateManager::resetState()
{
    NGLStateManager::resetState();
    m_savedFrameBuffer = -1;
    m_savedRenderBuffer = -1;
    m_depthTest = false;
    m_depthWrite = false;
    std::fill(m_viewport, m_viewport + 4, 0);
    m_lineWidth = 0;
    m_blendMode = 0;
    std::fill(m_blendFactors, m_blendFactors + 4, 0);
    m_culling = false;
    m_polygonOffsetFill = false;
    m_scissorTest = false;
    m_stencilTest = false;
    m_frontFaceCounterClockwise = true;
    m_derivativesSupport = 0;
    m_atiDriver = false;
    m_vendorTested = false;
}

void NGLOpenGLStateManager::setClearColor(float red, float green, float blue, float alpha)
{
    gl().ClearColor(red, green, blue, alpha);
}

void NGLOpenGLStateManager::clear(uint32_t mask)
{
    if (mask == 0)
        return;
    GLbitfield bits = 0;
    if (mask & kClearColor)
        bits |= GL_COLOR_BUFFER_BIT;
    if (mask & kClearDepth)
        bits |= GL_DEPTH_BUFFER_BIT;
    if (mask & kClearStencil)
        bits |= GL_STENCIL_BUFFER_BIT;
    gl().Clear(bits);
}

void NGLOpenGLStateManager::setDepthTest(bool on)
{
    if (on == m_depthTest)
        return;
    on ? gl().Enable(GL_DEPTH_TEST) : gl().Disable(GL_DEPTH_TEST);
    m_depthTest = on;
}

void NGLOpenGLStateManager::setDepthWrite(bool on)
{
    if (on == m_depthWrite)
        return;
    gl().DepthMask(on ? GL_TRUE : GL_FALSE);
    m_depthWrite = on;
}

void NGLOpenGLStateManager::getViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    *x = m_viewport[0];
    *y = m_viewport[1];
    *width = m_viewport[2];
    *height = m_viewport[3];
}

void NGLOpenGLStateManager::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const int32_t next[4] = { x, y, width, height };
    if (std::equal(next, next + 4, m_viewport))
        return;
    gl().Viewport(x, y, width, height);
    std::copy(next, next + 4, m_viewport);
}

int32_t NGLOpenGLStateManager::readPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out, int32_t)
{
    if (out == nullptr || width < 0 || height < 0)
        return kNGLResultInvalidArguments;
    gl().ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    return 0;
}

int32_t NGLOpenGLStateManager::setLineWidth(float width)
{
    if (width == m_lineWidth)
        return 0;
    gl().LineWidth(width);
    m_lineWidth = width;
    return 0;
}

void NGLOpenGLStateManager::setBlendMode(int32_t mode)
{
    if (mode == m_blendMode)
        return;
    m_blendMode = mode;
    switch (mode) {
    case kBlendOff:
        gl().Disable(GL_BLEND);
        break;
    case kBlendAlpha:
        gl().Enable(GL_BLEND);
        gl().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case kBlendPremultiplied:
        gl().Enable(GL_BLEND);
        gl().BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case kBlendCopy:
        gl().Enable(GL_BLEND);
        gl().BlendFunc(GL_ONE, GL_ZERO);
        break;
    case kBlendCustom:
        // The factors stay what OpenGL last received until setBlendFunc.
        gl().Enable(GL_BLEND);
        break;
    default:
        break;
    }
}

void NGLOpenGLStateManager::getBlendFunc(int32_t* srcColour, int32_t* dstColour, int32_t* srcAlpha, int32_t* dstAlpha)
{
    *srcColour = m_blendFactors[0];
    *dstColour = m_blendFactors[1];
    *srcAlpha = m_blendFactors[2];
    *dstAlpha = m_blendFactors[3];
}

void NGLOpenGLStateManager::setBlendFunc(int32_t srcColour, int32_t dstColour, int32_t srcAlpha, int32_t dstAlpha)
{
    if (m_blendMode != kBlendCustom)
        return;
    const int32_t next[4] = { srcColour, dstColour, srcAlpha, dstAlpha };
    std::copy(next, next + 4, m_blendFactors);
    gl().BlendFuncSeparate(
        blendFactor(srcColour), blendFactor(dstColour), blendFactor(srcAlpha), blendFactor(dstAlpha));
}

void NGLOpenGLStateManager::setCulling(bool on)
{
    if (on == m_culling)
        return;
    on ? gl().Enable(GL_CULL_FACE) : gl().Disable(GL_CULL_FACE);
    m_culling = on;
}

void NGLOpenGLStateManager::setFrontFaceCounterClockwise(bool on)
{
    if (on == m_frontFaceCounterClockwise)
        return;
    m_frontFaceCounterClockwise = on;
    gl().FrontFace(on ? GL_CCW : GL_CW);
}

bool NGLOpenGLStateManager::isATIVendor(const std::string& text)
{
    // Whole words only: "Compatibility" or "corporation" name no ATI driver.
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !std::isalnum(static_cast<unsigned char>(text[at])))
            ++at;
        size_t end = at;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
            ++end;
        std::string word = text.substr(at, end - at);
        for (char& c : word)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (word == "ATI" || word == "AMD")
            return true;
        at = end;
    }
    return false;
}

bool NGLOpenGLStateManager::isATIDriver()
{
    if (!m_vendorTested) {
        const GLubyte* vendor = gl().GetString(GL_VENDOR);
        m_atiDriver = vendor != nullptr && isATIVendor(reinterpret_cast<const char*>(vendor));
        m_vendorTested = true;
    }
    return m_atiDriver;
}

bool NGLOpenGLStateManager::targetHasAlpha()
{
    GLint bits = 8;
    gl().GetIntegerv(GL_ALPHA_BITS, &bits);
    return bits > 0;
}

bool NGLOpenGLStateManager::isSoftwareRenderer(const std::string& text)
{
    for (const char* name : { "llvmpipe", "softpipe", "swrast" })
        if (text.find(name) != std::string::npos)
            return true;
    return false;
}

bool NGLOpenGLStateManager::isSoftwareDriver()
{
    if (!m_rendererTested) {
        const GLubyte* renderer = gl().GetString(GL_RENDERER);
        m_softwareDriver = renderer != nullptr && isSoftwareRenderer(reinterpret_cast<const char*>(renderer));
        m_rendererTested = true;
    }
    return m_softwareDriver;
}

int32_t NGLOpenGLStateManager::uniformComponents(GLenum name)
{
    bool ati = isATIDriver();
    GLint value = 0;
    gl().GetIntegerv(name, &value);
    return ati ? value / 4 : value;
}

int32_t NGLOpenGLStateManager::maxVertexUniformComponents()
{
    return uniformComponents(GL_MAX_VERTEX_UNIFORM_COMPONENTS);
}

int32_t NGLOpenGLStateManager::maxFragmentUniformComponents()
{
    return uniformComponents(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS);
}

NIntSize NGLOpenGLStateManager::maxTextureSize()
{
    GLint value = 0;
    gl().GetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    return { value, value };
}

NIntSize NGLOpenGLStateManager::maxViewportSize()
{
    GLint values[2] = { 0, 0 };
    gl().GetIntegerv(GL_MAX_VIEWPORT_DIMS, values);
    return { values[0], values[1] };
}

int32_t NGLOpenGLStateManager::isFeatureSupported(int32_t feature)
{
    if (feature != 0)
        return 0;
    if (m_derivativesSupport == 0) {
        GLint hint = 0;
        gl().GetIntegerv(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, &hint);
        m_derivativesSupport = hint != 0 ? 1 : -1;
    }
    return m_derivativesSupport > 0 ? 1 : 0;
}

int32_t NGLOpenGLStateManager::setPolygonOffsetFill(bool on)
{
    if (on == m_polygonOffsetFill)
        return 0;
    m_polygonOffsetFill = on;
    if (on) {
        gl().Enable(GL_POLYGON_OFFSET_FILL);
        gl().PolygonOffset(1.0f, 1.0f);
    } else {
        gl().Disable(GL_POLYGON_OFFSET_FILL);
        gl().PolygonOffset(0.0f, 0.0f);
    }
    return 0;
}

void NGLOpenGLStateManager::setScissorTest(bool on)
{
    if (on == m_scissorTest)
        return;
    m_scissorTest = on;
    on ? gl().Enable(GL_SCISSOR_TEST) : gl().Disable(GL_SCISSOR_TEST);
}

void NGLOpenGLStateManager::setScissorRect(const NRect* rect)
{
    if (rect == nullptr)
        return;
    gl().Scissor(truncated(rect->x), truncated(rect->y), truncated(rect->width), truncated(rect->height));
}

void NGLOpenGLStateManager::setStencilTest(bool on)
{
    if (on == m_stencilTest)
        return;
    m_stencilTest = on;
    on ? gl().Enable(GL_STENCIL_TEST) : gl().Disable(GL_STENCIL_TEST);
}

void NGLOpenGLStateManager::setStencilFunc(int32_t function, int32_t reference, uint32_t mask)
{
    gl().StencilFunc(compareFunction(function), reference, mask);
}

void NGLOpenGLStateManager::setStencilOp(int32_t stencilFail, int32_t depthFail, int32_t pass)
{
    gl().StencilOp(stencilOperation(stencilFail), stencilOperation(depthFail), stencilOperation(pass));
}

void NGLOpenGLStateManager::setStencilMask(uint32_t mask)
{
    gl().StencilMask(mask);
}

void NGLOpenGLStateManager::setClearStencil(int32_t value)
{
    gl().ClearStencil(value);
}

NSmartPtr<NGLFrameBuffer> NGLOpenGLStateManager::createFrameBuffer()
{
    return nMake<NGLOpenGLFrameBuffer>();
}

NSmartPtr<NGLProgram> NGLOpenGLStateManager::createProgram()
{
    return nMake<NGLOpenGLProgram>();
}

NSmartPtr<NGLTexture> NGLOpenGLStateManager::createTexture()
{
    return nMake<NGLOpenGLTexture>();
}

NSmartPtr<NGLVertexBuffer> NGLOpenGLStateManager::createVertexBuffer()
{
    return nMake<NGLOpenGLVertexBuffer>();
}
