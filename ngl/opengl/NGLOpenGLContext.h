// The OpenGL drawing contexts: the base keeps the entry-point table and a recursive lock; the EGL kind
// draws headless into a frame buffer of its own; the toolkit kind (qt/) wraps the view's context.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "ngl/NGLStateManager.h"
#include "ngl/opengl/NGLGLFunctions.h"

// What every OpenGL context is refused with when it lacks the compatibility profile or version 3.0
// (the built-in effects are GLSL 1.10 and draw from client-side state).
inline constexpr const char kNGLRequiredPixelFormatMessage[] = "Required OpenGL PF not found";

class NGLOpenGLContext : public NGLContext {
    N_CLASS_NAME(NGLOpenGLContext)
public:
    N_QUERY_INTERFACE(NGLContext)

    NGLOpenGLContext();

    // The recursive lock, then the context made current on this thread.
    void lock() override;
    void unlock() override;

    const NGLGLFunctions& functions() const { return *m_functions; }
    // Puts another table in place (a call log); the caller keeps it alive while the context draws.
    void setFunctions(const NGLGLFunctions& functions) { m_functions = &functions; }
    const NGLGLFunctions& loadedFunctions() const { return m_loaded; }

    // Version and profile of the current context: empty when it will do, else the refusal.
    static std::string checkProfile(const NGLGLFunctions& gl);

protected:
    virtual void makeCurrent() = 0;

    NGLGLFunctions m_loaded;
    const NGLGLFunctions* m_functions = &NGLGLFunctions::inert();
    NRecursiveMutex m_mutex;
};

// Headless: Mesa's surfaceless platform (else a 1x1 pbuffer), the OpenGL API with no profile asked, and
// a frame buffer object of the asked size as the drawable.
class NGLOpenGLContextEGL : public NGLOpenGLContext {
    N_CLASS_NAME(NGLOpenGLContextEGL)
public:
    N_QUERY_INTERFACE(NGLOpenGLContext)

    // Null, with the reason in error, when no fitting context can be made. Made current on return.
    static NSmartPtr<NGLOpenGLContextEGL> create(
        const NGLContextParams& params, int32_t width, int32_t height, std::string* error = nullptr);

    ~NGLOpenGLContextEGL() override;

    // The drawable's frame buffer object, bound when the context was made.
    uint32_t drawableFrameBuffer() const { return m_frameBuffer; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // Whether the display is Mesa's surfaceless one (false: the pbuffer fallback).
    bool isSurfaceless() const { return m_surfaceless; }

protected:
    void makeCurrent() override;

private:
    bool open(std::string* error);
    bool makeDrawable(std::string* error);

    void* m_display = nullptr;
    void* m_context = nullptr;
    void* m_surface = nullptr;
    bool m_surfaceless = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_frameBuffer = 0;
    uint32_t m_colorBuffer = 0;
    uint32_t m_depthBuffer = 0;
};
