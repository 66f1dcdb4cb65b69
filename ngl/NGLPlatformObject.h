// The GPU resources of the abstract interface: textures, frame buffers, vertex buffers and programs,
// each made by a state manager and holding it strongly; and the vertex layout record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "ngl/NGLStateManager.h"

class NBitmap;
class NData;

// The layout of one vertex stream: floats per attribute in a fixed order, in up to three groups.
struct NGLVertexFormat {
    enum Attribute : uint32_t {
        kVertex,
        kNormal,
        kTexCoord,
        kGlobalCoord,
        kGlobalTexCoord,
        kDiffuse,
        kSpecular,
        kAmbient,
        kBorderDiffuse,
        kBorderSpecular,
        kBorderAmbient,
        kAttributeCount
    };
    // The program input names of group 0; groups 1 and 2 append "_1" and "_2".
    static const char* attributeName(uint32_t attribute);

    uint32_t type = 1;
    uint32_t stride = 0;
    std::array<uint32_t, kAttributeCount> counts {};
    bool dynamicVertices = false;
    bool dynamicIndices = false;
    uint8_t groupCount = 1;
    uint32_t groupGap = 0;

    // Stride 5: position 3, texture coordinate 2 (formats 2 and 3).
    static NGLVertexFormat positionTexture(uint32_t type);

    // The program input names of an attribute in a group: group 0 binds the plain name, or the name with
    // "_0" when the program has no input of the plain name; groups 1 and 2 the names with "_1" and "_2".
    static std::string inputName(uint32_t attribute, uint32_t group, bool suffixed);

    // Calls bind(attribute, group, count, strideBytes, offsetBytes) for each present attribute, group by
    // group in the table's order, starting firstFloat floats into the vertex data; a group is followed by
    // groupGap floats. At most three groups.
    template <class Bind> void forEachAttribute(uint32_t firstFloat, Bind bind) const
    {
        uint32_t current = firstFloat;
        for (uint32_t group = 0; group < std::min<uint32_t>(groupCount, 3); ++group) {
            for (uint32_t attribute = 0; attribute < kAttributeCount; ++attribute) {
                if (counts[attribute] == 0)
                    continue;
                bind(attribute, group, counts[attribute], stride * 4, current * 4);
                current += counts[attribute];
            }
            current += groupGap;
        }
    }
};

class NGLPlatformObject : public NObject {
    N_CLASS_NAME(NGLPlatformObject)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void setStateManager(NGLStateManager* stateManager);
    // Gives up the GPU objects before the context goes away.
    virtual int32_t unload() = 0;
    // Builds them again from what the resource still holds.
    virtual int32_t reload() = 0;
    // Deletes the GPU objects at once.
    virtual void releaseGPU() = 0;

    NGLStateManager* stateManager() const { return m_stateManager.get(); }

protected:
    NSmartPtr<NGLStateManager> m_stateManager;
};

class NGLTexture : public NGLPlatformObject {
    N_CLASS_NAME(NGLTexture)
public:
    N_QUERY_INTERFACE(NGLPlatformObject)

    enum Filter : int32_t { kFilterPoint = 0, kFilterLinear = 1 };

    static NSmartPtr<NGLTexture> create(NGLStateManager* sm);
    static NSmartPtr<NGLTexture> create(NGLStateManager* sm, int32_t filter);
    static NSmartPtr<NGLTexture> createWithPixelFormat(NGLStateManager* sm, int32_t format);
    static NSmartPtr<NGLTexture> createWithPixelFormat(NGLStateManager* sm, int32_t format, int32_t filter);
    static NSmartPtr<NGLTexture> createWithBitmap(NGLStateManager* sm, NBitmap* bitmap);
    static NSmartPtr<NGLTexture> createWithBitmap(NGLStateManager* sm, NBitmap* bitmap, int32_t filter);
    // Null, and the texture released, when the allocation fails.
    static NSmartPtr<NGLTexture> createEmpty(NGLStateManager* sm, const NIntSize* size);
    static NSmartPtr<NGLTexture> createEmpty(NGLStateManager* sm, const NIntSize* size, int32_t filter);
    static NSmartPtr<NGLTexture> createCube(NGLStateManager* sm, NBitmap* bitmaps[6]);

    ~NGLTexture() override;

    // Sets the state manager and registers with it.
    void setStateManager(NGLStateManager* stateManager) override;
    virtual int32_t createEmpty(const NIntSize* size) = 0;
    virtual int32_t setBitmap(NBitmap* bitmap) = 0;
    virtual int32_t upload(
        const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
        = 0;
    virtual int32_t update(
        const void* pixels, const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
        = 0;
    virtual int32_t updateRect(
        const void* pixels, const NIntRect* rect, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
        = 0;
    virtual int32_t setCubeBitmaps(NBitmap* bitmaps[6]) = 0;
    virtual int32_t uploadCube(
        const void* pixels[6], const NIntSize* size, int32_t pixelFormat, uint64_t bytesPerRow, bool bottomUp)
        = 0;
    virtual void setPixelFormat(int32_t format) { m_pixelFormat = format; }
    virtual bool isFlipped() { return false; }
    virtual void setFilter(int32_t filter) { m_filter = filter; }
    virtual int32_t restore() = 0;

    NIntSize size() const { return m_size; }
    bool hasContent() const { return m_hasContent; }
    int32_t pixelFormat() const { return m_pixelFormat; }
    int32_t filter() const { return m_filter; }

protected:
    NIntSize m_size {};
    bool m_hasContent = false;
    int32_t m_pixelFormat = 0;
    int32_t m_filter = kFilterLinear;
};

class NGLFrameBuffer : public NGLPlatformObject {
    N_CLASS_NAME(NGLFrameBuffer)
public:
    N_QUERY_INTERFACE(NGLPlatformObject)

    static NSmartPtr<NGLFrameBuffer> create(NGLStateManager* sm, bool depth, bool stencil);

    ~NGLFrameBuffer() override;

    void setStateManager(NGLStateManager* stateManager) override;
    virtual int32_t create(bool depth, bool stencil) = 0;
    virtual int32_t attachTexture(NGLTexture* texture) = 0;
    virtual int32_t detachTexture(NGLTexture* texture) = 0;

    // Detaches the texture attached so far (a negative answer stops here), then attaches the new one.
    int32_t setTexture(NGLTexture* texture);
    NGLTexture* texture() const { return m_texture.get(); }

protected:
    NSmartPtr<NGLTexture> m_texture;
};

class NGLVertexBuffer : public NGLPlatformObject {
    N_CLASS_NAME(NGLVertexBuffer)
public:
    N_QUERY_INTERFACE(NGLPlatformObject)

    static NSmartPtr<NGLVertexBuffer> create(NGLStateManager* sm, const NGLVertexFormat* format, const float* vertices,
        uint32_t vertexFloats, const uint32_t* indices, uint32_t indexCount);

    // Vertex buffers are not registered: their models are.
    void setStateManager(NGLStateManager* stateManager) override;
    int32_t unload() override { return kNGLResultNotImplemented; }
    int32_t reload() override { return kNGLResultNotImplemented; }
    virtual int32_t create(const NGLVertexFormat* format, const float* vertices, uint32_t vertexFloats,
        const uint32_t* indices, uint32_t indexCount)
        = 0;
    virtual int32_t bind() = 0;
    virtual int32_t bindVertices() = 0;
    virtual int32_t bindIndices() = 0;
    virtual int32_t draw(int32_t primitive) = 0;
    virtual int32_t draw(int32_t primitive, uint32_t count) = 0;
    virtual int32_t draw(int32_t primitive, uint32_t count, uint32_t first) = 0;
    virtual int32_t setAttributes(NGLProgram* program, uint32_t firstFloat) = 0;
    virtual int32_t updateVertices(const float* vertices, uint32_t offset, uint32_t count) = 0;
    virtual int32_t updateIndices(const uint32_t* indices, uint32_t offset, uint32_t count) = 0;
    virtual int32_t replace(const float*, uint32_t, const uint32_t*, uint32_t) { return kNGLResultNotImplemented; }
};

class NGLProgram : public NGLPlatformObject {
    N_CLASS_NAME(NGLProgram)
public:
    N_QUERY_INTERFACE(NGLPlatformObject)

    // Each hands back the program even when the build failed, with the build's result in result.
    static NSmartPtr<NGLProgram> createFromSources(
        NString* vertexSource, NString* fragmentSource, NGLStateManager* sm, int32_t* result = nullptr);
    static NSmartPtr<NGLProgram> createFromByteCode(
        NObject* vertexCode, NObject* pixelCode, NObject* layout, NGLStateManager* sm, int32_t* result = nullptr);
    static NSmartPtr<NGLProgram> createFromSource(NString* source, NGLStateManager* sm, int32_t* result = nullptr);
    static NSmartPtr<NGLProgram> createFromFunctionNames(NString* vertexName, NString* fragmentName,
        NDictionary* uniformTable, NGLStateManager* sm, int32_t* result = nullptr);
    static NSmartPtr<NGLProgram> createFromLibrary(NData* library, NString* vertexName, NString* fragmentName,
        NDictionary* uniformTable, NGLStateManager* sm, int32_t* result = nullptr);

    virtual int32_t buildFromSources(NString* vertexSource, NString* fragmentSource) = 0;
    virtual int32_t buildFromByteCode(NObject* vertexCode, NObject* pixelCode, NObject* layout) = 0;
    virtual int32_t buildFromSource(NString* source) = 0;
    virtual int32_t buildFromFunctionNames(NString* vertexName, NString* fragmentName, NDictionary* uniformTable) = 0;
    virtual int32_t buildFromLibrary(
        NData* library, NString* vertexName, NString* fragmentName, NDictionary* uniformTable)
        = 0;
    virtual int32_t rebuildFromSources(NString* vertexSource, NString* fragmentSource) = 0;
    virtual int32_t rebuildFromByteCode(NObject* vertexCode, NObject* pixelCode, NObject* layout) = 0;
    virtual int32_t rebuildFromSource(NString* source) = 0;
    virtual int32_t rebuildFromFunctionNames(NString* vertexName, NString* fragmentName, NDictionary* uniformTable) = 0;
    virtual int32_t use(int32_t unused) = 0;
    virtual int32_t unuse() = 0;
    virtual int32_t beginDraw() { return 0; }
    virtual int32_t endDraw() { return 0; }
    virtual int32_t drawQuery() { return 0; }
    virtual NGLUniformHandle uniformLocation(const char* name) = 0;
    virtual int32_t setMatrix4(NGLUniformHandle handle, const float* values) = 0;
    virtual int32_t setMatrix3(NGLUniformHandle handle, const float* values) = 0;
    virtual int32_t setVector4(NGLUniformHandle handle, const float* values) = 0;
    virtual int32_t setVector4Array(NGLUniformHandle handle, const float* values, int32_t count) = 0;
    virtual int32_t setVector2(NGLUniformHandle handle, const float* values) = 0;
    virtual int32_t setVector2Array(NGLUniformHandle handle, const float* values, int32_t count) = 0;
    virtual int32_t setInt(NGLUniformHandle handle, int32_t value) = 0;
    virtual int32_t setFloat(NGLUniformHandle handle, float value) = 0;
    virtual int32_t setFloatArray(NGLUniformHandle handle, const float* values, int32_t count) = 0;
    virtual int32_t setTexture(NGLUniformHandle handle, NGLTexture* texture, int32_t unit) = 0;
};
