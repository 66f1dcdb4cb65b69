// The OpenGL program: a compiled and linked GLSL pair, its attribute slots and uniform setters; and
// the shader creator that gives a render manager the six built-in effects.
#pragma once

#include <array>

#include "ngl/NGLEffect.h"
#include "ngl/NGLPlatformObject.h"
#include "ngl/opengl/NGLGLFunctions.h"

class NGLOpenGLProgram : public NGLProgram {
    N_CLASS_NAME(NGLOpenGLProgram)
public:
    N_QUERY_INTERFACE(NGLProgram)

    ~NGLOpenGLProgram() override;

    int32_t unload() override { return 0; }
    int32_t reload() override { return 0; }
    void releaseGPU() override;
    // -1 when a shader does not compile or the pair does not link; the program object stays.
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

    // Enables and points the attribute (kind, group) at the bound vertex buffer; false when the program
    // has no such input.
    bool bindVertexAttribute(
        uint32_t kind, uint32_t group, uint32_t components, uint32_t strideFloats, uint32_t byteOffset);

    uint32_t programName() const { return m_programName; }
    int32_t attributeLocation(uint32_t kind, uint32_t group) const { return m_locations[kind][group]; }

private:
    const NGLGLFunctions& gl() const;
    // Compiles one shader; false when it does not compile (the log printed).
    bool compile(GLuint shader, NString* source);
    void resolveAttributes();

    uint32_t m_programName = 0;
    uint32_t m_highestAttribute = 0;
    std::array<std::array<int32_t, 3>, NGLVertexFormat::kAttributeCount> m_locations {};
};

class NGLOpenGLShadersCreator : public NGLShaderCreator {
    N_CLASS_NAME(NGLOpenGLShadersCreator)
public:
    N_QUERY_INTERFACE(NGLShaderCreator)

    void createEffects(NGLShaderRepo* repository) override;
    int32_t rendererType() override { return kNGLRendererOpenGL; }

    // The stored vertex and fragment sources of a built-in effect (2 to 7); null for another id.
    static const char* vertexSource(uint32_t id);
    static const char* fragmentSource(uint32_t id);
};
