#include "viewer/ZVGLShaderCreator.h"

#include "CvShared/core/NClassFactory.h"

N_REGISTER_CLASS(ZVGLOpenGLShaderCreator, NGLShaderCreator)

namespace {

// Both stages at high float and low integer precision.
#define ZVGL_PRELUDE "precision highp float;precision lowp int;"

constexpr const char kFlatVertex[] = ZVGL_PRELUDE
    "uniform mat4 u_mvpMatrix;attribute highp vec2 a_vertex;attribute highp vec2 a_texCoord;"
    "varying highp vec2 v_texCoord;"
    "void main(void){   v_texCoord = a_texCoord;   gl_Position = u_mvpMatrix * vec4(a_vertex, 0.0, 1.0);}";
// The texture's own alpha is replaced by the constant. The max with 0 changes no colour: it keeps the shader off
// the span path of Mesa 22's llvmpipe, which draws red and blue swapped from a BGRA texture when the alpha written
// is not the texture's own.
constexpr const char kNormalFragment[]
    = ZVGL_PRELUDE "uniform sampler2D u_map_0;uniform float u_alpha;varying highp vec2 v_texCoord;"
                   "void main(void){   vec4 t = texture2D(u_map_0, v_texCoord);"
                   "   gl_FragColor = vec4(max(t.rgb, vec3(0.0)), u_alpha);}";
constexpr const char kAlphaFragment[]
    = ZVGL_PRELUDE "uniform sampler2D u_map_0;varying highp vec2 v_texCoord;"
                   "void main(void){   gl_FragColor = texture2D(u_map_0, v_texCoord);}";
// The outward offsets are points: they pass through the projection only, so the ring keeps its width.
constexpr const char kShadowVertex[]
    = ZVGL_PRELUDE "uniform mat4 u_mvpMatrix;uniform mat4 u_pMatrix;uniform vec4 u_color;"
                   "attribute highp vec4 a_vertex;attribute highp vec4 a_texCoord;varying highp vec2 v_texCoord;"
                   "void main(void){   v_texCoord = a_texCoord.xy + a_texCoord.zw * u_color.zw;"
                   "   gl_Position = u_mvpMatrix * vec4(a_vertex.xy, 0.0, 1.0)"
                   "      + u_pMatrix * vec4(a_vertex.z * u_color.x, a_vertex.w * u_color.y, 0.0, 0.0);}";
constexpr const char kShadowFragment[]
    = ZVGL_PRELUDE "uniform sampler2D u_map_0;uniform float u_alpha;varying highp vec2 v_texCoord;"
                   "void main(void){   gl_FragColor = texture2D(u_map_0, v_texCoord) * u_alpha;}";
constexpr const char kFaceVertex[]
    = ZVGL_PRELUDE "uniform mat4 u_mvpMatrix;attribute highp vec3 a_vertex;attribute highp vec2 a_texCoord;"
                   "varying highp vec2 v_texCoord;"
                   "void main(void){   v_texCoord = a_texCoord;   gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);}";
constexpr const char kFaceFragment[] = ZVGL_PRELUDE
    "uniform sampler2D u_map_0;uniform float u_alpha;varying highp vec2 v_texCoord;"
    "const float RADIUS = 0.485;const float BORDER = 0.015;const float EXTENDER = 0.015;"
    "const vec4 GREY = vec4(0.498, 0.498, 0.498, 1.0);"
    "void main(void){   vec4 t = texture2D(u_map_0, v_texCoord);   float l = length(v_texCoord - vec2(0.5, 0.5));"
    "   float a = smoothstep(RADIUS + EXTENDER, RADIUS - EXTENDER, l);"
    "   float b = smoothstep(RADIUS - 2.0 * BORDER, RADIUS, l) - smoothstep(RADIUS, RADIUS + BORDER, l);"
    "   vec4 color = mix(vec4(t.rgb, 1.0), GREY, clamp(2.0 * b, 0.0, 1.0));"
    "   gl_FragColor = color * clamp(2.0 * a, 0.0, 1.0) * u_alpha;}";

struct ViewerEffect {
    uint32_t number;
    const char* vertex;
    const char* fragment;
};

constexpr ViewerEffect kEffects[] = {
    { kZVGLNormalEffect, kFlatVertex, kNormalFragment },
    { kZVGLAlphaEffect, kFlatVertex, kAlphaFragment },
    { kZVGLShadowEffect, kShadowVertex, kShadowFragment },
    { kZVGLFaceEffect, kFaceVertex, kFaceFragment },
};

const ViewerEffect* find(uint32_t number)
{
    for (const ViewerEffect& effect : kEffects) {
        if (effect.number == number)
            return &effect;
    }
    return nullptr;
}

} // namespace

const char* ZVGLOpenGLShaderCreator::vertexSource(uint32_t effect)
{
    const ViewerEffect* found = find(effect);
    return found != nullptr ? found->vertex : nullptr;
}

const char* ZVGLOpenGLShaderCreator::fragmentSource(uint32_t effect)
{
    const ViewerEffect* found = find(effect);
    return found != nullptr ? found->fragment : nullptr;
}

void ZVGLOpenGLShaderCreator::createEffects(NGLShaderRepo* repository)
{
    if (repository == nullptr)
        return;
    for (const ViewerEffect& effect : kEffects) {
        auto code = NGLEffectTypedSourceCode::create(
            NString::stringWithUTF8String(effect.vertex), NString::stringWithUTF8String(effect.fragment));
        repository->addEffect(NGLEffect::create(effect.number, code));
    }
}
