// The OpenGL entry points the back-end calls, as one table filled from the current context (EGL or the
// toolkit's), so the same code draws under either and a test can put a logging table in its place.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
#include <string>
#include <vector>

// Each entry: result, name without the "gl" prefix, one format letter per argument for the call log
// (e enum in hexadecimal, i integer, f float, b boolean, p pointer, o pointer holding a byte offset,
// s text), the argument types.
#define NGL_GL_FUNCTIONS(X)                                                                                            \
    X(void, ActiveTexture, "e", GLenum)                                                                                \
    X(void, AttachShader, "ii", GLuint, GLuint)                                                                        \
    X(void, BindBuffer, "ei", GLenum, GLuint)                                                                          \
    X(void, BindFramebuffer, "ei", GLenum, GLuint)                                                                     \
    X(void, BindRenderbuffer, "ei", GLenum, GLuint)                                                                    \
    X(void, BindTexture, "ei", GLenum, GLuint)                                                                         \
    X(void, BlendFunc, "ee", GLenum, GLenum)                                                                           \
    X(void, BlendFuncSeparate, "eeee", GLenum, GLenum, GLenum, GLenum)                                                 \
    X(void, BufferData, "eipe", GLenum, GLsizeiptr, const void*, GLenum)                                               \
    X(void, BufferSubData, "eiip", GLenum, GLintptr, GLsizeiptr, const void*)                                          \
    X(GLenum, CheckFramebufferStatus, "e", GLenum)                                                                     \
    X(void, Clear, "e", GLbitfield)                                                                                    \
    X(void, ClearColor, "ffff", GLfloat, GLfloat, GLfloat, GLfloat)                                                    \
    X(void, ClearStencil, "i", GLint)                                                                                  \
    X(void, CompileShader, "i", GLuint)                                                                                \
    X(GLuint, CreateProgram, "")                                                                                       \
    X(GLuint, CreateShader, "e", GLenum)                                                                               \
    X(void, DeleteBuffers, "ip", GLsizei, const GLuint*)                                                               \
    X(void, DeleteFramebuffers, "ip", GLsizei, const GLuint*)                                                          \
    X(void, DeleteProgram, "i", GLuint)                                                                                \
    X(void, DeleteRenderbuffers, "ip", GLsizei, const GLuint*)                                                         \
    X(void, DeleteShader, "i", GLuint)                                                                                 \
    X(void, DeleteTextures, "ip", GLsizei, const GLuint*)                                                              \
    X(void, DepthMask, "b", GLboolean)                                                                                 \
    X(void, Disable, "e", GLenum)                                                                                      \
    X(void, DisableVertexAttribArray, "i", GLuint)                                                                     \
    X(void, DrawArrays, "eii", GLenum, GLint, GLsizei)                                                                 \
    X(void, DrawElements, "eieo", GLenum, GLsizei, GLenum, const void*)                                                \
    X(void, Enable, "e", GLenum)                                                                                       \
    X(void, EnableVertexAttribArray, "i", GLuint)                                                                      \
    X(void, Finish, "")                                                                                                \
    X(void, FramebufferRenderbuffer, "eeei", GLenum, GLenum, GLenum, GLuint)                                           \
    X(void, FramebufferTexture2D, "eeeii", GLenum, GLenum, GLenum, GLuint, GLint)                                      \
    X(void, FrontFace, "e", GLenum)                                                                                    \
    X(void, GenBuffers, "ip", GLsizei, GLuint*)                                                                        \
    X(void, GenFramebuffers, "ip", GLsizei, GLuint*)                                                                   \
    X(void, GenRenderbuffers, "ip", GLsizei, GLuint*)                                                                  \
    X(void, GenTextures, "ip", GLsizei, GLuint*)                                                                       \
    X(GLint, GetAttribLocation, "is", GLuint, const GLchar*)                                                           \
    X(GLenum, GetError, "")                                                                                            \
    X(void, GetIntegerv, "ep", GLenum, GLint*)                                                                         \
    X(void, GetProgramInfoLog, "iipp", GLuint, GLsizei, GLsizei*, GLchar*)                                             \
    X(void, GetProgramiv, "iep", GLuint, GLenum, GLint*)                                                               \
    X(void, GetShaderInfoLog, "iipp", GLuint, GLsizei, GLsizei*, GLchar*)                                              \
    X(void, GetShaderiv, "iep", GLuint, GLenum, GLint*)                                                                \
    X(const GLubyte*, GetString, "e", GLenum)                                                                          \
    X(GLint, GetUniformLocation, "is", GLuint, const GLchar*)                                                          \
    X(void, LineWidth, "f", GLfloat)                                                                                   \
    X(void, LinkProgram, "i", GLuint)                                                                                  \
    X(void, PixelStorei, "ei", GLenum, GLint)                                                                          \
    X(void, PolygonOffset, "ff", GLfloat, GLfloat)                                                                     \
    X(void, ReadPixels, "iiiieep", GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)                              \
    X(void, RenderbufferStorage, "eeii", GLenum, GLenum, GLsizei, GLsizei)                                             \
    X(void, Scissor, "iiii", GLint, GLint, GLsizei, GLsizei)                                                           \
    X(void, ShaderSource, "iipp", GLuint, GLsizei, const GLchar* const*, const GLint*)                                 \
    X(void, StencilFunc, "eii", GLenum, GLint, GLuint)                                                                 \
    X(void, StencilMask, "i", GLuint)                                                                                  \
    X(void, StencilOp, "eee", GLenum, GLenum, GLenum)                                                                  \
    X(void, TexImage2D, "eieiiieep", GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)       \
    X(void, TexParameteri, "eee", GLenum, GLenum, GLint)                                                               \
    X(void, TexSubImage2D, "eiiiiieep", GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)    \
    X(void, Uniform1f, "if", GLint, GLfloat)                                                                           \
    X(void, Uniform1fv, "iip", GLint, GLsizei, const GLfloat*)                                                         \
    X(void, Uniform1i, "ii", GLint, GLint)                                                                             \
    X(void, Uniform2fv, "iip", GLint, GLsizei, const GLfloat*)                                                         \
    X(void, Uniform4fv, "iip", GLint, GLsizei, const GLfloat*)                                                         \
    X(void, UniformMatrix3fv, "iibp", GLint, GLsizei, GLboolean, const GLfloat*)                                       \
    X(void, UniformMatrix4fv, "iibp", GLint, GLsizei, GLboolean, const GLfloat*)                                       \
    X(void, UseProgram, "i", GLuint)                                                                                   \
    X(void, ValidateProgram, "i", GLuint)                                                                              \
    X(void, VertexAttribPointer, "iiebio", GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)                     \
    X(void, Viewport, "iiii", GLint, GLint, GLsizei, GLsizei)

struct NGLGLFunctions {
#define NGL_GL_MEMBER(result, name, format, ...) result (*name)(__VA_ARGS__) = nullptr;
    NGL_GL_FUNCTIONS(NGL_GL_MEMBER)
#undef NGL_GL_MEMBER

    // Finds an entry point by its full name ("glViewport"); null when the driver has none.
    using Resolver = void* (*)(const char* name, void* user);
    // Fills every entry; false, naming the first missing one in missing, when one cannot be found.
    bool load(Resolver resolve, void* user, std::string* missing = nullptr);

    // A table whose every entry does nothing and answers zero: for a state manager without a context.
    static const NGLGLFunctions& inert();
};

// A table that logs each call, "glName(a,b)" with the arguments as the format letters say, and then
// forwards it to the table it wraps. One log at a time in a process: for tests and zvtool.
class NGLGLCallLog {
public:
    // Starts logging: answers the table to draw through, wrapping real.
    static const NGLGLFunctions& start(const NGLGLFunctions& real);
    // The calls logged since the last take, and forgets them.
    static std::vector<std::string> take();
};
