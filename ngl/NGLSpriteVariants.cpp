/*
 * Draws a sprite in three ways: one bitmap repeated over its bounds, nine images fitted around a
 * frame, or a run of images shown one after another. Values arrive through setProperty on the
 * render side, where the images become textures. The world update has to run before render,
 * because it stores the projection and world matrix that render multiplies, and it also builds the
 * tile mesh or picks the current image. Render draws nothing while a texture, model, effect or
 * program it needs is absent. The public getters and setters go through the render manager instead
 * of touching those fields.
 */
#include "ngl/NGLSpriteVariants.h"

#include <cmath>
#include <memory>
#include <vector>

#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmap.h"

namespace {

constexpr uint32_t kTexturedPremultipliedEffect = 3;
constexpr int32_t kTriangles = 4;

// World = parent world x local matrix (or the parent's alone), published as property 18 at once.
NGLMatrix4 publishWorld(NGLSprite* sprite, NGLRenderManager* manager, const NGLMatrix4& world)
{
    sprite->m_worldMatrix = world;
    auto value = NGLTransformValue::create(world);
    // The field above serves render; the property serves readers on other threads. Without a
    // manager the call names NGLSprite explicitly, so it skips the overrides in the subclasses and
    // stores the value directly.
    if (manager != nullptr)
        manager->setPropertyNow(sprite, value, NGLSprite::kWorldKey);
    else
        sprite->NGLSprite::setProperty(value, NGLSprite::kWorldKey);
    return world;
}

// Matrices act from right to left: a vertex goes through rest first, then the projection, then the
// frame's adjustment. Swapping the factors would apply the adjustment in the wrong space.
NGLMatrix4 chain(const NGLRenderInfo* info, const NGLMatrix4& projection, const NGLMatrix4& rest)
{
    return NGLMatrix4::multiply(NGLMatrix4::multiply(info->adjustment, projection), rest);
}

// Slots holding NNull do not convert to a texture and are passed over; a null array ends the loop
// at once.
void setFilterOnAll(NMutableArray* textures, int32_t filter)
{
    for (uint64_t i = 0; textures != nullptr && i < textures->count(); ++i) {
        if (auto* texture = queryInterfaceAs<NGLTexture>(textures->rawObjectAtIndex(i)))
            texture->setFilter(filter);
    }
}

// A null array, an index past the end or an NNull slot gives 0 x 0, so the nine-patch layout can
// treat an absent image as one that takes no room.
NIntSize sizeOf(NMutableArray* textures, uint64_t index)
{
    auto* texture = textures != nullptr && index < textures->count()
        ? queryInterfaceAs<NGLTexture>(textures->rawObjectAtIndex(index))
        : nullptr;
    return texture != nullptr ? texture->size() : NIntSize {};
}

} // namespace

// ---- Mosaic

bool NGLMosaicSprite::setProperty(NObject* value, uint32_t key)
{
    // Reported as handled but ignored: the model is the mesh from buildMesh, and one set from
    // outside would replace the tiles.
    if (key == kModelKey)
        return true;
    return NGLSprite::setProperty(value, key);
}

void NGLMosaicSprite::initWithRenderManager(NGLRenderManager* renderManager)
{
    // Attaches directly instead of calling the NGLSprite version. No model is set here, since its
    // size depends on the frame and texture, which come later.
    attachToRenderManager(renderManager);
    setEffectType(kTexturedPremultipliedEffect);
}

NGLMatrix4 NGLMosaicSprite::updateWorldTransform(const NGLPrepareInfo* info)
{
    // Kept for render, which takes only the adjustment from its own info.
    m_projectionMatrix = info->projection;
    publishWorld(this, m_renderManager, NGLMatrix4::multiply(info->parentWorld, m_localMatrix));
    // The flag stays set until a mesh has been built, so a frame that arrives before its bitmap,
    // or the reverse, is picked up by a later update.
    if (m_bounds.width > 0 && m_bounds.height > 0 && texture() != nullptr && effect() != nullptr && m_needsMesh)
        buildMesh();
    return m_worldMatrix;
}

// Cuts the bounds into tiles of the texture's size, one texel to one point, and makes a quad for
// each. Rows run from the bottom up, and the cut tiles fall in the bottom row and the last column,
// so whole tiles line up with the top left. Positions start at 0,0, not at the origin of the
// bounds. An early return leaves m_needsMesh set.
void NGLMosaicSprite::buildMesh()
{
    NIntSize size = texture()->size();
    // A texture without pixels would divide by zero: no mesh until it has some.
    if (size.width <= 0 || size.height <= 0)
        return;
    auto tw = double(size.width), th = double(size.height);
    double W = m_bounds.width, H = m_bounds.height;
    auto columns = uint64_t(std::ceil(W / tw)), rows = uint64_t(std::ceil(H / th));
    // Each quad takes 20 floats, and the total is passed to the model as a 32-bit count; the limit
    // keeps that count, and the smaller index count, from wrapping.
    uint64_t quads = columns * rows;
    if (quads == 0 || quads > UINT32_MAX / 20)
        return;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    vertices.reserve(size_t(quads * 20));
    indices.reserve(size_t(quads * 6));
    // What is left for the cut tiles, in whole points. Bounds of 100 x 50 with a 32 x 32 texture
    // give 4 columns and 2 rows, a last column of 100 - 96 = 4 and a bottom row of 50 - 32 = 18.
    double lastWidth = std::trunc(W) - double(columns - 1) * tw, bottomHeight = std::trunc(H) - double(rows - 1) * th;
    double y0 = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        double h = r == 0 ? bottomHeight : th;
        double x0 = 0;
        for (uint64_t c = 0; c < columns; ++c) {
            double w = c == columns - 1 ? lastWidth : tw;
            // The share of the texture a tile shows, so that cut tiles are cropped, not squeezed:
            // 4 of 32 gives s = 0.125, 18 of 32 gives t = 0.5625. Since t is 0 at the upper edge,
            // a cut bottom tile keeps the top of the image.
            auto s = float(w / tw), t = float(h / th);
            auto x1 = float(x0 + w), y1 = float(y0 + h);
            const float quad[20]
                = { float(x0), float(y0), 0, 0, t, x1, float(y0), 0, s, t, x1, y1, 0, s, 0, float(x0), y1, 0, 0, 0 };
            // Five floats make a vertex (x, y, z, s, t), so this is the number of the quad's first
            // vertex. It must be taken before the insert.
            auto b = uint32_t(vertices.size() / 5);
            vertices.insert(vertices.end(), quad, quad + 20);
            indices.insert(indices.end(), { b, b + 1, b + 2, b + 2, b + 3, b });
            x0 += w;
        }
        y0 += h;
    }
    NGLVertexFormat format = NGLVertexFormat::positionTexture(1);
    applyModel(NGLModel::create(
        &format, vertices.data(), uint32_t(vertices.size()), indices.data(), uint32_t(indices.size()), false));
    m_needsMesh = false;
}

void NGLMosaicSprite::render(const NGLRenderInfo* info)
{
    NGLTexture* texture = this->texture();
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    if (m_bounds.width == 0 || m_bounds.height == 0 || texture == nullptr || model == nullptr || effect == nullptr)
        return;
    NGLProgram* program = effect->program();
    NGLVertexBuffer* buffer = model->vertexBuffer();
    if (program == nullptr || buffer == nullptr)
        return;
    program->use(0);
    effect->setMVPMatrix(chain(info, m_projectionMatrix, m_worldMatrix));
    effect->setAlpha(m_alpha);
    // The size of one device pixel as a fraction of the sprite: 200 points at scale 2 give 1/400.
    // The check for empty bounds above also keeps this from dividing by zero.
    const float pixelSize[2]
        = { 1.0f / (float(m_bounds.width) * m_contentScale), 1.0f / (float(m_bounds.height) * m_contentScale) };
    effect->setPixelSize(pixelSize);
    effect->setTexture(texture, 0);
    buffer->bind();
    buffer->setAttributes(program, 0);
    program->beginDraw();
    buffer->draw(kTriangles);
    program->endDraw();
    program->unuse();
}

void NGLMosaicSprite::applyBitmap(NBitmap* bitmap)
{
    NGLSprite::applyBitmap(bitmap);
    // A new bitmap can change the tile size, and with it the number of tiles and their texture
    // coordinates.
    m_needsMesh = true;
}

void NGLMosaicSprite::applyFrame(const NRect* frame)
{
    NGLSprite::applyFrame(frame);
    m_needsMesh = true;
}

// ---- Nine-patch

NGLNinePatchSprite::~NGLNinePatchSprite()
{
    // leak() gives up the member's reference, so the array is handed to the render side and not
    // released again when the member is destroyed.
    releaseOnRenderSide(m_patchTextures.leak());
}

bool NGLNinePatchSprite::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kBitmapKey:
        // The patches carry the images.
        return true;
    case kPatchesKey:
        applyPatches(queryInterfaceAs<NArray>(value));
        return true;
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLNinePatchSprite::getProperty(uint32_t key)
{
    if (key == kPatchesKey)
        return m_patches;
    return NGLSprite::getProperty(key);
}

// Keeps the bitmaps for getProperty and makes their textures. With a null array the textures are
// dropped, and render then stops at its first check.
void NGLNinePatchSprite::applyPatches(NArray* patches)
{
    m_patches = patches;
    if (patches == nullptr) {
        releaseOnRenderSide(m_patchTextures.leak());
        return;
    }
    if (m_patchTextures == nullptr)
        m_patchTextures = NMutableArray::array();
    else
        m_patchTextures->removeAllObjects();
    NGLStateManager* sm = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    // Always fills nine slots, with NNull where an image is absent or not a bitmap, because render
    // reads the slots without checking the count. Entries after the ninth are ignored.
    for (uint64_t i = 0; i < 9; ++i) {
        auto* bitmap = i < patches->count() ? queryInterfaceAs<NBitmap>(patches->rawObjectAtIndex(i)) : nullptr;
        NSmartPtr<NGLTexture> texture
            = bitmap != nullptr ? NGLTexture::createWithBitmap(sm, bitmap, storedFilter()) : nullptr;
        if (texture != nullptr)
            m_patchTextures->addObject(texture);
        else
            m_patchTextures->addObject(NNull::null());
    }
}

NGLMatrix4 NGLNinePatchSprite::updateWorldTransform(const NGLPrepareInfo* info)
{
    m_projectionMatrix = info->projection;
    return publishWorld(this, m_renderManager, NGLMatrix4::multiply(info->parentWorld, m_localMatrix));
}

void NGLNinePatchSprite::render(const NGLRenderInfo* info)
{
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    if (m_patchTextures == nullptr || model == nullptr || effect == nullptr)
        return;
    NGLProgram* program = effect->program();
    NGLVertexBuffer* buffer = model->vertexBuffer();
    if (program == nullptr || buffer == nullptr)
        return;
    // Texture sizes in pixels are used directly as points. The indices run by rows from the top
    // left: 0 to 2 on top, 6 to 8 at the bottom.
    double X = m_bounds.x, Y = m_bounds.y, W = m_bounds.width, H = m_bounds.height;
    double w[9], h[9];
    for (uint64_t i = 0; i < 9; ++i) {
        NIntSize size = sizeOf(m_patchTextures, i);
        w[i] = double(size.width);
        h[i] = double(size.height);
    }
    struct Piece {
        uint32_t patch;
        double x, y, width, height;
    };
    // Corners keep their size, edges stretch one way and the centre both ways. With 10 x 10
    // corners in a 100 x 60 frame, the top edge is 80 x 10, the left edge 40 high if its image is
    // 10 wide, and the centre 80 x 40.
    const Piece pieces[9] = {
        { kTopLeft, X, Y + H - h[0], w[0], h[0] },
        { kTopRight, X + W - w[2], Y + H - h[2], w[2], h[2] },
        { kBottomLeft, X, Y, w[6], h[6] },
        { kBottomRight, X + W - w[8], Y, w[8], h[8] },
        { kTop, X + w[0], Y + H - h[1], W - w[0] - w[2], h[1] },
        { kLeft, X, Y + h[6], w[3], H - h[0] - h[6] },
        { kCentre, X + w[0], Y + h[6], W - w[0] - w[2], H - h[0] - h[6] },
        { kRight, X + W - w[5], Y + h[6], w[5], H - h[2] - h[6] },
        { kBottom, X + w[6], Y, W - w[6] - w[8], h[7] },
    };
    program->use(0);
    effect->setAlpha(m_alpha);
    buffer->bind();
    buffer->setAttributes(program, 0);
    for (const Piece& piece : pieces) {
        auto* texture = queryInterfaceAs<NGLTexture>(m_patchTextures->rawObjectAtIndex(piece.patch));
        // A frame smaller than its corners leaves pieces of no size, or of a negative one, which would
        // draw mirrored: those are left out.
        if (texture == nullptr || piece.width < 1 || piece.height < 1)
            continue;
        // Scales the shared model, taken as a unit square from 0,0, to the piece and moves it into
        // place. Only the matrix and texture change between pieces, so the buffer is bound once.
        NGLMatrix4 placement = NGLMatrix4::scaleTranslation(
            float(piece.width), float(piece.height), 1.0f, float(piece.x), float(piece.y), 0.0f);
        effect->setMVPMatrix(chain(info, m_projectionMatrix, NGLMatrix4::multiply(m_worldMatrix, placement)));
        effect->setTexture(texture, 0);
        program->beginDraw();
        buffer->draw(kTriangles);
        program->endDraw();
    }
}

void NGLNinePatchSprite::applyFilter(int32_t filter)
{
    // The base call comes along with the existing patches; textures made later take storedFilter()
    // when created.
    NGLSprite::applyFilter(filter);
    setFilterOnAll(m_patchTextures, filter);
}

NSmartPtr<NArray> NGLNinePatchSprite::patchBitmaps()
{
    if (m_renderManager == nullptr)
        return m_patches;
    return m_renderManager->currentArrayValue(this, kPatchesKey);
}

void NGLNinePatchSprite::setPatchBitmaps(NArray* bitmaps)
{
    // Without a render manager the request is dropped, though the getter still answers from the
    // stored array.
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, bitmaps, kPatchesKey);
}

// ---- Animated

NGLAnimatedSprite::~NGLAnimatedSprite()
{
    releaseOnRenderSide(m_frameTextures.leak());
}

bool NGLAnimatedSprite::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kFramesKey:
        applyFrames(queryInterfaceAs<NArray>(value));
        return true;
    case kFramesPerSecondKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        // A value that is not a number counts as 0, which holds a playing sprite on its first
        // image.
        m_framesPerSecond = number != nullptr ? number->intValue() : 0;
        return true;
    }
    case kCentreKey: {
        auto* point = queryInterfaceAs<NGLNPointValue>(value);
        m_centre = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    case kPlayingKey: {
        auto* number = queryInterfaceAs<NNumber>(value);
        applyPlaying(number != nullptr && number->boolValue());
        return true;
    }
    default:
        return NGLSprite::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLAnimatedSprite::getProperty(uint32_t key)
{
    switch (key) {
    case kFramesKey:
        return m_frames;
    case kFramesPerSecondKey:
        return NNumber::numberWithInt(m_framesPerSecond);
    case kCentreKey:
        return NGLNPointValue::create(m_centre);
    case kPlayingKey:
        return NNumber::numberWithBool(m_playing);
    default:
        return NGLSprite::getProperty(key);
    }
}

// Starts again at the first image but leaves the start time alone. A null array leaves an empty
// texture list, not a null one, so a sprite that is playing then ends at its next full update.
void NGLAnimatedSprite::applyFrames(NArray* frames)
{
    m_frames = frames;
    m_currentFrame = 0;
    if (m_frameTextures == nullptr)
        m_frameTextures = NMutableArray::array();
    else
        m_frameTextures->removeAllObjects();
    if (frames == nullptr)
        return;
    NGLStateManager* sm = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
    for (uint64_t i = 0; i < frames->count(); ++i) {
        auto* bitmap = queryInterfaceAs<NBitmap>(frames->rawObjectAtIndex(i));
        NSmartPtr<NGLTexture> texture = NGLTexture::createWithBitmap(sm, bitmap, storedFilter());
        // Texture i always belongs to entry i.
        if (texture != nullptr)
            m_frameTextures->addObject(texture);
        else
            m_frameTextures->addObject(NNull::null());
    }
}

// Rewinds to the first image and restarts the clock when stopping as well as when starting. An
// empty list clears the bitmap; with no list at all the bitmap is left as it is.
void NGLAnimatedSprite::applyPlaying(bool playing)
{
    m_playing = playing;
    m_currentFrame = 0;
    if (m_frames != nullptr)
        applyBitmap(m_frames->count() > 0 ? queryInterfaceAs<NBitmap>(m_frames->rawObjectAtIndex(0)) : nullptr);
    m_startTime = m_renderManager != nullptr ? m_renderManager->currentTime() : 0;
}

NGLMatrix4 NGLAnimatedSprite::updateWorldTransform(const NGLPrepareInfo* info)
{
    m_projectionMatrix = info->projection;
    // The parent's matrix alone is stored and published; m_localMatrix is multiplied in by render.
    m_worldMatrix = info->parentWorld;
    if (model() != nullptr && effect() != nullptr && m_frameTextures != nullptr) {
        if (m_playing) {
            double now = m_renderManager != nullptr ? m_renderManager->currentTime() : m_startTime;
            // Elapsed seconds times the rate: 0.5 s at 12 per second gives 6, so the image at
            // index 6 is shown, while a list of six has just ended.
            double t = (now - m_startTime) * double(m_framesPerSecond);
            // A rate of 0 or below, or a clock that went back, stays on frame 0.
            if (!(t > 0))
                t = 0;
            // The run plays once and then hides the sprite. This return skips both the publication
            // and the request for another frame. It also covers an empty list, where 0 >= 0 holds.
            if (t >= double(m_frameTextures->count())) {
                m_currentFrame = 0;
                m_playing = false;
                m_visible = false;
                return m_worldMatrix;
            }
            m_currentFrame = int32_t(t);
            // The flag is the update's answer to its caller, written through the const pointer.
            // Without it, nothing here would ask for the frame that shows the next image.
            const_cast<NGLPrepareInfo*>(info)->needsAnotherFrame = true;
        }
    }
    return publishWorld(this, m_renderManager, m_worldMatrix);
}

void NGLAnimatedSprite::render(const NGLRenderInfo* info)
{
    NGLModel* model = this->model();
    NGLEffect* effect = this->effect();
    if (!m_visible || model == nullptr || effect == nullptr || m_frameTextures == nullptr)
        return;
    auto index = uint64_t(m_currentFrame);
    auto* texture = index < m_frameTextures->count()
        ? queryInterfaceAs<NGLTexture>(m_frameTextures->rawObjectAtIndex(index))
        : nullptr;
    NGLProgram* program = effect->program();
    NGLVertexBuffer* buffer = model->vertexBuffer();
    // An NNull slot draws nothing for its share of the time, while the clock runs on.
    if (texture == nullptr || program == nullptr || buffer == nullptr)
        return;
    auto W = float(m_bounds.width), H = float(m_bounds.height);
    // Centres the quad on m_centre: a width of 40 and a centre x of 100 put the left edge at 80.
    // It is the innermost factor, so the local matrix acts on the quad already placed.
    NGLMatrix4 placement
        = NGLMatrix4::scaleTranslation(W, H, 1.0f, float(m_centre.x) - W / 2, float(m_centre.y) - H / 2, 0.0f);
    program->use(0);
    effect->setMVPMatrix(chain(
        info, m_projectionMatrix, NGLMatrix4::multiply(NGLMatrix4::multiply(m_worldMatrix, m_localMatrix), placement)));
    effect->setAlpha(m_alpha);
    const float pixelSize[2] = { 1.0f / (W * m_contentScale), 1.0f / (H * m_contentScale) };
    effect->setPixelSize(pixelSize);
    effect->setTexture(texture, 0);
    buffer->bind();
    buffer->setAttributes(program, 0);
    program->beginDraw();
    buffer->draw(kTriangles);
    program->endDraw();
    program->unuse();
}

void NGLAnimatedSprite::applyFilter(int32_t filter)
{
    NGLSprite::applyFilter(filter);
    setFilterOnAll(m_frameTextures, filter);
}

NSmartPtr<NArray> NGLAnimatedSprite::frames()
{
    if (m_renderManager == nullptr)
        return m_frames;
    return m_renderManager->currentArrayValue(this, kFramesKey);
}

void NGLAnimatedSprite::setFrames(NArray* frames)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, frames, kFramesKey);
}

int32_t NGLAnimatedSprite::framesPerSecond()
{
    if (m_renderManager == nullptr)
        return m_framesPerSecond;
    auto value = m_renderManager->currentNumberValue(this, kFramesPerSecondKey);
    // The manager may have no value for the key; the result is then 0, just as setProperty stores
    // for a value that is not a number.
    return value != nullptr ? value->intValue() : 0;
}

void NGLAnimatedSprite::setFramesPerSecond(int32_t rate)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithInt(rate), kFramesPerSecondKey);
}

NPoint NGLAnimatedSprite::centre()
{
    if (m_renderManager == nullptr)
        return m_centre;
    auto value = m_renderManager->currentNPointValue(this, kCentreKey);
    return value != nullptr ? value->value() : NPoint {};
}

void NGLAnimatedSprite::setCentre(const NPoint& centre)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNPointValue::create(centre), kCentreKey);
}

bool NGLAnimatedSprite::isPlaying()
{
    if (m_renderManager == nullptr)
        return m_playing;
    auto value = m_renderManager->currentNumberValue(this, kPlayingKey);
    // No value reads as not playing.
    return value != nullptr && value->boolValue();
}

void NGLAnimatedSprite::setPlaying(bool playing)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NNumber::numberWithBool(playing), kPlayingKey);
}
