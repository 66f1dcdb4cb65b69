#include "ngl/NGLTiledSprite.h"

#include <algorithm>
#include <memory>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmap.h"

namespace {

constexpr uint32_t kTexturedPremultipliedEffect = 3;
constexpr int32_t kTriangles = 4;

// Position 2, tile texture coordinate 2, region coordinate 2.
NGLVertexFormat tileFormat()
{
    NGLVertexFormat format;
    format.type = 1;
    format.stride = 6;
    format.counts[NGLVertexFormat::kVertex] = 2;
    format.counts[NGLVertexFormat::kTexCoord] = 2;
    format.counts[NGLVertexFormat::kGlobalTexCoord] = 2;
    return format;
}

int64_t ceilDiv(int64_t a, int64_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

void fillTileVertices(
    float* v, uint32_t s, float x0, float y0, float w, float h, float uL, float uR, float vB, float vT)
{
    auto fs = float(s);
    for (uint32_t j = 0; j <= s; ++j) {
        for (uint32_t i = 0; i <= s; ++i) {
            float* p = v + size_t(j * (s + 1) + i) * 6;
            p[0] = x0 + float(i) * w / fs;
            p[1] = y0 + float(j) * h / fs;
            p[2] = float(i) / fs;
            p[3] = float(s - j) / fs;
            p[4] = uL + float(i) * (uR - uL) / fs;
            p[5] = vB + float(j) * (vT - vB) / fs;
        }
    }
}

void fillTileIndices(uint32_t* out, uint32_t s)
{
    for (uint32_t j = 0; j < s; ++j) {
        for (uint32_t i = 0; i < s; ++i) {
            uint32_t b = j * (s + 1) + i;
            uint32_t* q = out + size_t(j * s + i) * 6;
            q[0] = b;
            q[1] = b + 1;
            q[2] = b + s + 2;
            q[3] = b + s + 2;
            q[4] = b + s + 1;
            q[5] = b;
        }
    }
}

bool sameRect(const NIntRect& a, const NIntRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

NGLMatrix4 tileMatrix(const NGLRenderInfo* info, const NGLSceneObject* object, const NGLMatrix4& placement)
{
    return NGLMatrix4::multiply(NGLMatrix4::multiply(info->adjustment, object->m_projectionMatrix),
        NGLMatrix4::multiply(object->m_worldMatrix, placement));
}

// Callers may clamp a rectangle's negative origin into the grid: what lies left of or below 0 is cut off.
bool clampedToOrigin(NIntRect& rect)
{
    if (rect.x < 0) {
        rect.width += rect.x;
        rect.x = 0;
    }
    if (rect.y < 0) {
        rect.height += rect.y;
        rect.y = 0;
    }
    return rect.width > 0 && rect.height > 0;
}

void addRect(NIntRect& dirty, bool& pending, NIntRect rect)
{
    bool negative = rect.x < 0 || rect.y < 0;
    if (negative && !clampedToOrigin(rect))
        return;
    dirty = dirty.width != 0 && dirty.height != 0 ? NIntRectUnion(dirty, rect) : rect;
    pending = true;
}

// A tile size below 1 in either dimension is refused.
bool acceptedTileSize(NObject* value, NIntSize& size)
{
    auto* boxed = queryInterfaceAs<NGLNIntSizeValue>(value);
    NIntSize next = boxed != nullptr ? boxed->value() : NIntSize {};
    if (next.width < 1 || next.height < 1)
        return false;
    size = next;
    return true;
}

} // namespace

// ---- The grid

NIntRect NGLTileGrid::sourceRectForTile(int64_t x, int64_t y, double pixelScale, const NIntSize& bitmapSize) const
{
    NIntRect r { region.x + x, region.y + y, tileSize.width, tileSize.height };
    if (region.width >= 1 && region.height >= 1) {
        r.width = std::min(r.width, region.x + region.width - r.x);
        r.height = std::min(r.height, region.y + region.height - r.y);
    }
    if (pixelScale >= 0) {
        r = { int64_t(double(r.x) * pixelScale), int64_t(double(r.y) * pixelScale),
            int64_t(double(r.width) * pixelScale), int64_t(double(r.height) * pixelScale) };
    }
    if (r.x + r.width > bitmapSize.width)
        r.width = std::max<int64_t>(bitmapSize.width - r.x, 0);
    if (r.y + r.height > bitmapSize.height)
        r.height = std::max<int64_t>(bitmapSize.height - r.y, 0);
    // A source left of or above the bitmap would read before its memory: such a tile shows nothing.
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0)
        r.width = r.height = 0;
    return r;
}

void NGLTileGrid::uploadTile(
    NGLTexture* texture, NBitmap* bitmap, uint32_t row, uint32_t column, const NIntRect& source, bool replace) const
{
    if (texture == nullptr)
        return;
    if (observer)
        observer(row, column, source);
    NIntSize size { source.width, source.height };
    const uint8_t* base = bitmap->data();
    // An empty source is refused by the texture; its address is never formed.
    const uint8_t* pixels = size.width > 0 && size.height > 0
        ? base + source.y * bitmap->bytesPerRow() + source.x * bitmap->bytesPerPixel()
        : base;
    auto stride = uint64_t(bitmap->bytesPerRow());
    if (replace)
        texture->update(pixels, &size, bitmap->format(), stride, bitmap->bottomUp());
    else
        texture->upload(pixels, &size, bitmap->format(), stride, bitmap->bottomUp());
}

void NGLTileGrid::rebuild(
    NGLStateManager* stateManager, NBitmap* bitmap, const NIntSize& extent, double pixelScale, int32_t filter)
{
    int64_t W = std::max<int64_t>(extent.width, 0), H = std::max<int64_t>(extent.height, 0);
    builtSize = { W, H };
    int64_t TW = tileSize.width, TH = tileSize.height;
    columns = uint32_t(ceilDiv(W, TW));
    rows = uint32_t(ceilDiv(H, TH));
    uint32_t s = std::max<uint32_t>(subdivisions, 1);
    size_t vertexFloats = size_t(s + 1) * (s + 1) * 6, indexCount = size_t(s) * s * 6;
    auto vertices = std::make_unique<float[]>(vertexFloats);
    auto indices = std::make_unique<uint32_t[]>(indexCount);
    fillTileIndices(indices.get(), s);
    if (textures == nullptr) {
        textures = NMutableArray::array();
        models = NMutableArray::array();
    }
    uint64_t count = uint64_t(columns) * rows;
    while (textures->count() > count)
        textures->removeLastObject();
    while (textures->count() < count)
        textures->addObject(NGLTexture::create(stateManager, filter));
    models->removeAllObjects();
    bitmap->lock();
    if (rows == 0) {
        needsRebuild = false;
        bitmap->unlock();
        return;
    }
    NIntSize bitmapSize = bitmap->size();
    NGLVertexFormat format = tileFormat();
    float y0 = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        int64_t h = r == 0 ? H - TH * (int64_t(rows) - 1) : TH;
        float vB = y0 / float(H), vT = (y0 + float(h)) / float(H);
        float x0 = 0;
        for (uint32_t c = 0; c < columns; ++c) {
            int64_t w = c == columns - 1 ? W - TW * (int64_t(columns) - 1) : TW;
            float uL = x0 / float(W), uR = (x0 + float(w)) / float(W);
            fillTileVertices(vertices.get(), s, x0, y0, float(w), float(h), uL, uR, vB, vT);
            auto model = NGLModel::create(
                &format, vertices.get(), uint32_t(vertexFloats), indices.get(), uint32_t(indexCount), false);
            model->prepare(stateManager);
            models->addObject(model);
            NIntRect source = sourceRectForTile(int64_t(x0), TH * (int64_t(rows) - 1 - r), pixelScale, bitmapSize);
            auto* texture = queryInterfaceAs<NGLTexture>(textures->rawObjectAtIndex(uint64_t(r) * columns + c));
            uploadTile(texture, bitmap, r, c, source, false);
            x0 += float(w);
        }
        y0 += float(h);
    }
    needsRebuild = false;
    bitmap->unlock();
}

void NGLTileGrid::update(NBitmap* bitmap, NIntRect& dirty, double pixelScale)
{
    int64_t W = builtSize.width, H = builtSize.height;
    int64_t TW = tileSize.width, TH = tileSize.height;
    if (dirty.x > W || dirty.y > H) {
        dirty = {};
        return;
    }
    if (dirty.x + dirty.width > W)
        dirty.width = W - dirty.x;
    if (dirty.y + dirty.height > H)
        dirty.height = H - dirty.y;
    int64_t bottom = dirty.y + dirty.height, right = dirty.x + dirty.width;
    int64_t highest = std::min<int64_t>(int64_t(rows) - 1 - dirty.y / TH, int64_t(rows) - 1);
    int64_t lowest = std::max<int64_t>(int64_t(rows) - 1 - (ceilDiv(bottom, TH) - 1), 0);
    bitmap->lock();
    if (lowest <= highest) {
        int64_t first = dirty.x / TW;
        int64_t last = std::min<int64_t>(ceilDiv(right, TW) - 1, int64_t(columns) - 1);
        NIntSize bitmapSize = bitmap->size();
        for (int64_t r = lowest; r <= highest; ++r) {
            for (int64_t c = first; c <= last; ++c) {
                uint64_t index = uint64_t(c) + uint64_t(columns) * uint64_t(r);
                if (textures == nullptr || index >= textures->count())
                    continue;
                NIntRect source = sourceRectForTile(TW * c, TH * (int64_t(rows) - 1 - r), pixelScale, bitmapSize);
                uploadTile(queryInterfaceAs<NGLTexture>(textures->rawObjectAtIndex(index)), bitmap, uint32_t(r),
                    uint32_t(c), source, true);
            }
        }
    }
    dirty = {};
    bitmap->unlock();
}

void NGLTileGrid::setFilter(int32_t filter)
{
    if (textures == nullptr)
        return;
    for (uint64_t i = 0; i < textures->count(); ++i) {
        if (auto* texture = queryInterfaceAs<NGLTexture>(textures->rawObjectAtIndex(i)))
            texture->setFilter(filter);
    }
}

void NGLTileGrid::drawTiles(NGLEffect* effect) const
{
    NGLProgram* program = effect->program();
    uint64_t count = std::min<uint64_t>(uint64_t(rows) * columns, models->count());
    for (uint64_t i = 0; i < count && textures != nullptr && i < textures->count(); ++i) {
        auto* model = queryInterfaceAs<NGLModel>(models->rawObjectAtIndex(i));
        NGLVertexBuffer* buffer = model != nullptr ? model->vertexBuffer() : nullptr;
        if (buffer == nullptr)
            continue;
        effect->setTexture(queryInterfaceAs<NGLTexture>(textures->rawObjectAtIndex(i)), 0);
        buffer->bind();
        buffer->setAttributes(program, 0);
        program->beginDraw();
        buffer->draw(kTriangles);
        program->endDraw();
    }
}

void NGLTileGrid::release(NGLRenderManager* renderManager)
{
    if (renderManager != nullptr) {
        renderManager->scheduleRelease(textures);
        renderManager->scheduleRelease(models);
    }
    textures = nullptr;
    models = nullptr;
}

// ---- NGLTiledSprite2

NGLTiledSprite2::~NGLTiledSprite2()
{
    m_grid.release(m_renderManager);
}

bool NGLTiledSprite2::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kModelKey:
        // The tiles carry their own layout.
        return true;
    case kTileSizeKey:
        if (acceptedTileSize(value, m_grid.tileSize))
            m_grid.needsRebuild = true;
        return true;
    case kRegionKey: {
        auto* rect = queryInterfaceAs<NGLNIntRectValue>(value);
        setRegionNow(rect != nullptr ? rect->value() : NIntRect {});
        return true;
    }
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLTiledSprite2::getProperty(uint32_t key)
{
    switch (key) {
    case kTileSizeKey:
        return NGLNIntSizeValue::create(m_grid.tileSize);
    case kRegionKey:
        return NGLNIntRectValue::create(m_grid.region);
    default:
        return NGLSprite::getProperty(key);
    }
}

void NGLTiledSprite2::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
    setEffectType(kTexturedPremultipliedEffect);
}

NGLMatrix4 NGLTiledSprite2::tiledWorldTransform(const NGLPrepareInfo* info)
{
    m_worldMatrix = NGLMatrix4::multiply(info->parentWorld, m_localMatrix);
    m_projectionMatrix = info->projection;
    m_offset = info->offset;
    auto world = NGLTransformValue::create(m_worldMatrix);
    auto offset = NGLNPointValue::create(m_offset);
    if (m_renderManager != nullptr) {
        m_renderManager->setPropertyNow(this, world, kWorldKey);
        m_renderManager->setPropertyNow(this, offset, kOffsetKey);
    } else {
        NGLSprite::setProperty(world, kWorldKey);
        NGLSprite::setProperty(offset, kOffsetKey);
    }
    return m_worldMatrix;
}

NGLMatrix4 NGLTiledSprite2::updateWorldTransform(const NGLPrepareInfo* info)
{
    if (storedBitmap() != nullptr && m_grid.needsRebuild)
        rebuildTiles();
    return tiledWorldTransform(info);
}

void NGLTiledSprite2::rebuildTiles()
{
    NBitmap* bitmap = storedBitmap();
    if (bitmap == nullptr || m_renderManager == nullptr)
        return;
    m_grid.rebuild(
        m_renderManager->stateManager(), bitmap, { m_grid.region.width, m_grid.region.height }, -1, storedFilter());
}

void NGLTiledSprite2::render(const NGLRenderInfo* info)
{
    NGLEffect* effect = drawingEffect();
    if (m_grid.models == nullptr || effect == nullptr || effect->program() == nullptr)
        return;
    if (m_grid.builtSize.width <= 0 || m_grid.builtSize.height <= 0)
        return;
    const NGLBBox& b = m_bounds;
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(float(b.width) / float(m_grid.builtSize.width),
        float(b.height) / float(m_grid.builtSize.height), 1.0f, float(b.x + m_offset.x), float(b.y + m_offset.y), 0.0f);
    NGLProgram* program = effect->program();
    program->use(0);
    effect->setMVPMatrix(tileMatrix(info, this, placement));
    effect->setAlpha(m_alpha);
    m_grid.drawTiles(effect);
    program->unuse();
}

void NGLTiledSprite2::applyBitmap(NBitmap* bitmap)
{
    setStoredBitmap(bitmap);
    m_metricsValid = false;
    m_grid.needsRebuild = true;
    m_grid.region = bitmap != nullptr ? NIntRect { 0, 0, bitmap->size().width, bitmap->size().height } : NIntRect {};
}

void NGLTiledSprite2::applyFilter(int32_t filter)
{
    NGLSprite::applyFilter(filter);
    m_grid.setFilter(filter);
}

void NGLTiledSprite2::setRegionNow(const NIntRect& region)
{
    m_grid.needsRebuild = m_grid.needsRebuild || !sameRect(region, m_grid.region);
    m_grid.region = region;
}

NIntSize NGLTiledSprite2::tileSize()
{
    if (m_renderManager == nullptr)
        return m_grid.tileSize;
    auto value = m_renderManager->currentNIntSizeValue(this, kTileSizeKey);
    return value != nullptr ? value->value() : NIntSize {};
}

void NGLTiledSprite2::setTileSize(const NIntSize& size)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNIntSizeValue::create(size), kTileSizeKey);
}

NIntRect NGLTiledSprite2::region()
{
    if (m_renderManager == nullptr)
        return m_grid.region;
    auto value = m_renderManager->currentNIntRectValue(this, kRegionKey);
    return value != nullptr ? value->value() : NIntRect {};
}

void NGLTiledSprite2::setRegion(const NIntRect& region)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNIntRectValue::create(region), kRegionKey);
}

// ---- NGLUpdatableTiledSprite2

bool NGLUpdatableTiledSprite2::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kUpdateKey:
        updateDirtyTiles();
        return true;
    case kUserFlagKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        m_userFlag = number != nullptr && number->boolValue();
        return true;
    }
    case kDirtyRectKey:
        if (auto* rect = queryInterfaceAs<NGLNIntRectValue>(value))
            addDirtyRect(rect->value());
        return true;
    default:
        return NGLTiledSprite2::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLUpdatableTiledSprite2::getProperty(uint32_t key)
{
    if (key == kUserFlagKey)
        return NNumber::numberWithBool(m_userFlag);
    return NGLTiledSprite2::getProperty(key);
}

NGLMatrix4 NGLUpdatableTiledSprite2::updateWorldTransform(const NGLPrepareInfo* info)
{
    return tiledWorldTransform(info);
}

void NGLUpdatableTiledSprite2::applyBitmap(NBitmap* bitmap)
{
    setStoredBitmap(bitmap);
    m_metricsValid = false;
}

void NGLUpdatableTiledSprite2::rebuildTiles()
{
    NGLTiledSprite2::rebuildTiles();
    m_updatePending = false;
    m_dirtyRect = {};
}

void NGLUpdatableTiledSprite2::addDirtyRect(const NIntRect& rect)
{
    addRect(m_dirtyRect, m_updatePending, rect);
}

void NGLUpdatableTiledSprite2::updateDirtyTiles()
{
    NBitmap* bitmap = storedBitmap();
    if (bitmap == nullptr)
        return;
    if (m_grid.needsRebuild) {
        rebuildTiles();
        return;
    }
    m_grid.update(bitmap, m_dirtyRect, -1);
    m_updatePending = false;
}

void NGLUpdatableTiledSprite2::requestTileUpdate()
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, nullptr, kUpdateKey);
}

void NGLUpdatableTiledSprite2::invalidateRect(const NIntRect& rect)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNIntRectValue::create(rect), kDirtyRectKey);
}

bool NGLUpdatableTiledSprite2::userFlag()
{
    if (m_renderManager == nullptr)
        return m_userFlag;
    auto value = m_renderManager->currentNumberValue(this, kUserFlagKey);
    return value != nullptr && value->boolValue();
}

void NGLUpdatableTiledSprite2::setUserFlag(bool on)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(on), kUserFlagKey);
}

// ---- The earlier pair

NGLTiledSprite::~NGLTiledSprite()
{
    m_grid.release(m_renderManager);
}

bool NGLTiledSprite::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kModelKey:
        return true;
    case kTileSizeKey:
        if (acceptedTileSize(value, m_grid.tileSize))
            m_grid.needsRebuild = true;
        return true;
    case kPixelScaleKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        m_pixelScale = number != nullptr ? number->doubleValue() : 0.0;
        return true;
    }
    case kGridSizeKey: {
        auto* size = queryInterfaceAs<NGLNIntSizeValue>(value);
        m_gridSize = size != nullptr ? size->value() : NIntSize {};
        m_grid.needsRebuild = true;
        return true;
    }
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLTiledSprite::getProperty(uint32_t key)
{
    switch (key) {
    case kTileSizeKey:
        return NGLNIntSizeValue::create(m_grid.tileSize);
    case kPixelScaleKey:
        return NNumber::numberWithDouble(m_pixelScale);
    case kGridSizeKey:
        return NGLNIntSizeValue::create(m_gridSize);
    default:
        return NGLSprite::getProperty(key);
    }
}

void NGLTiledSprite::initWithRenderManager(NGLRenderManager* renderManager)
{
    attachToRenderManager(renderManager);
    setEffectType(kTexturedPremultipliedEffect);
}

NGLMatrix4 NGLTiledSprite::tiledWorldTransform(const NGLPrepareInfo* info)
{
    m_worldMatrix = NGLMatrix4::multiply(info->parentWorld, m_localMatrix);
    m_projectionMatrix = info->projection;
    m_offset = info->offset;
    auto world = NGLTransformValue::create(m_worldMatrix);
    auto offset = NGLNPointValue::create(m_offset);
    if (m_renderManager != nullptr) {
        m_renderManager->setPropertyNow(this, world, kWorldKey);
        m_renderManager->setPropertyNow(this, offset, kOffsetKey);
    } else {
        NGLSprite::setProperty(world, kWorldKey);
        NGLSprite::setProperty(offset, kOffsetKey);
    }
    return m_worldMatrix;
}

NGLMatrix4 NGLTiledSprite::updateWorldTransform(const NGLPrepareInfo* info)
{
    NBitmap* bitmap = storedBitmap();
    if (bitmap != nullptr && m_grid.needsRebuild) {
        // The grid waits until the bitmap has the frame's size in backing pixels.
        NIntSize size = bitmap->size();
        if (size.width == int64_t(m_bounds.width * double(m_contentScale))
            && size.height == int64_t(m_bounds.height * double(m_contentScale)))
            rebuildTiles();
    }
    return tiledWorldTransform(info);
}

void NGLTiledSprite::rebuildTiles()
{
    NBitmap* bitmap = storedBitmap();
    if (bitmap == nullptr || m_renderManager == nullptr)
        return;
    m_grid.rebuild(m_renderManager->stateManager(), bitmap, m_gridSize, m_pixelScale, storedFilter());
}

void NGLTiledSprite::render(const NGLRenderInfo* info)
{
    NGLEffect* effect = this->effect();
    if (m_grid.models == nullptr || effect == nullptr || effect->program() == nullptr || m_contentScale == 0)
        return;
    NGLMatrix4 placement = NGLMatrix4::scaleTranslation(
        1.0f / m_contentScale, 1.0f / m_contentScale, 1.0f, float(m_offset.x), float(m_offset.y), 0.0f);
    effect->program()->use(0);
    effect->setMVPMatrix(tileMatrix(info, this, placement));
    effect->setAlpha(m_alpha);
    m_grid.drawTiles(effect);
}

void NGLTiledSprite::applyBitmap(NBitmap* bitmap)
{
    setStoredBitmap(bitmap);
    m_metricsValid = false;
    m_grid.needsRebuild = true;
}

void NGLTiledSprite::applyFilter(int32_t filter)
{
    NGLSprite::applyFilter(filter);
    m_grid.setFilter(filter);
}

bool NGLUpdatableTiledSprite::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kUpdateKey:
        updateDirtyTiles();
        return true;
    case kUserFlagKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        m_userFlag = number != nullptr && number->boolValue();
        return true;
    }
    case kDirtyRectKey:
        if (auto* rect = queryInterfaceAs<NGLNIntRectValue>(value))
            addDirtyRect(rect->value());
        return true;
    default:
        return NGLTiledSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLUpdatableTiledSprite::getProperty(uint32_t key)
{
    if (key == kUserFlagKey)
        return NNumber::numberWithBool(m_userFlag);
    return NGLTiledSprite::getProperty(key);
}

NGLMatrix4 NGLUpdatableTiledSprite::updateWorldTransform(const NGLPrepareInfo* info)
{
    return tiledWorldTransform(info);
}

void NGLUpdatableTiledSprite::applyBitmap(NBitmap* bitmap)
{
    setStoredBitmap(bitmap);
    m_metricsValid = false;
}

void NGLUpdatableTiledSprite::rebuildTiles()
{
    NGLTiledSprite::rebuildTiles();
    m_updatePending = false;
    m_dirtyRect = {};
}

void NGLUpdatableTiledSprite::addDirtyRect(const NIntRect& rect)
{
    addRect(m_dirtyRect, m_updatePending, rect);
}

void NGLUpdatableTiledSprite::updateDirtyTiles()
{
    NBitmap* bitmap = storedBitmap();
    if (bitmap == nullptr)
        return;
    if (m_grid.needsRebuild) {
        rebuildTiles();
        return;
    }
    m_grid.update(bitmap, m_dirtyRect, m_pixelScale);
    m_updatePending = false;
}
