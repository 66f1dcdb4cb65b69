#include "ngl/opengl/NGLOpenGLProgram.h"

#include <string>
#include <vector>

#include "CvShared/core/NDebug.h"
#include "ngl/opengl/NGLOpenGLResources.h"
#include "ngl/opengl/NGLOpenGLStateManager.h"

NGLOpenGLProgram::~NGLOpenGLProgram()
{
    if (m_programName != 0)
        gl().DeleteProgram(m_programName);
}

const NGLGLFunctions& NGLOpenGLProgram::gl() const
{
    return nglGLFunctions(m_stateManager);
}

void NGLOpenGLProgram::releaseGPU()
{
    if (m_programName != 0)
        gl().DeleteProgram(m_programName);
    m_programName = 0;
}

bool NGLOpenGLProgram::compile(GLuint shader, NString* source)
{
    std::string text = source != nullptr ? source->UTF8String() : std::string();
    const GLchar* texts[1] = { text.c_str() };
    gl().ShaderSource(shader, 1, texts, nullptr);
    gl().CompileShader(shader);
    GLint status = 0;
    gl().GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0)
        return true;
    GLint length = 0;
    gl().GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length >= 2) {
        std::vector<GLchar> log(size_t(length) + 1, 0);
        gl().GetShaderInfoLog(shader, length, nullptr, log.data());
        NDebugPrint("%s", log.data());
    }
    // Used all the same: the failure shows again as a link failure.
    return false;
}

int32_t NGLOpenGLProgram::buildFromSources(NString* vertexSource, NString* fragmentSource)
{
    // A name from an earlier build is deleted by releaseGPU, not here.
    m_programName = gl().CreateProgram();
    GLuint vertexShader = gl().CreateShader(GL_VERTEX_SHADER);
    bool compiled = compile(vertexShader, vertexSource);
    GLuint fragmentShader = gl().CreateShader(GL_FRAGMENT_SHADER);
    compiled = compile(fragmentShader, fragmentSource) && compiled;
    gl().AttachShader(m_programName, vertexShader);
    gl().AttachShader(m_programName, fragmentShader);
    gl().LinkProgram(m_programName);
    GLint linked = 0;
    gl().GetProgramiv(m_programName, GL_LINK_STATUS, &linked);
    if (linked == 0) {
        GLint length = 0;
        gl().GetProgramiv(m_programName, GL_INFO_LOG_LENGTH, &length);
        if (length >= 2) {
            std::vector<GLchar> log(size_t(length) + 1, 0);
            gl().GetProgramInfoLog(m_programName, length, nullptr, log.data());
            NDebugPrint("%s", log.data());
        }
    }
    gl().ValidateProgram(m_programName);
    resolveAttributes();
    gl().DeleteShader(vertexShader);
    gl().DeleteShader(fragmentShader);
    // The program object stays (unusable); the caller learns that it is.
    return compiled && linked != 0 ? 0 : -1;
}

void NGLOpenGLProgram::resolveAttributes()
{
    for (uint32_t kind = 0; kind < NGLVertexFormat::kAttributeCount; ++kind) {
        std::string plain = NGLVertexFormat::inputName(kind, 0, false);
        GLint location = gl().GetAttribLocation(m_programName, plain.c_str());
        if (location == -1) {
            std::string suffixed = NGLVertexFormat::inputName(kind, 0, true);
            location = gl().GetAttribLocation(m_programName, suffixed.c_str());
        }
        m_locations[kind][0] = location;
    }
    for (uint32_t group = 1; group < 3; ++group) {
        for (uint32_t kind = 0; kind < NGLVertexFormat::kAttributeCount; ++kind) {
            std::string name = NGLVertexFormat::inputName(kind, group, true);
            m_locations[kind][group] = gl().GetAttribLocation(m_programName, name.c_str());
        }
    }
}

int32_t NGLOpenGLProgram::rebuildFromSources(NString* vertexSource, NString* fragmentSource)
{
    return buildFromSources(vertexSource, fragmentSource);
}

int32_t NGLOpenGLProgram::use(int32_t)
{
    gl().UseProgram(m_programName);
    return 0;
}

int32_t NGLOpenGLProgram::unuse()
{
    for (uint32_t location = 0; location <= m_highestAttribute; ++location)
        gl().DisableVertexAttribArray(location);
    gl().UseProgram(0);
    return 0;
}

bool NGLOpenGLProgram::bindVertexAttribute(
    uint32_t kind, uint32_t group, uint32_t components, uint32_t strideFloats, uint32_t byteOffset)
{
    if (kind >= NGLVertexFormat::kAttributeCount || group > 2)
        return false;
    int32_t location = m_locations[kind][group];
    if (location == -1)
        return false;
    if (uint32_t(location) > m_highestAttribute)
        m_highestAttribute = uint32_t(location);
    gl().EnableVertexAttribArray(GLuint(location));
    gl().VertexAttribPointer(GLuint(location), GLint(components), GL_FLOAT, GL_FALSE, GLsizei(strideFloats * 4),
        reinterpret_cast<const void*>(uintptr_t(byteOffset)));
    return true;
}

NGLUniformHandle NGLOpenGLProgram::uniformLocation(const char* name)
{
    return { gl().GetUniformLocation(m_programName, name), 0 };
}

int32_t NGLOpenGLProgram::setMatrix4(NGLUniformHandle handle, const float* values)
{
    gl().UniformMatrix4fv(handle.location, 1, GL_FALSE, values);
    return 0;
}

int32_t NGLOpenGLProgram::setMatrix3(NGLUniformHandle handle, const float* values)
{
    gl().UniformMatrix3fv(handle.location, 1, GL_FALSE, values);
    return 0;
}

int32_t NGLOpenGLProgram::setVector4(NGLUniformHandle handle, const float* values)
{
    gl().Uniform4fv(handle.location, 1, values);
    return 0;
}

int32_t NGLOpenGLProgram::setVector4Array(NGLUniformHandle handle, const float* values, int32_t count)
{
    gl().Uniform4fv(handle.location, count, values);
    return 0;
}

int32_t NGLOpenGLProgram::setVector2(NGLUniformHandle handle, const float* values)
{
    gl().Uniform2fv(handle.location, 1, values);
    return 0;
}

int32_t NGLOpenGLProgram::setVector2Array(NGLUniformHandle handle, const float* values, int32_t count)
{
    gl().Uniform2fv(handle.location, count, values);
    return 0;
}

int32_t NGLOpenGLProgram::setInt(NGLUniformHandle handle, int32_t value)
{
    gl().Uniform1i(handle.location, value);
    return 0;
}

int32_t NGLOpenGLProgram::setFloat(NGLUniformHandle handle, float value)
{
    gl().Uniform1f(handle.location, value);
    return 0;
}

int32_t NGLOpenGLProgram::setFloatArray(NGLUniformHandle handle, const float* values, int32_t count)
{
    gl().Uniform1fv(handle.location, count, values);
    return 0;
}

int32_t NGLOpenGLProgram::setTexture(NGLUniformHandle handle, NGLTexture* texture, int32_t unit)
{
    auto* openGL = queryInterfaceAs<NGLOpenGLTexture>(texture);
    if (unit < 0 || unit > 3 || handle.location == -1 || openGL == nullptr)
        return kNGLResultInvalidArguments;
    gl().ActiveTexture(GLenum(GL_TEXTURE0 + unit));
    gl().BindTexture(openGL->target(), openGL->name());
    gl().Uniform1i(handle.location, unit);
    return 0;
}

// ---- The built-in effects

namespace {

// Each source as stored: precision statements first, declarations, one main; the effect blanks the
// qualifiers before the desktop compiler sees them.
#define NGL_VERTEX_PRELUDE "precision highp float;precision lowp int;"
#define NGL_FRAGMENT_PRELUDE "precision mediump float;precision lowp int;"

constexpr const char kTexturingVertex[] = NGL_VERTEX_PRELUDE
    "uniform mat4 u_mvpMatrix;attribute highp vec3 a_vertex;attribute highp vec2 a_texCoord;"
    "varying highp vec2 v_texCoord;"
    "void main(void){   v_texCoord = a_texCoord;   gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);}";
constexpr const char kTexturingFragment[] = NGL_FRAGMENT_PRELUDE
    "uniform sampler2D u_map_0;uniform float u_alpha;varying highp vec2 v_texCoord;"
    "void main(void){   vec4 color = texture2D(u_map_0, v_texCoord);   color.a *= u_alpha;   gl_FragColor = color;}";
constexpr const char kPremultipliedFragment[] = NGL_FRAGMENT_PRELUDE
    "uniform sampler2D u_map_0;uniform float u_alpha;varying highp vec2 v_texCoord;"
    "void main(void){   vec4 color = texture2D(u_map_0, v_texCoord);   color *= u_alpha;   gl_FragColor = color;}";
constexpr const char kFillingVertex[]
    = NGL_VERTEX_PRELUDE "uniform mat4 u_mvpMatrix;attribute highp vec3 a_vertex;"
                         "void main(void){   gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);}";
constexpr const char kFillingFragment[] = NGL_FRAGMENT_PRELUDE "uniform lowp vec4 u_color;"
                                                               "void main(void){   gl_FragColor = u_color;}";
constexpr const char kVertexColorVertex[] = NGL_VERTEX_PRELUDE
    "uniform mat4 u_mvpMatrix;attribute highp vec3 a_vertex;attribute lowp vec4 a_diffuse;varying lowp vec4 v_color;"
    "void main(void){   v_color = a_diffuse;   gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);}";
constexpr const char kVertexColorFragment[] = NGL_FRAGMENT_PRELUDE "varying lowp vec4 v_color;"
                                                                   "void main(void){   gl_FragColor = v_color;}";

// What both line effects share: the pixel-rounded projection and the step back to clip space.
#define NGL_LINE_FUNCTIONS                                                                                             \
    "uniform mat4 u_mvpMatrix;uniform vec2 u_pixelSize;uniform vec4 u_width;uniform vec4 u_polygonOffset;"             \
    "varying lowp vec4 v_color;"                                                                                       \
    "const vec2 ONE = vec2(1.0, 1.0);const vec2 HALF = vec2(0.5, 0.5);"                                                \
    "vec4 emitColor(vec4 color, float offset){   return color * (offset > 0.0 ? u_width.t : u_width.q);}"              \
    "vec4 projectToScreen(vec3 v){   vec4 r = u_mvpMatrix * vec4(v, 1.0);   r.xy /= r.w;"                              \
    "   r.xy = floor(u_pixelSize * 0.5 * (r.xy + ONE) + HALF);   return r;}"                                           \
    "vec4 toClip(vec4 p){   p.xy = (p.xy / u_pixelSize) * 2.0 - ONE;   p.xy *= p.w;   p += u_polygonOffset;"           \
    "   return p;}"

constexpr const char kLinesVertex[] = NGL_VERTEX_PRELUDE
    "attribute highp vec4 a_vertex_0;attribute highp vec4 a_diffuse_0;attribute highp vec4 "
    "a_vertex_1;" NGL_LINE_FUNCTIONS "vec4 emitSeparatedVertex(vec3 p1, vec3 p2, float offset1, float offset2){"
    "   vec4 first = projectToScreen(p1);   vec4 second = projectToScreen(p2);"
    "   vec2 v = (second.xy - first.xy) * offset1 * offset2;   vec2 n = normalize(vec2(-v.y, v.x));"
    "   float shift = offset1 * (offset1 > 0.0 ? u_width.s : u_width.p);   first.xy += n * shift;"
    "   return toClip(first);}"
    "void main(void){   v_color = emitColor(a_diffuse_0, a_vertex_0.w);"
    "   gl_Position = emitSeparatedVertex(a_vertex_0.xyz, a_vertex_1.xyz, a_vertex_0.w, a_vertex_1.w);}";
constexpr const char kLineStripVertex[] = NGL_VERTEX_PRELUDE
    "attribute highp vec4 a_vertex_0;attribute highp vec4 a_vertex_1;attribute highp vec4 a_diffuse_1;"
    "attribute highp vec4 a_vertex_2;" NGL_LINE_FUNCTIONS
    "vec2 safeNormalize(vec2 v){   float l = length(v);   return v / (l > 0.0 ? l : 1.0);}"
    "vec4 emitStripVertex(vec3 p0, vec3 p1, vec3 p2, float offset){"
    "   vec4 prev = projectToScreen(p0);   vec4 cur = projectToScreen(p1);   vec4 next = projectToScreen(p2);"
    "   vec2 n1 = safeNormalize(vec2(-(cur.y - prev.y), cur.x - prev.x));"
    "   vec2 n2 = safeNormalize(vec2(-(next.y - cur.y), next.x - cur.x));"
    "   vec2 n = (n1.x == 0.0 && n1.y == 0.0) ? n2 : n1;"
    "   vec2 d = normalize(n1 + (dot(n1, n2) < -0.5 ? -n2 : n2));"
    "   float shift = offset * (offset > 0.0 ? u_width.s : u_width.p) / dot(d, n);   cur.xy += d * shift;"
    "   return toClip(cur);}"
    "void main(void){   v_color = emitColor(a_diffuse_1, a_vertex_1.w);"
    "   gl_Position = emitStripVertex(a_vertex_0.xyz, a_vertex_1.xyz, a_vertex_2.xyz, a_vertex_1.w);}";
constexpr const char kLinesFragment[] = "precision highp float;precision lowp int;"
                                        "varying lowp vec4 v_color;"
                                        "void main(void){   gl_FragColor = v_color;}";

struct BuiltIn {
    uint32_t id;
    const char* vertex;
    const char* fragment;
};

constexpr BuiltIn kBuiltIns[] = {
    { 2, kTexturingVertex, kTexturingFragment },
    { 3, kTexturingVertex, kPremultipliedFragment },
    { 4, kFillingVertex, kFillingFragment },
    { 5, kVertexColorVertex, kVertexColorFragment },
    { 6, kLinesVertex, kLinesFragment },
    { 7, kLineStripVertex, kLinesFragment },
};

const BuiltIn* builtIn(uint32_t id)
{
    for (const BuiltIn& effect : kBuiltIns) {
        if (effect.id == id)
            return &effect;
    }
    return nullptr;
}

} // namespace

const char* NGLOpenGLShadersCreator::vertexSource(uint32_t id)
{
    const BuiltIn* effect = builtIn(id);
    return effect != nullptr ? effect->vertex : nullptr;
}

const char* NGLOpenGLShadersCreator::fragmentSource(uint32_t id)
{
    const BuiltIn* effect = builtIn(id);
    return effect != nullptr ? effect->fragment : nullptr;
}

void NGLOpenGLShadersCreator::createEffects(NGLShaderRepo* repository)
{
    if (repository == nullptr)
        return;
    for (const BuiltIn& builtIn : kBuiltIns) {
        auto code = NGLEffectTypedSourceCode::create(
            NString::stringWithUTF8String(builtIn.vertex), NString::stringWithUTF8String(builtIn.fragment));
        repository->addEffect(NGLEffect::create(builtIn.id, code));
    }
}
