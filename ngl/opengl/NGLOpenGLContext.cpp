#include "ngl/opengl/NGLOpenGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <cstdio>

#include "ngl/opengl/NGLOpenGLStateManager.h"

NGLOpenGLContext::NGLOpenGLContext()
{
    NGLOpenGLStateManager::registerBackend();
}

void NGLOpenGLContext::lock()
{
    m_mutex.lock();
    makeCurrent();
}

void NGLOpenGLContext::unlock()
{
    m_mutex.unlock();
}

std::string NGLOpenGLContext::checkProfile(const NGLGLFunctions& gl)
{
    GLint major = 0, minor = 0;
    gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    // Before 3.0 the two queries do not exist and leave the zeros.
    if (major < 3)
        return kNGLRequiredPixelFormatMessage;
    // Profiles begin with 3.2; 3.0 and 3.1 contexts keep the fixed-function state the effects use.
    if (major > 3 || minor >= 2) {
        GLint mask = 0;
        gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        if ((mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) == 0)
            return kNGLRequiredPixelFormatMessage;
    }
    return {};
}

// ---- EGL

namespace {

void* resolveEGL(const char* name, void*)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// One EGL display serves every context of the process; it is never terminated, since terminating it
// would pull the rug from contexts other code still holds.
EGLDisplay openDisplay(bool& surfaceless)
{
    auto getPlatformDisplay
        = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    bool hasSurfaceless
        = extensions != nullptr && std::string(extensions).find("EGL_MESA_platform_surfaceless") != std::string::npos;
    if (getPlatformDisplay != nullptr && hasSurfaceless) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
            surfaceless = true;
            return display;
        }
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
        surfaceless = false;
        return display;
    }
    return EGL_NO_DISPLAY;
}

} // namespace

NSmartPtr<NGLOpenGLContextEGL> NGLOpenGLContextEGL::create(
    const NGLContextParams& params, int32_t width, int32_t height, std::string* error)
{
    if (width < 1 || height < 1) {
        if (error != nullptr)
            *error = "the drawable needs a size of at least 1 x 1";
        return nullptr;
    }
    auto context = nMake<NGLOpenGLContextEGL>();
    context->setParams(&params);
    context->m_width = width;
    context->m_height = height;
    if (!context->open(error) || !context->makeDrawable(error))
        return nullptr;
    return context;
}

bool NGLOpenGLContextEGL::open(std::string* error)
{
    auto fail = [&](const std::string& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    EGLDisplay display = openDisplay(m_surfaceless);
    if (display == EGL_NO_DISPLAY)
        return fail("no EGL display");
    m_display = display;
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("EGL offers no desktop OpenGL");
    const EGLint configAttributes[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE };
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1)
        return fail(kNGLRequiredPixelFormatMessage);
    // No profile attribute: the driver's compatibility profile, which the GLSL 1.10 effects need.
    const EGLint contextAttributes[] = { EGL_NONE };
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return fail(kNGLRequiredPixelFormatMessage);
    m_context = context;
    if (!m_surfaceless) {
        const EGLint surfaceAttributes[] = { EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE };
        EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
        if (surface == EGL_NO_SURFACE)
            return fail("no EGL pbuffer");
        m_surface = surface;
    }
    makeCurrent();
    std::string missing;
    if (!m_loaded.load(resolveEGL, nullptr, &missing))
        return fail("the driver has no " + missing);
    m_functions = &m_loaded;
    std::string refusal = checkProfile(m_loaded);
    if (!refusal.empty())
        return fail(refusal);
    return true;
}

bool NGLOpenGLContextEGL::makeDrawable(std::string* error)
{
    const NGLGLFunctions& gl = m_loaded;
    gl.GenFramebuffers(1, &m_frameBuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    gl.GenRenderbuffers(1, &m_colorBuffer);
    gl.BindRenderbuffer(GL_RENDERBUFFER, m_colorBuffer);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, m_width, m_height);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colorBuffer);
    if (m_params.depthBuffer) {
        gl.GenRenderbuffers(1, &m_depthBuffer);
        gl.BindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, m_width, m_height);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depthBuffer);
    }
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE || gl.GetError() != GL_NO_ERROR) {
        if (error != nullptr)
            *error
                = "the drawable of " + std::to_string(m_width) + " x " + std::to_string(m_height) + " cannot be made";
        return false;
    }
    gl.Viewport(0, 0, m_width, m_height);
    return true;
}

void NGLOpenGLContextEGL::makeCurrent()
{
    if (m_context != nullptr)
        eglMakeCurrent(m_display, m_surface, m_surface, m_context);
}

NGLOpenGLContextEGL::~NGLOpenGLContextEGL()
{
    if (m_context == nullptr)
        return;
    makeCurrent();
    const NGLGLFunctions& gl = m_loaded;
    if (gl.DeleteFramebuffers != nullptr) {
        gl.DeleteFramebuffers(1, &m_frameBuffer);
        gl.DeleteRenderbuffers(1, &m_colorBuffer);
        if (m_depthBuffer != 0)
            gl.DeleteRenderbuffers(1, &m_depthBuffer);
    }
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_surface != nullptr)
        eglDestroySurface(m_display, m_surface);
    eglDestroyContext(m_display, m_context);
}
