// The viewer's four effects, added to a render manager's repository beside the engine's own: 9 normal
// (a texture drawn opaque at a constant alpha), 10 alpha (a texture with its own alpha), 11 shadow (a
// bitmap stretched as a ring around a rectangle) and 12 face (a texture cut to a circle with a grey rim).
#pragma once

#include "ngl/NGLEffect.h"

inline constexpr uint32_t kZVGLNormalEffect = 9;
inline constexpr uint32_t kZVGLAlphaEffect = 10;
inline constexpr uint32_t kZVGLShadowEffect = 11;
inline constexpr uint32_t kZVGLFaceEffect = 12;

class ZVGLOpenGLShaderCreator : public NGLShaderCreator {
    N_CLASS_NAME(ZVGLOpenGLShaderCreator)
public:
    N_QUERY_INTERFACE(NGLShaderCreator)

    void createEffects(NGLShaderRepo* repository) override;
    int32_t rendererType() override { return kNGLRendererOpenGL; }

    // The stored sources of effects 9 to 12; null for another number.
    static const char* vertexSource(uint32_t effect);
    static const char* fragmentSource(uint32_t effect);
};
