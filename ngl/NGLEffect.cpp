/*
 * Turns shader code objects into programs for the active renderer and feeds them their uniforms.
 * An effect starts with a code object and no program; prepare builds the program, registers the
 * effect with the state manager and looks up the uniform handles, and until then the setters
 * answer 0. Restoring or reloading a program repeats the look-up, because handles belong to the
 * program they came from. The repository keeps base effects under their type number and variants
 * under an effect key, and derives a missing variant from its base on first request.
 */
#include "ngl/NGLEffect.h"

#include <cstdio>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"

// ---- Code

NSmartPtr<NString> NGLEffectStringBasedCode::preparedSource(NString* source) const
{
    if (source == nullptr)
        return nullptr;
    NSmartPtr<NString> text(source);
    // The prelude is joined before the blanking below, so definition names and values pass through
    // the same replacements as the source.
    if (definitions != nullptr) {
        auto prelude = NMutableString::string();
        auto format = NString::stringWithUTF8String("#define %N %N\n");
        NSmartPtr<NMutableArray> names = definitions->allKeys();
        for (uint64_t i = 0; names != nullptr && i < names->count(); ++i) {
            NObject* name = names->rawObjectAtIndex(i);
            NSmartPtr<NObject> value = definitions->objectForKey(name);
            prelude->appendFormat(format, name, value.get());
        }
        prelude->appendString(source);
        text = prelude;
    }
    // The qualifiers go first, which leaves the precision statements in their plain form for the last two.
    static const char* const kBlanked[] = { " lowp ", " highp ", " mediump ", "precision int;", "precision float;" };
    auto blank = NString::stringWithUTF8String(" ");
    // "precision highp float;" first becomes "precision float;" and is then matched by the last
    // pattern. In the reverse order the statement would survive. Replacing with a space rather
    // than nothing keeps neighbouring words apart: "uniform lowp vec4" becomes "uniform vec4".
    for (const char* pattern : kBlanked)
        text = text->stringByReplacingOccurrencesOfString(NString::stringWithUTF8String(pattern), blank);
    return text;
}

NSmartPtr<NGLEffectTypedSourceCode> NGLEffectTypedSourceCode::create(NString* vertexSource, NString* fragmentSource)
{
    auto code = nMake<NGLEffectTypedSourceCode>();
    code->vertexSource = vertexSource;
    code->fragmentSource = fragmentSource;
    return code;
}

// The copy points at the same strings and definitions dictionary as the original. Give a copy a
// new dictionary rather than editing the shared one, as effectWithDefines does.
NSmartPtr<NObject> NGLEffectTypedSourceCode::copy() const
{
    auto code = create(vertexSource, fragmentSource);
    code->auxiliary = auxiliary;
    code->definitions = definitions;
    return code;
}

NSmartPtr<NGLEffectTypedNames> NGLEffectTypedNames::create(
    NDictionary* uniformTable, NString* vertexName, NString* fragmentName)
{
    auto code = nMake<NGLEffectTypedNames>();
    code->uniformTable = uniformTable;
    code->vertexName = vertexName;
    code->fragmentName = fragmentName;
    return code;
}

NSmartPtr<NObject> NGLEffectTypedNames::copy() const
{
    return create(uniformTable, vertexName, fragmentName);
}

// ---- Effects

const char* NGLEffect::uniformName(uint32_t uniform)
{
    // Indexed by the Uniform enumeration, so both lists must keep the same order. A name out of
    // place would send a setter's value to another uniform without an error.
    static const char* const kNames[kUniformCount] = {
        "u_mvpMatrix",
        "u_mvMatrix",
        "u_mMatrix",
        "u_pMatrix",
        "u_nMatrix",
        "u_mnMatrix",
        "u_color",
        "u_borderColor",
        "u_borderThickness",
        "u_colorTransition",
        "u_highlightColor",
        "u_shiftTransition",
        "u_shift",
        "u_alpha",
        "u_pixelSize",
        "u_time",
        "u_index",
        "u_width",
        "u_polygonOffset",
    };
    return uniform < kUniformCount ? kNames[uniform] : "";
}

// No graphics work happens here, so an effect can be created before a state manager exists;
// prepare needs one later.
NSmartPtr<NGLEffect> NGLEffect::create(uint32_t type, NGLEffectCode* code)
{
    auto effect = nMake<NGLEffect>();
    effect->setType(type);
    effect->m_code = code;
    return effect;
}

NGLEffect::~NGLEffect()
{
    // The state manager is reached through the program. An effect that never got a program was
    // never registered by prepare either, so it has nothing to undo.
    if (m_program != nullptr && m_program->stateManager() != nullptr)
        m_program->stateManager()->unregisterEffect(this);
}

// Must run again whenever the program is replaced or rebuilt, since the setters trust the stored
// handles. A negative location marks a uniform the program lacks.
void NGLEffect::resolveUniforms()
{
    if (m_program == nullptr)
        return;
    for (uint32_t uniform = 0; uniform < kUniformCount; ++uniform)
        m_handles[uniform] = m_program->uniformLocation(uniformName(uniform));
    for (uint32_t unit = 0; unit < kSamplerCount; ++unit) {
        char name[16];
        std::snprintf(name, sizeof name, "u_map_%u", unit);
        // Sampler handles follow the named uniforms in the same array. With 19 named uniforms,
        // u_map_2 lands at index 19 + 2 = 21, where setTexture looks for unit 2.
        m_handles[kUniformCount + unit] = m_program->uniformLocation(name);
    }
}

// Leaves m_program alone, so a caller can keep its old program when this returns null. The code
// object's class must suit the renderer: Metal names under OpenGL, for instance, give null even
// when they are valid.
NSmartPtr<NGLProgram> NGLEffect::buildProgram(NGLStateManager* stateManager)
{
    if (m_code == nullptr || stateManager == nullptr || !m_code->isValid() || !m_code->isCompatible(stateManager))
        return nullptr;
    switch (stateManager->rendererType()) {
    case kNGLRendererOpenGL: {
        auto* code = queryInterfaceAs<NGLEffectTypedSourceCode>(m_code.get());
        if (code == nullptr)
            return nullptr;
        return NGLProgram::createFromSources(
            code->preparedSource(code->vertexSource), code->preparedSource(code->fragmentSource), stateManager);
    }
    case kNGLRendererDirectX9:
    case kNGLRendererDirectX11:
        if (auto* code = queryInterfaceAs<NGLEffectSourceCode>(m_code.get()))
            return NGLProgram::createFromSource(code->preparedSource(code->source), stateManager);
        if (auto* code = queryInterfaceAs<NGLEffectTypedByteCode>(m_code.get()))
            return NGLProgram::createFromByteCode(code->vertexCode, code->pixelCode, code->layout, stateManager);
        return nullptr;
    case kNGLRendererMetal:
        if (auto* code = queryInterfaceAs<NGLEffectTypedNames>(m_code.get()))
            return NGLProgram::createFromFunctionNames(
                code->vertexName, code->fragmentName, code->uniformTable, stateManager);
        if (auto* code = queryInterfaceAs<NGLEffectTypedLibraryNames>(m_code.get()))
            return NGLProgram::createFromLibrary(
                code->library, code->vertexName, code->fragmentName, code->uniformTable, stateManager);
        return nullptr;
    default:
        return nullptr;
    }
}

int32_t NGLEffect::prepare(NGLStateManager* stateManager)
{
    // An effect that already has a program returns before stateManager is looked at, so a later
    // call with a different manager does not move it.
    if (m_program != nullptr)
        return 1;
    NSmartPtr<NGLProgram> program = buildProgram(stateManager);
    if (program == nullptr)
        return 0;
    // The program is stored before resolveUniforms, which reads m_program. stateManager is known
    // to be non-null by now, because buildProgram returns null without one.
    m_program = program;
    if (!m_registered) {
        stateManager->registerEffect(this);
        m_registered = true;
    }
    resolveUniforms();
    return 1;
}

// Rebuilds inside the existing program object, unlike reloadProgram, which may swap in a new one.
// The branch is chosen by the code's class, not the renderer, and the argument is ignored. A class
// without a branch leaves the result at -1.
int32_t NGLEffect::restoreProgram(NGLStateManager*)
{
    if (m_code == nullptr || !m_code->isValid() || m_program == nullptr || m_program->stateManager() == nullptr)
        return -1;
    int32_t result = -1;
    if (auto* code = queryInterfaceAs<NGLEffectTypedSourceCode>(m_code.get()))
        result = m_program->rebuildFromSources(
            code->preparedSource(code->vertexSource), code->preparedSource(code->fragmentSource));
    else if (auto* source = queryInterfaceAs<NGLEffectSourceCode>(m_code.get()))
        result = m_program->rebuildFromSource(source->preparedSource(source->source));
    else if (auto* bytes = queryInterfaceAs<NGLEffectTypedByteCode>(m_code.get()))
        result = m_program->rebuildFromByteCode(bytes->vertexCode, bytes->pixelCode, bytes->layout);
    else if (auto* names = queryInterfaceAs<NGLEffectTypedNames>(m_code.get()))
        result = m_program->rebuildFromFunctionNames(names->vertexName, names->fragmentName, names->uniformTable);
    // A rebuild may move uniform locations, so the handles are fetched again once it has
    // succeeded. On failure the old handles stay.
    if (result == 0)
        resolveUniforms();
    return result;
}

int32_t NGLEffect::unloadProgram()
{
    if (m_program == nullptr || m_program->stateManager() == nullptr)
        return -1;
    switch (m_program->stateManager()->rendererType()) {
    case kNGLRendererDirectX9:
    case kNGLRendererDirectX11:
        return m_program->unload();
    case kNGLRendererOpenGL:
    case kNGLRendererMetal:
        // The program object itself stays in m_program. reloadProgram needs it to find the state
        // manager, and prepare will still answer 1 while it is there.
        m_program->releaseGPU();
        return 0;
    default:
        return -1;
    }
}

int32_t NGLEffect::reloadProgram()
{
    if (m_program == nullptr || m_program->stateManager() == nullptr)
        return -1;
    // Held in its own pointer because the old program, through which the manager was found, may go
    // away when m_program is assigned below.
    NSmartPtr<NGLStateManager> stateManager(m_program->stateManager());
    switch (stateManager->rendererType()) {
    case kNGLRendererDirectX9:
    case kNGLRendererDirectX11:
        return m_program->reload();
    case kNGLRendererOpenGL:
    case kNGLRendererMetal: {
        NSmartPtr<NGLProgram> program = buildProgram(stateManager);
        // A failed build leaves the previous program and its handles in place.
        if (program == nullptr)
            return -1;
        m_program = program;
        resolveUniforms();
        return 0;
    }
    default:
        return -1;
    }
}

NSmartPtr<NGLEffect> NGLEffect::effectWithDefines(NDictionary* defines)
{
    NSmartPtr<NGLEffectCode> code = m_code != nullptr ? m_code->copy().as<NGLEffectCode>() : nullptr;
    // Definitions apply to string-based code; for other code classes they are dropped and the new
    // effect carries a plain copy.
    if (auto* strings = queryInterfaceAs<NGLEffectStringBasedCode>(code.get())) {
        if (strings->definitions == nullptr) {
            strings->definitions = defines;
        } else {
            // A new dictionary: the given entries win.
            auto merged = NMutableDictionary::dictionary();
            // The order decides who wins, as later entries overwrite earlier ones: stored A=1, B=2
            // with given B=3 ends as A=1, B=3. Merging into a new dictionary keeps this effect's
            // own definitions unchanged, since the copied code shares them.
            for (NDictionary* source : { strings->definitions.get(), defines }) {
                NSmartPtr<NMutableArray> names = source != nullptr ? source->allKeys() : nullptr;
                for (uint64_t i = 0; names != nullptr && i < names->count(); ++i)
                    merged->setObject(source->objectForKey(names->rawObjectAtIndex(i)), names->rawObjectAtIndex(i));
            }
            strings->definitions = merged;
        }
    }
    return create(m_type, code);
}

// uniform indexes the handle array without a range check, so pass a value of the Uniform
// enumeration below kUniformCount. The same holds for the other private setters.
int32_t NGLEffect::setMatrix(uint32_t uniform, const NGLMatrix4& m)
{
    if (m_program == nullptr || m_handles[uniform].location < 0)
        return 0;
    m_program->setMatrix4(m_handles[uniform], m.m.data());
    return 1;
}

int32_t NGLEffect::setMatrix3(uint32_t uniform, const float* m3)
{
    if (m_program == nullptr || m_handles[uniform].location < 0)
        return 0;
    m_program->setMatrix3(m_handles[uniform], m3);
    return 1;
}

int32_t NGLEffect::setVector4(uint32_t uniform, const float* v)
{
    if (m_program == nullptr || m_handles[uniform].location < 0)
        return 0;
    m_program->setVector4(m_handles[uniform], v);
    return 1;
}

int32_t NGLEffect::setFloat(uint32_t uniform, float value)
{
    if (m_program == nullptr || m_handles[uniform].location < 0)
        return 0;
    m_program->setFloat(m_handles[uniform], value);
    return 1;
}

int32_t NGLEffect::setPixelSize(const float* v2)
{
    if (m_program == nullptr || m_handles[kPixelSize].location < 0)
        return 0;
    m_program->setVector2(m_handles[kPixelSize], v2);
    return 1;
}

int32_t NGLEffect::setTexture(NGLTexture* texture, int32_t unit)
{
    // The range is checked before the unit becomes an unsigned index, so -1 cannot turn into a
    // huge offset. The program reports success as 0, which is turned into the 1 used by the other
    // setters.
    if (m_program == nullptr || unit < 0 || unit >= int32_t(kSamplerCount))
        return 0;
    return m_program->setTexture(m_handles[kUniformCount + uint32_t(unit)], texture, unit) == 0 ? 1 : 0;
}

int32_t NGLEffect::normalPair(uint32_t matrixUniform, uint32_t normalUniform, const NGLMatrix4& m)
{
    int32_t set = setMatrix(matrixUniform, m);
    // The normal matrix is worked out only if the program declares it. The result is 1 when either
    // uniform was set, so a shader with u_nMatrix but no u_mvMatrix still answers 1.
    if (m_program != nullptr && m_handles[normalUniform].location >= 0) {
        NGLMatrix4 normal = m.normalMatrix();
        m_program->setMatrix3(m_handles[normalUniform], normal.m.data());
        set = 1;
    }
    return set;
}

int32_t NGLEffect::setModelViewMatrix(const NGLMatrix4& m)
{
    return normalPair(kMVMatrix, kNMatrix, m);
}

int32_t NGLEffect::setModelMatrix(const NGLMatrix4& m)
{
    return normalPair(kMMatrix, kMNMatrix, m);
}

// For uniforms outside the standard list. The handle comes from the caller and is not refreshed by
// resolveUniforms, so look it up again after the program changes.
int32_t NGLEffect::setFloatUniform(NGLUniformHandle handle, float value)
{
    if (m_program == nullptr || handle.location < 0)
        return 0;
    m_program->setFloat(handle, value);
    return 1;
}

// ---- Keys and the repository

NSmartPtr<NGLEffectKey> NGLEffectKey::create(uint32_t type, NDictionary* definitions)
{
    auto key = nMake<NGLEffectKey>();
    key->type = type;
    key->definitions = definitions;
    return key;
}

bool NGLEffectKey::isEqual(const NObject* other) const
{
    auto* key = queryInterfaceAs<NGLEffectKey>(other);
    if (key == nullptr)
        return false;
    if (key->definitions != nullptr) {
        if (key->type != type)
            return false;
        if (definitions != nullptr)
            return key->definitions->isEqual(definitions);
        return key->definitions->count() == 0;
    }
    return definitions == nullptr && key->type == type;
}

uint64_t NGLEffectKey::hash() const
{
    // isEqual can match a key without definitions to one with an empty dictionary, so both must
    // hash to the bare type. Otherwise, type 7 with a definitions hash of 100 gives 217 + 100 +
    // 22103 = 22420. Do not change a key once it is stored, as its hash would change too.
    if (definitions == nullptr || definitions->count() == 0)
        return type;
    return uint64_t(type) * 31 + definitions->hash() + 22103;
}

NGLShaderRepo::NGLShaderRepo()
    : m_effects(NMutableDictionary::dictionary())
{
}

NSmartPtr<NGLEffect> NGLShaderRepo::effectForEffectKey(NGLEffectKey* key)
{
    if (key == nullptr)
        return nullptr;
    if (auto stored = effectForKey(key))
        return stored;
    // Without definitions there is no variant to derive. Base effects are stored under a number,
    // not an effect key, so ask effectForType for those.
    if (key->definitions == nullptr)
        return nullptr;
    NSmartPtr<NGLEffect> base = effectForType(key->type);
    if (base == nullptr)
        return nullptr;
    NSmartPtr<NGLEffect> variant = base->effectWithDefines(key->definitions);
    // Stored without a program, so later requests with an equal key share this effect and whoever
    // uses it must prepare it first.
    m_effects->setObject(variant, key);
    return variant;
}

void NGLShaderRepo::addEffect(NGLEffect* effect)
{
    // Adding a second effect of the same type replaces the first. Variants already derived from
    // the old one stay under their own keys until clear.
    if (effect != nullptr)
        m_effects->setObject(effect, NNumber::numberWithUnsignedInt(effect->type()));
}

NSmartPtr<NGLEffect> NGLShaderRepo::effectForType(uint32_t type)
{
    return effectForKey(NNumber::numberWithUnsignedInt(type));
}

NSmartPtr<NGLEffect> NGLShaderRepo::effectForKey(NObject* key)
{
    return key != nullptr ? m_effects->objectForKey(key).as<NGLEffect>() : nullptr;
}

void NGLShaderRepo::clear()
{
    m_effects->removeAllObjects();
}
