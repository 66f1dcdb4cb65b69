// The three drawable levels between the scene node and everything drawn: the effect (and the picking
// effect), the model, and the bitmap with the texture made from it. None draws by itself. GPU objects
// are made on the render side and handed to the render manager's scheduleRelease when the object goes.
#pragma once

#include <cstdint>
#include <vector>

#include "ngl/NGLEffect.h"
#include "ngl/NGLModel.h"
#include "ngl/NGLSceneObject.h"

class NBitmap;

class NGLShadedObject : public NGLSceneObject {
    N_CLASS_NAME(NGLShadedObject)
public:
    N_QUERY_INTERFACE(NGLSceneObject)

    enum Key : uint32_t { kEffectKey = 10, kPickingEffectKey = 11 };

    ~NGLShadedObject() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    virtual void applyEffect(NGLEffect* effect);
    virtual void applyPickingEffect(NGLEffect* effect);

    void setEffectType(uint32_t type);
    void setPickingEffectType(uint32_t type);
    void setEffect(NGLEffect* effect);
    void setPickingEffect(NGLEffect* effect);
    uint32_t effectType();
    uint32_t pickingEffectType();

    NGLEffect* effect() const { return m_effect.get(); }
    NGLEffect* pickingEffect() const { return m_pickingEffect.get(); }
    // The colour-picking identifiers the object holds (NGLRenderManager::allocatePickingIds fills them);
    // given back when the object goes, so that the lookup table never names a dead object.
    std::vector<uint32_t>& pickingIds() { return m_pickingIds; }

protected:
    // Hands a GPU-backed object to the render side when attached; the caller's reference goes anyway.
    void releaseOnRenderSide(NObject* object);

private:
    void prepared(NSmartPtr<NGLEffect>& field, NGLEffect* effect);

    NSmartPtr<NGLEffect> m_effect;
    NSmartPtr<NGLEffect> m_pickingEffect;
    std::vector<uint32_t> m_pickingIds;
};

class NGLPolyObject : public NGLShadedObject {
    N_CLASS_NAME(NGLPolyObject)
public:
    N_QUERY_INTERFACE(NGLShadedObject)

    static constexpr uint32_t kModelKey = 12;

    ~NGLPolyObject() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    // The current model's box, through pending changes; zero without a model.
    NGLBBox bounds() override;
    virtual void setModel(NGLModel* model);
    virtual uint32_t vertexCount();
    virtual uint32_t triangleCount();

    void applyModel(NGLModel* model);
    void setVertexFormat(uint32_t formatNumber);
    void setModelForKey(NGLModelKey* key);
    uint32_t vertexFormatType();

    NGLModel* model() const { return m_model.get(); }

private:
    NSmartPtr<NGLModel> currentModel();

    NSmartPtr<NGLModel> m_model;
};

class NGLTexturedObject : public NGLPolyObject {
    N_CLASS_NAME(NGLTexturedObject)
public:
    N_QUERY_INTERFACE(NGLPolyObject)

    enum Key : uint32_t { kBitmapKey = 13, kTextureKey = 14, kFilterKey = 15 };

    ~NGLTexturedObject() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    virtual void applyBitmap(NBitmap* bitmap);
    virtual void applyFilter(int32_t filter);

    NSmartPtr<NBitmap> bitmap();
    void setBitmap(NBitmap* bitmap);
    void setTexture(NGLTexture* texture);
    int32_t filter();
    void setFilter(int32_t filter);
    NIntSize currentBitmapSizeInPoints();
    NIntSize bitmapSizeInPoints();

    NGLTexture* texture() const { return m_texture.get(); }
    NBitmap* storedBitmap() const { return m_bitmap.get(); }

protected:
    // Render side: the bitmap alone, without touching the texture.
    void setStoredBitmap(NBitmap* bitmap);
    int32_t storedFilter() const { return m_filter; }
    // Render side: replaces the texture, the old one going through the render manager.
    void replaceTextureNow(NGLTexture* texture);

private:
    NSmartPtr<NGLTexture> m_texture;
    NSmartPtr<NBitmap> m_bitmap;
    int32_t m_filter = NGLTexture::kFilterLinear;
};
