// Effects: a shading program with the handles of the standard uniforms it takes, built from a code
// object for the renderer of the state manager; the repository of effects by id, their variants by
// preprocessor definitions, and the creators that fill it.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "ngl/NGLMath.h"
#include "ngl/NGLPlatformObject.h"

class NGLEffectCode : public NObject {
    N_CLASS_NAME(NGLEffectCode)
public:
    N_QUERY_INTERFACE(NObject)

    virtual bool isValid() const = 0;
    virtual bool isCompatible(NGLStateManager*) const { return true; }
};

// Code built from source texts, with optional preprocessor definitions (name text to value text).
class NGLEffectStringBasedCode : public NGLEffectCode {
    N_CLASS_NAME(NGLEffectStringBasedCode)
public:
    N_QUERY_INTERFACE(NGLEffectCode)

    // The definitions as a prelude of "#define NAME VALUE" lines in front of the source, then the
    // precision qualifiers of embedded GLSL blanked out, so that the text compiles as desktop GLSL.
    NSmartPtr<NString> preparedSource(NString* source) const;

    NSmartPtr<NObject> auxiliary;
    NSmartPtr<NDictionary> definitions;
};

// OpenGL: a vertex and a fragment source.
class NGLEffectTypedSourceCode : public NGLEffectStringBasedCode {
    N_CLASS_NAME(NGLEffectTypedSourceCode)
public:
    N_QUERY_INTERFACE(NGLEffectStringBasedCode)

    static NSmartPtr<NGLEffectTypedSourceCode> create(NString* vertexSource, NString* fragmentSource);
    bool isValid() const override { return vertexSource != nullptr && fragmentSource != nullptr; }
    NSmartPtr<NObject> copy() const override;

    NSmartPtr<NString> vertexSource;
    NSmartPtr<NString> fragmentSource;
};

// Metal: function names of the default library and where each uniform goes.
class NGLEffectTypedNames : public NGLEffectCode {
    N_CLASS_NAME(NGLEffectTypedNames)
public:
    N_QUERY_INTERFACE(NGLEffectCode)

    static NSmartPtr<NGLEffectTypedNames> create(NDictionary* uniformTable, NString* vertexName, NString* fragmentName);
    bool isValid() const override
    {
        return uniformTable != nullptr && vertexName != nullptr && fragmentName != nullptr;
    }
    NSmartPtr<NObject> copy() const override;

    NSmartPtr<NDictionary> uniformTable;
    NSmartPtr<NString> vertexName;
    NSmartPtr<NString> fragmentName;
};

// The DirectX forms and the Metal library form: recognised by effects, never made on this platform.
class NGLEffectSourceCode : public NGLEffectStringBasedCode {
    N_CLASS_NAME(NGLEffectSourceCode)
public:
    N_QUERY_INTERFACE(NGLEffectStringBasedCode)

    bool isValid() const override { return source != nullptr; }

    NSmartPtr<NString> source;
};

class NGLEffectTypedByteCode : public NGLEffectCode {
    N_CLASS_NAME(NGLEffectTypedByteCode)
public:
    N_QUERY_INTERFACE(NGLEffectCode)

    bool isValid() const override { return vertexCode != nullptr && pixelCode != nullptr; }

    NSmartPtr<NObject> vertexCode;
    NSmartPtr<NObject> pixelCode;
    NSmartPtr<NObject> layout;
};

class NGLEffectTypedLibraryNames : public NGLEffectCode {
    N_CLASS_NAME(NGLEffectTypedLibraryNames)
public:
    N_QUERY_INTERFACE(NGLEffectCode)

    bool isValid() const override
    {
        return library != nullptr && vertexName != nullptr && fragmentName != nullptr && uniformTable != nullptr;
    }

    NSmartPtr<NData> library;
    NSmartPtr<NString> vertexName;
    NSmartPtr<NString> fragmentName;
    NSmartPtr<NDictionary> uniformTable;
};

class NGLEffect : public NObject {
    N_CLASS_NAME(NGLEffect)
public:
    N_QUERY_INTERFACE(NObject)

    enum Uniform : uint32_t {
        kMVPMatrix,
        kMVMatrix,
        kMMatrix,
        kPMatrix,
        kNMatrix,
        kMNMatrix,
        kColor,
        kBorderColor,
        kBorderThickness,
        kColorTransition,
        kHighlightColor,
        kShiftTransition,
        kShift,
        kAlpha,
        kPixelSize,
        kTime,
        kIndex,
        kWidth,
        kPolygonOffset,
        kUniformCount
    };
    static constexpr uint32_t kSamplerCount = 4;
    static const char* uniformName(uint32_t uniform);

    static NSmartPtr<NGLEffect> create(uint32_t type, NGLEffectCode* code = nullptr);
    ~NGLEffect() override;

    virtual void setType(uint32_t type) { m_type = type; }
    virtual void resolveUniforms();
    // A new effect of this type whose code carries these definitions too; built on its own prepare.
    virtual NSmartPtr<NGLEffect> effectWithDefines(NDictionary* defines);

    // Builds the program once; 1 when the effect has one afterwards.
    int32_t prepare(NGLStateManager* stateManager);
    int32_t restoreProgram(NGLStateManager* stateManager);
    int32_t unloadProgram();
    int32_t reloadProgram();

    // Each answers 1 when the program declares the uniform and took the value, 0 otherwise.
    int32_t setMVPMatrix(const NGLMatrix4& m) { return setMatrix(kMVPMatrix, m); }
    int32_t setMVMatrix(const NGLMatrix4& m) { return setMatrix(kMVMatrix, m); }
    int32_t setMMatrix(const NGLMatrix4& m) { return setMatrix(kMMatrix, m); }
    int32_t setPMatrix(const NGLMatrix4& m) { return setMatrix(kPMatrix, m); }
    int32_t setNMatrix(const float* m3) { return setMatrix3(kNMatrix, m3); }
    int32_t setMNMatrix(const float* m3) { return setMatrix3(kMNMatrix, m3); }
    int32_t setColor(const float* rgba) { return setVector4(kColor, rgba); }
    int32_t setBorderColor(const float* rgba) { return setVector4(kBorderColor, rgba); }
    int32_t setBorderThickness(float value) { return setFloat(kBorderThickness, value); }
    int32_t setColorTransition(float value) { return setFloat(kColorTransition, value); }
    int32_t setHighlightColor(const float* rgba) { return setVector4(kHighlightColor, rgba); }
    int32_t setShiftTransition(float value) { return setFloat(kShiftTransition, value); }
    int32_t setShift(const float* v) { return setVector4(kShift, v); }
    int32_t setAlpha(float value) { return setFloat(kAlpha, value); }
    int32_t setPixelSize(const float* v2);
    int32_t setTime(float value) { return setFloat(kTime, value); }
    int32_t setIndex(float value) { return setFloat(kIndex, value); }
    int32_t setWidth(const float* v) { return setVector4(kWidth, v); }
    int32_t setPolygonOffset(const float* v) { return setVector4(kPolygonOffset, v); }
    int32_t setTexture(NGLTexture* texture, int32_t unit);
    // The matrix and, when the program declares it, its normal matrix.
    int32_t setModelViewMatrix(const NGLMatrix4& m);
    int32_t setModelMatrix(const NGLMatrix4& m);
    int32_t setFloatUniform(NGLUniformHandle handle, float value);

    uint32_t type() const { return m_type; }
    NGLProgram* program() const { return m_program.get(); }
    NGLEffectCode* code() const { return m_code.get(); }
    NGLUniformHandle handle(uint32_t uniform) const { return m_handles[uniform]; }

private:
    int32_t setMatrix(uint32_t uniform, const NGLMatrix4& m);
    int32_t setMatrix3(uint32_t uniform, const float* m3);
    int32_t setVector4(uint32_t uniform, const float* v);
    int32_t setFloat(uint32_t uniform, float value);
    int32_t normalPair(uint32_t matrixUniform, uint32_t normalUniform, const NGLMatrix4& m);
    // The program for the renderer, or null when the code does not fit it.
    NSmartPtr<NGLProgram> buildProgram(NGLStateManager* stateManager);

    NSmartPtr<NGLProgram> m_program;
    uint32_t m_type = 0;
    std::array<NGLUniformHandle, kUniformCount + kSamplerCount> m_handles {};
    NSmartPtr<NGLEffectCode> m_code;
    bool m_registered = false;
};

// The key of an effect variant: an effect id and preprocessor definitions.
class NGLEffectKey : public NObject {
    N_CLASS_NAME(NGLEffectKey)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NGLEffectKey> create(uint32_t type, NDictionary* definitions);
    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;

    uint32_t type = 0;
    NSmartPtr<NDictionary> definitions;
};

class NGLShaderRepo : public NObject {
    N_CLASS_NAME(NGLShaderRepo)
public:
    N_QUERY_INTERFACE(NObject)

    NGLShaderRepo();

    virtual NSmartPtr<NGLEffect> effectForEffectKey(NGLEffectKey* key);
    void addEffect(NGLEffect* effect);
    NSmartPtr<NGLEffect> effectForType(uint32_t type);
    NSmartPtr<NGLEffect> effectForKey(NObject* key);
    void clear();

private:
    NSmartPtr<NMutableDictionary> m_effects;
};

// Providers of effects, registered under this interface name; each is asked when its renderer type
// is the context's.
class NGLShaderCreator : public NObject {
    N_CLASS_NAME(NGLShaderCreator)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void createEffects(NGLShaderRepo* repository) = 0;
    virtual int32_t rendererType() = 0;
};
